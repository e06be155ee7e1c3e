#pragma once
// SYSTEM_FUNCTION (slot 116): developer and operating-system services for
// scripts (message boxes, files, folder lists, the key-value store, the debug
// log, timer pauses, ...), selected by a function code.
//
// Arguments: 0 the function code, 1 the result variable, 22 and 23 the string
// parameters 1 and 2, 2 to 5 the numeric parameters 1 to 4 (absent ones are 0).
// A result is stored by the result variable's type; a variable that cannot
// hold it is 101140.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {


int cmd_system_function();

// ---- the source tokenizer of function 22 ------------------------------------

// Token kinds.
constexpr std::int32_t kTokenLineEnd = 0;      // "//" or a carriage return inside a comment: text "\r"
constexpr std::int32_t kTokenIncrement = 11;   // "++"
constexpr std::int32_t kTokenAddAssign = 12;   // "+="
constexpr std::int32_t kTokenMulAssign = 14;   // "*="
constexpr std::int32_t kTokenDivAssign = 15;   // "/="
constexpr std::int32_t kTokenOther = 16;       // any other single character
constexpr std::int32_t kTokenQuoted = 31;      // "..." with its quotes
constexpr std::int32_t kTokenWord = 32;
// 51-57: "\", "(", ")", ",", "@", "$", "#".
// Not a token: the text of a comment closed by "*/" on this line. It is
// written into the next text element without taking it, so the next token's
// text replaces it.
constexpr std::int32_t kTokenCommentText = -1;

struct SourceToken {
    std::int32_t kind = 0;
    std::string text;
    bool operator==(const SourceToken&) const = default;
};

struct SourceTokens {
    std::vector<SourceToken> items;  // in order, comment texts included
    std::int64_t count = 0;          // tokens, comment texts not counted
    bool inComment = false;          // the line ends inside a "/*" comment
};

// Splits one Shift-JIS script source line. `in_comment`: the line starts
// inside a "/*" comment (the state the previous line ended with).
SourceTokens tokenize_source_line(std::string_view line, bool in_comment);

// ---- state shared with the windows work -----------------------------------------

// The dropped-file list: the files last dropped on window 0, or the entries of
// the last folder listing (function 21). Guarded by the engine lock.
std::vector<std::string>& dropped_files();
constexpr std::size_t kMaxListedFiles = 8192;

// Forgets the edit dialog's kept text and empties the dropped-file list (tests,
// a new run in the same process).
void reset_system_function_state();

}  // namespace kv

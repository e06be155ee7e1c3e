#pragma once
// The script compiler: turns source files of the script language (see
// docs/language.md) into a compiled script set.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "script/kbn_writer.h"

namespace kv::dazoz {

struct SourceFile {
    std::string name;  // as error messages print it, e.g. "main.kvs"
    std::string text;  // UTF-8
};

struct Diagnostic {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;  // 1-based, in characters
    std::string message;
};
std::string format_diagnostic(const Diagnostic& d);  // "file:line:column: error: message", printable

// Text as a terminal shows it whole: well-formed UTF-8 stays; a NUL, another
// control character or a byte that is not part of a UTF-8 character becomes \xNN.
std::string printable(std::string_view text);

enum class Language { Japanese, English };

struct Options {
    Language language = Language::Japanese;
    std::uint32_t key = kDefaultScriptKey;
};

struct Result {
    kbn::ScriptSetTables set;
    std::vector<Diagnostic> diagnostics;  // empty when the compile succeeded
    bool ok() const { return diagnostics.empty(); }
};

// Compiles the files as one set; script numbers follow the order given.
Result compile(const std::vector<SourceFile>& files, const Options& options = {});

// The error table and the C-library error texts in the chosen language.
std::vector<kbn::ErrorEntry> error_table(Language language);
std::array<std::string, 37> library_error_texts(Language language);

// UTF-8 to Shift-JIS. False when a character has no Shift-JIS form; `bad`
// then holds that character (UTF-8) and `offset` its byte offset in `utf8`.
bool to_shift_jis(std::string_view utf8, std::string& out, std::string& bad, std::size_t& offset);
// What is wrong with the `bad` of to_shift_jis: a character without a Shift-JIS form, or a
// byte that is not UTF-8 at all (a source saved in another encoding).
std::string unconvertible_message(std::string_view bad);

}  // namespace kv::dazoz

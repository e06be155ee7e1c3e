#pragma once
// What the parts of the compiler share: tokens, expression trees, the symbol records and
// the Compiler itself, whose work is spread over lexer.cpp (lines into tokens),
// declarations.cpp (the first pass: variables and subroutine signatures), expressions.cpp
// (parsing, type checks and lowering into evaluator bytes), statements.cpp (the second pass,
// keywords dispatched through a table) and compiler.cpp (the driver). Only those include it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "script/catalogue.h"
#include "script/command_names.h"
#include "script/operators.h"
#include "script/system_ids.h"
#include "tools/dazoz/compiler.h"

namespace kv::dazoz::detail {

// System values the compiler uses for subroutine parameters and returned values.
constexpr std::uint16_t kSysParamInt = 53, kSysParamReal = 54, kSysParamText = 55;
constexpr std::uint16_t kSysReturnedInt = 60, kSysReturnedReal = 61, kSysReturnedText = 62;

// A system value by the name of the system value table (docs/system-values.md).
const SystemId* find_system_value(std::string_view name);

// ---------------------------------------------------------------------------
// Tokens

enum class Tok : std::uint8_t { End, Ident, Int, Real, Text, Punct, Message };

struct Token {
    Tok kind = Tok::End;
    std::string_view text;  // identifier or punctuator spelling
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string sval;       // text literal (Shift-JIS) or message line (UTF-8)
    std::uint32_t offset = 0;  // byte offset in the line
};

struct Line {
    std::string_view text;
    std::uint32_t number = 0;
    std::vector<Token> tokens;  // ends with Tok::End
};

enum class Type : std::uint8_t { Int, Real, Text };

inline const char* type_name(Type t) {
    switch (t) {
        case Type::Int: return "int";
        case Type::Real: return "real";
        case Type::Text: return "text";
    }
    return "";
}

inline std::uint8_t store_type(Type t) { return static_cast<std::uint8_t>(static_cast<int>(t) + 1); }

// 'text' in single quotes, for messages (built by appending: GCC 12 misreads "'" + string at -O3).
inline std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out += '\'';
    return out;
}

// The column of byte `offset` of a line, counting characters from 1.
std::uint32_t column_of(std::string_view line, std::uint32_t offset);
// "U+XXXX" for the UTF-8 character at the start of ch.
std::string codepoint_name(std::string_view ch);

// ---------------------------------------------------------------------------
// Expressions

struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class NodeKind : std::uint8_t { Int, Real, Text, Var, Unary, Binary, Str, Num, Ref };

// One operator of a chain: its evaluator byte and where it was written.
struct Step {
    std::uint8_t op = 0;
    std::uint32_t offset = 0;
};

// Long runs of operators stay flat so that nothing walks them recursively:
// a Binary node is a chain of one precedence level, kids[0] combined from the
// left with kids[i + 1] by steps[i]; a Unary node applies its steps ('R', '!',
// '~') to kids[0] in order, innermost first. Only brackets, parentheses and
// conversions nest, and their depth is bounded (kMaxNesting).
struct Node {
    NodeKind kind = NodeKind::Int;
    Type type = Type::Int;
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string sval;
    std::uint16_t id = 0;        // variable id
    std::vector<Step> steps;     // Binary and Unary: the operators
    std::vector<NodePtr> kids;   // operands, or the indices of a variable
    bool indexed = false;        // variable written with brackets ("V" ... ")")
    std::uint32_t offset = 0;
};

struct VarInfo {
    std::uint16_t id = 0;
    Type type = Type::Int;
    std::vector<std::uint32_t> dims;
    bool isParam = false;        // a subroutine parameter: a system value element
    std::uint32_t paramIndex = 0;
    bool isSystem = false;
    bool writable = true;
};

struct SubInfo {
    std::string name;
    std::vector<std::pair<Type, std::string>> params;
    std::vector<Type> returns;
    std::string file;
    std::uint32_t line = 0, column = 0;
};

struct Block {
    enum Kind { If, Loop, Sub } kind = If;
    std::uint32_t begin = 0;       // BLOCK_BEGIN / REPEAT_BEGIN instruction
    std::uint32_t lastTest = 0;    // instruction whose else target the next branch fills
    bool hasTest = false;
    bool hasElse = false;
    std::uint32_t line = 0, offset = 0;
    std::string_view keyword;
};

inline void emit_op(std::vector<std::uint8_t>& code, std::uint8_t op, const std::uint8_t* operand = nullptr, std::uint16_t n = 0) {
    code.push_back(op);
    code.push_back(static_cast<std::uint8_t>(n));
    code.push_back(static_cast<std::uint8_t>(n >> 8));
    if (n > 0) code.insert(code.end(), operand, operand + n);
}

inline void emit_int(std::vector<std::uint8_t>& code, std::int64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    if (v >= -128 && v <= 127) emit_op(code, kOpByte, b, 1);
    else if (v >= -32768 && v <= 32767) emit_op(code, kOpWord, b, 2);
    else if (v >= INT32_MIN && v <= INT32_MAX) emit_op(code, kOpInt, b, 4);
    else emit_op(code, kOpLong, b, 8);
}
// ---------------------------------------------------------------------------
// The compiler

class Compiler {
public:
    Compiler(const std::vector<SourceFile>& files, const Options& options) : files_(files), options_(options) {}

    Result run();

private:
    // Per file state
    struct File {
        std::vector<Line> lines;
        std::unordered_map<std::string, VarInfo> locals;
    };

    const std::vector<SourceFile>& files_;
    const Options& options_;
    std::vector<File> parsed_;
    Result result_;
    std::unordered_map<std::string, VarInfo> globals_;
    std::unordered_map<std::string, SubInfo> subs_;
    std::map<std::string, std::tuple<std::size_t, std::uint32_t, std::uint32_t>> labelsSeen_;  // name -> file, line, col
    struct PendingGoto {
        std::string label;
        std::size_t file;
        std::uint32_t line, column;
    };
    std::vector<PendingGoto> gotos_;
    std::uint32_t nextId_ = 1000;

    // Current position
    std::size_t fileIndex_ = 0;
    const Line* line_ = nullptr;
    std::size_t pos_ = 0;
    bool failed_ = false;  // the current statement reported an error
    // Parsing the variable argument of a save command: a reference may name the whole variable.
    bool wholeReference_ = false;
    kbn::Script* script_ = nullptr;
    std::vector<Block> blocks_;
    const SubInfo* sub_ = nullptr;
    int blockDepth_ = 0, loopDepth_ = 0;

    // --- diagnostics
    bool quiet_ = false;  // inside a subroutine whose heading failed: its lines add no diagnostics
    int depth_ = 0;       // brackets, parentheses and conversions open around the parser
    void error_at(std::uint32_t offset, const std::string& message) {
        if (failed_) return;
        failed_ = true;
        if (quiet_) return;
        const Line& l = *line_;
        result_.diagnostics.push_back({files_[fileIndex_].name, l.number, column_of(l.text, offset), message});
    }
    void error_here(const std::string& message) { error_at(peek().offset, message); }

    // --- tokens
    const Token& peek(std::size_t ahead = 0) const {
        std::size_t i = std::min(pos_ + ahead, line_->tokens.size() - 1);
        return line_->tokens[i];
    }
    const Token& next() {
        const Token& t = peek();
        if (pos_ < line_->tokens.size() - 1) ++pos_;
        return t;
    }
    bool is(std::string_view punct, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Tok::Punct && t.text == punct;
    }
    bool is_word(std::string_view word, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Tok::Ident && t.text == word;
    }
    bool accept(std::string_view punct) {
        if (!is(punct)) return false;
        next();
        return true;
    }
    bool expect(std::string_view punct) {
        if (accept(punct)) return true;
        error_here("expected '" + std::string(punct) + "'");
        return false;
    }
    bool at_end() const { return peek().kind == Tok::End; }
    void expect_end() {
        if (!at_end()) error_here("unexpected '" + describe(peek()) + "' at the end of the statement");
    }
    std::string describe(const Token& t) const {
        if (t.kind == Tok::End) return "end of line";
        if (t.kind == Tok::Text) return "text literal";
        std::string_view l = line_->text;
        std::size_t end = t.offset;
        while (end < l.size() && l[end] != ' ' && l[end] != '\t') ++end;
        return std::string(l.substr(t.offset, std::min<std::size_t>(end - t.offset, 24)));
    }

    void tokenize(std::size_t file_index, File& f, const std::string& text);
    void lex_line(Line& line, bool& in_comment, std::size_t start = 0);

    // --- declarations (first pass)
    void declare_pass();
    void declaration(bool global);
    void sub_signature();
    std::optional<Type> parse_type();

    // --- statements (second pass)
    void compile_file(std::size_t index);
    void statement();
    // The keywords (kKeywords in statements.cpp): `word` is the keyword, `at` its offset.
    struct Keyword;
    static const Keyword kKeywords[];
    void if_statement(std::string_view word, std::uint32_t at);
    void else_statement(std::string_view word, std::uint32_t at);
    void end_keyword(std::string_view word, std::uint32_t at);
    void loop_statement(std::string_view word, std::uint32_t at);
    void repeat_loop(std::uint32_t at);
    void while_loop(std::uint32_t at);
    void for_loop(std::uint32_t at);
    void open_failed_block(bool loop, std::uint32_t at, std::string_view keyword);
    void break_statement(std::string_view word, std::uint32_t at);
    void goto_statement(std::string_view word, std::uint32_t at);
    void sub_statement(std::string_view word, std::uint32_t at);
    void return_keyword(std::string_view word, std::uint32_t at);
    void call_keyword(std::string_view word, std::uint32_t at);
    void sys_statement(std::string_view word, std::uint32_t at);
    void command_statement(int slot, std::uint32_t offset);
    void assignment(const VarInfo& v, std::uint32_t offset);
    void message_line(const Token& t);
    void call_statement();
    void return_statement();
    void end_statement(std::uint32_t offset);
    void close_open_blocks();

    // --- expressions
    NodePtr expression() { return binary(0); }
    NodePtr nested_expression(std::uint32_t offset);
    NodePtr binary(int level);
    void combine(Node& chain, const Step& step, Type right, std::string_view spelling);
    NodePtr unary();
    NodePtr primary();
    NodePtr variable_operand(const VarInfo& v, std::uint32_t offset, bool reference);
    const VarInfo* lookup(std::string_view name) const;
    const VarInfo* system_value(std::uint32_t offset);
    bool uses_real(const Node& n) const;
    bool check_integer_ops(const Node& n, bool real_arith);
    void generate(const Node& n, std::vector<std::uint8_t>& code, char prefix = 0) const;
    std::optional<std::int64_t> constant_int(const Node& n) const;
    bool negative_constant(const Node& n) const {
        if (n.kind == NodeKind::Real) return n.rval < 0;
        auto c = constant_int(n);
        return c && *c < 0;
    }

    // --- instruction building
    std::uint32_t here() const { return static_cast<std::uint32_t>(script_->instructions.size()); }
    kbn::Instruction& add(std::uint8_t command, std::vector<kbn::Arg> args = {}) {
        script_->instructions.push_back({command, 0, std::move(args), line_->number});
        return script_->instructions.back();
    }
    kbn::Instruction& add(Slot command, std::vector<kbn::Arg> args = {}) {
        return add(static_cast<std::uint8_t>(slot_number(command)), std::move(args));
    }
    static kbn::Arg target_arg(std::uint8_t id, std::uint32_t target) { return kbn::Arg{id, 0, 0, {}, true, target}; }
    kbn::Arg number_arg(std::uint8_t id, const Node& n, std::uint8_t op = 0) {
        kbn::Arg a{id, 1, op, {}, false, 0};
        bool real = uses_real(n);
        a.kind = real ? 2 : 1;
        check_integer_ops(n, real);
        generate(n, a.expr);
        return a;
    }
    // The save commands take a whole variable where a reference names no element:
    // `variable = &board` saves or loads every element of board, `&board[2][3]` one.
    static bool whole_variable_argument(int slot, int position) {
        return (slot == slot_number(Slot::SaveWrite) && position == arg::SaveWrite::Variable) ||
               (slot == slot_number(Slot::SaveLoad) && position == arg::SaveLoad::Variable);
    }
    // A whole-variable target: the variable marker the evaluator reads as "all of it".
    static kbn::Arg whole_variable_arg(std::uint8_t id, const Node& n) {
        kbn::Arg a{id, 1, 0, {}, false, 0};
        const std::uint8_t operand[3] = {static_cast<std::uint8_t>('`'), static_cast<std::uint8_t>(n.id),
                                         static_cast<std::uint8_t>(n.id >> 8)};
        emit_op(a.expr, kOpTarget, operand, 3);
        return a;
    }
    kbn::Arg real_arg(std::uint8_t id, const Node& n) {
        kbn::Arg a{id, 7, 0, {}, false, 0};
        bool real = uses_real(n);
        a.kind = real ? 7 : 6;
        check_integer_ops(n, real);
        generate(n, a.expr);
        return a;
    }
    kbn::Arg text_arg(std::uint8_t id, const Node& n) {
        kbn::Arg a{id, 1, 0, {}, false, 0};
        bool real = uses_real(n);
        a.kind = real ? 4 : 1;
        check_integer_ops(n, real);
        generate(n, a.expr);
        return a;
    }
    kbn::Arg value_arg(std::uint8_t id, const Node& n, Type target) {
        if (target == Type::Text) return text_arg(id, n);
        return number_arg(id, n);
    }
    kbn::Arg int_arg(std::uint8_t id, std::int64_t v) {
        kbn::Arg a{id, 1, 0, {}, false, 0};
        emit_int(a.expr, v);
        return a;
    }
    NodePtr numeric_expression(const char* what);
    void emit_assign(const Node& target, Type target_type, std::uint8_t op, const Node& value);
    NodePtr param_node(std::uint16_t sys_id, std::uint32_t k, Type t) const;
};

}  // namespace kv::dazoz::detail

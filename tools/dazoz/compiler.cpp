#include "tools/dazoz/compiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/sjis.h"
#include "script/catalogue.h"
#include "script/command_names.h"
#include "script/operators.h"
#include "script/system_ids.h"

namespace kv::dazoz {

namespace {

// The length of the well-formed UTF-8 character at the start of s, or 0.
std::size_t utf8_length(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(0);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((b == 0xE0 && byte(1) < 0xA0) || (b == 0xED && byte(1) >= 0xA0) || (b == 0xF0 && byte(1) < 0x90) ||
        (b == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text.substr(i));
        if (n == 0 || (n == 1 && (b < 0x20 || b == 0x7F))) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string format_diagnostic(const Diagnostic& d) {
    return printable(d.file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": error: " +
           printable(d.message);
}

bool to_shift_jis(std::string_view utf8, std::string& out, std::string& bad, std::size_t& offset) {
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        out.assign(utf8);
        return true;
    }
    if (sjis::from_utf8_checked(utf8, out, offset)) return true;
    // The whole UTF-8 character at the failing offset.
    std::size_t end = offset + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    bad.assign(utf8.substr(offset, end - offset));
    return false;
}

namespace {

// System values the compiler uses for subroutine parameters and returned values.
constexpr std::uint16_t kSysParamInt = 53, kSysParamReal = 54, kSysParamText = 55;
constexpr std::uint16_t kSysReturnedInt = 60, kSysReturnedReal = 61, kSysReturnedText = 62;

// A system value by the name of the system value table (docs/system-values.md).
const SystemId* find_system_value(std::string_view name) {
    for (const SystemId& s : system_ids()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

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

const char* type_name(Type t) {
    switch (t) {
        case Type::Int: return "int";
        case Type::Real: return "real";
        case Type::Text: return "text";
    }
    return "";
}

std::uint8_t store_type(Type t) { return static_cast<std::uint8_t>(static_cast<int>(t) + 1); }

std::uint32_t column_of(std::string_view line, std::uint32_t offset) {
    std::uint32_t col = 1;
    for (std::uint32_t i = 0; i < offset && i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    }
    return col;
}

std::string codepoint_name(std::string_view ch) {
    std::uint32_t cp = 0;
    auto b = static_cast<unsigned char>(ch.empty() ? 0 : ch[0]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t i = 1; i < n && i < ch.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3Fu);
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", cp);
    return buf;
}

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

void emit_op(std::vector<std::uint8_t>& code, std::uint8_t op, const std::uint8_t* operand = nullptr, std::uint16_t n = 0) {
    code.push_back(op);
    code.push_back(static_cast<std::uint8_t>(n));
    code.push_back(static_cast<std::uint8_t>(n >> 8));
    if (n > 0) code.insert(code.end(), operand, operand + n);
}

void emit_int(std::vector<std::uint8_t>& code, std::int64_t v) {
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

// ---------------------------------------------------------------------------
// Lexing

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

void Compiler::tokenize(std::size_t file_index, File& f, const std::string& text) {
    std::string_view all = text;
    if (all.starts_with("\xEF\xBB\xBF")) all.remove_prefix(3);
    bool in_comment = false;
    std::uint32_t number = 0;
    fileIndex_ = file_index;
    while (!all.empty() || number == 0) {
        std::size_t nl = all.find('\n');
        std::string_view l = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        f.lines.push_back(Line{l, ++number, {}});
        lex_line(f.lines.back(), in_comment);
        if (nl == std::string_view::npos) break;
    }
}

void Compiler::lex_line(Line& line, bool& in_comment, std::size_t start) {
    std::string_view s = line.text;
    std::size_t i = start;
    line_ = &line;
    failed_ = false;
    auto fail = [&](std::size_t at, const std::string& message) {
        error_at(static_cast<std::uint32_t>(at), message);
        line.tokens.clear();
    };
    // A message line: ">" first on the line.
    if (start == 0) {
        std::size_t k = 0;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
        if (!in_comment && k < s.size() && s[k] == '>') {
            Token t;
            t.kind = Tok::Message;
            t.offset = static_cast<std::uint32_t>(k);
            line.tokens.push_back(std::move(t));
            line.tokens.push_back(Token{Tok::End, {}, 0, 0.0, {}, static_cast<std::uint32_t>(s.size())});
            return;
        }
    }
    while (i < s.size()) {
        if (in_comment) {
            std::size_t e = s.find("*/", i);
            if (e == std::string_view::npos) {
                i = s.size();
                break;
            }
            in_comment = false;
            i = e + 2;
            continue;
        }
        char c = s[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') break;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            in_comment = true;
            i += 2;
            continue;
        }
        Token t;
        t.offset = static_cast<std::uint32_t>(i);
        if (ident_start(c)) {
            std::size_t b = i;
            while (i < s.size() && ident_char(s[i])) ++i;
            t.kind = Tok::Ident;
            t.text = s.substr(b, i - b);
        } else if (c >= '0' && c <= '9') {
            std::size_t b = i;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                std::size_t d = i;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
                std::uint64_t v = 0;
                auto r = std::from_chars(s.data() + d, s.data() + i, v, 16);
                if (i == d || r.ec != std::errc{}) return fail(b, "bad hexadecimal number");
                t.kind = Tok::Int;
                t.ival = static_cast<std::int64_t>(v);
            } else {
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                bool real = false;
                if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
                    real = true;
                    ++i;
                    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                }
                if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                    std::size_t e = i + 1;
                    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
                    if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
                        real = true;
                        i = e;
                        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                    }
                }
                if (real) {
                    t.kind = Tok::Real;
                    std::string tmp(s.substr(b, i - b));
                    t.rval = std::strtod(tmp.c_str(), nullptr);
                } else {
                    std::uint64_t v = 0;
                    auto r = std::from_chars(s.data() + b, s.data() + i, v, 10);
                    if (r.ec != std::errc{} || v > static_cast<std::uint64_t>(INT64_MAX)) {
                        return fail(b, "number too large");
                    }
                    t.kind = Tok::Int;
                    t.ival = static_cast<std::int64_t>(v);
                }
            }
            if (i < s.size() && ident_char(s[i])) return fail(i, "unexpected character after a number");
        } else if (c == '"') {
            std::string utf8;
            std::vector<std::size_t> source_offset;  // per utf8 byte: its offset in the line
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                std::size_t at = i;
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    i += 2;
                    char out = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                    if (e != 'n' && e != 't' && e != 'r' && e != '\\' && e != '"' && e != '{' && e != '}') {
                        return fail(at, std::string("unknown escape '\\") + e + "'");
                    }
                    utf8.push_back(out);
                    source_offset.push_back(at);
                    continue;
                }
                utf8.push_back(d);
                source_offset.push_back(at);
                ++i;
            }
            if (!closed) return fail(t.offset, "text literal is not closed with '\"'");
            std::string bad;
            std::size_t off = 0;
            if (!to_shift_jis(utf8, t.sval, bad, off)) {
                return fail(source_offset[off], "the character '" + bad + "' (" + codepoint_name(bad) +
                                                    ") has no Shift-JIS form");
            }
            if (t.sval.size() > 4095) return fail(t.offset, "text literal longer than 4095 bytes");
            t.kind = Tok::Text;
        } else {
            static constexpr std::string_view two[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=",
                                                       "*=", "/=", "%=", "&=", "|=", "^=", "->"};
            t.kind = Tok::Punct;
            for (std::string_view p : two) {
                if (s.substr(i, 2) == p) t.text = s.substr(i, 2);
            }
            if (t.text.empty()) {
                if (std::string_view("+-*/%<>!&|^~()[],=:.").find(c) == std::string_view::npos) {
                    std::size_t e = i + 1;
                    while (e < s.size() && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
                    return fail(i, "unexpected character '" + std::string(s.substr(i, e - i)) + "'");
                }
                t.text = s.substr(i, 1);
            }
            i += t.text.size();
        }
        line.tokens.push_back(std::move(t));
    }
    line.tokens.push_back(Token{Tok::End, {}, 0, 0.0, {}, static_cast<std::uint32_t>(s.size())});
}

// ---------------------------------------------------------------------------
// First pass: variables and subroutine signatures of every file.

std::optional<Type> Compiler::parse_type() {
    if (is_word("int")) return next(), Type::Int;
    if (is_word("real")) return next(), Type::Real;
    if (is_word("text")) return next(), Type::Text;
    error_here("expected a type: int, real or text");
    return std::nullopt;
}

void Compiler::declare_pass() {
    for (std::size_t f = 0; f < parsed_.size(); ++f) {
        fileIndex_ = f;
        for (const Line& l : parsed_[f].lines) {
            line_ = &l;
            pos_ = 0;
            failed_ = false;
            depth_ = 0;
            if (l.tokens.empty()) continue;
            if (is_word("global") || is_word("local")) declaration(is_word("global"));
            else if (is_word("sub")) sub_signature();
        }
    }
}

void Compiler::declaration(bool global) {
    next();
    auto type = parse_type();
    if (!type) return;
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a variable name");
    std::string key(name.text);
    auto& table = global ? globals_ : parsed_[fileIndex_].locals;
    if (globals_.count(key) != 0 || parsed_[fileIndex_].locals.count(key) != 0) {
        return error_at(name.offset, "variable '" + key + "' is already declared");
    }
    if (key == "sys" || catalogue_slot(key) >= 0) return error_at(name.offset, "'" + key + "' is a reserved name");
    VarInfo v;
    v.type = *type;
    std::uint64_t elements = 1;
    while (accept("[")) {
        std::uint32_t at = peek().offset;
        NodePtr n = expression();
        if (failed_) return;
        auto size = constant_int(*n);
        if (!size || *size < 1) return error_at(at, "an array size must be a constant of at least 1");
        elements *= static_cast<std::uint64_t>(*size);
        if (elements > 4000000) return error_at(at, "an array holds at most 4000000 elements");
        v.dims.push_back(static_cast<std::uint32_t>(*size));
        if (!expect("]")) return;
    }
    if (v.dims.size() > 8) return error_at(name.offset, "an array has at most 8 dimensions");
    kbn::Variable def;
    def.scope = global ? 1 : 2;
    def.scriptNumber = static_cast<std::uint16_t>(fileIndex_);
    def.valueType = store_type(v.type);
    def.dimensions = v.dims;
    if (accept("=")) {
        std::uint32_t at = peek().offset;
        NodePtr n = expression();
        if (failed_) return;
        if (v.type == Type::Text) {
            if (n->kind != NodeKind::Text) return error_at(at, "the initial value of a text variable must be a text literal");
            def.textExpression = kbn::expr_text(n->sval);
        } else if (n->kind == NodeKind::Real) {  // a sign before a literal is folded into it
            double r = n->rval;
            def.realValue = r;
            def.intValue = static_cast<std::int64_t>(r);
        } else if (auto c = constant_int(*n)) {
            def.intValue = *c;
            def.realValue = static_cast<double>(*c);
        } else {
            return error_at(at, "the initial value must be a constant");
        }
    }
    expect_end();
    if (failed_) return;
    if (nextId_ > 65535) return error_at(name.offset, "too many variables");
    v.id = static_cast<std::uint16_t>(nextId_++);
    def.variableId = v.id;
    table.emplace(key, v);
    result_.set.variables.push_back(std::move(def));
}

void Compiler::sub_signature() {
    next();
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a subroutine name");
    SubInfo s;
    s.name = std::string(name.text);
    s.file = files_[fileIndex_].name;
    s.line = line_->number;
    s.column = column_of(line_->text, name.offset);
    if (!expect("(")) return;
    int counts[3] = {0, 0, 0};
    if (!accept(")")) {
        do {
            auto t = parse_type();
            if (!t) return;
            const Token& p = next();
            if (p.kind != Tok::Ident) return error_at(p.offset, "expected a parameter name");
            if (++counts[static_cast<int>(*t)] > 16) return error_at(p.offset, std::string("more than 16 ") + type_name(*t) + " parameters");
            s.params.emplace_back(*t, std::string(p.text));
        } while (accept(","));
        if (!expect(")")) return;
    }
    if (accept("->")) {
        int rcounts[3] = {0, 0, 0};
        do {
            std::uint32_t at = peek().offset;
            auto t = parse_type();
            if (!t) return;
            if (++rcounts[static_cast<int>(*t)] > 16) return error_at(at, "more than 16 return values of one type");
            s.returns.push_back(*t);
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    if (subs_.count(s.name) != 0) {
        const SubInfo& o = subs_[s.name];
        return error_at(name.offset, "subroutine '" + s.name + "' is already defined at " + o.file + ":" +
                                         std::to_string(o.line));
    }
    subs_.emplace(s.name, std::move(s));
}

// ---------------------------------------------------------------------------
// Expressions

// Binary levels, loosest first.
struct BinOp {
    std::string_view spelling;
    std::uint8_t op;
};
const std::vector<std::vector<BinOp>>& levels() {
    static const std::vector<std::vector<BinOp>> l = {
        {{"||", kOpOr}},
        {{"&&", kOpAnd}},
        {{"|", kOpBitOr}},
        {{"^", kOpBitXor}},
        {{"&", kOpBitAnd}},
        {{"==", kOpEqual}, {"!=", kOpNotEqual}},
        {{"<", kOpLess}, {"<=", kOpLessOrEqual}, {">", kOpGreater}, {">=", kOpGreaterOrEqual}},
        {{"+", kOpAdd}, {"-", kOpSubtract}},
        {{"*", kOpMultiply}, {"/", kOpDivide}, {"%", kOpModulo}},
    };
    return l;
}

// How deep brackets, parentheses and conversions may nest in one expression. The
// parser and the tree walks recurse once per level (a dozen frames each), so the
// bound keeps them far below the smallest stack the tool runs on, sanitizers included.
constexpr int kMaxNesting = 256;

NodePtr Compiler::nested_expression(std::uint32_t offset) {
    if (depth_ >= kMaxNesting) {
        error_at(offset, "expression nested more than " + std::to_string(kMaxNesting) +
                             " levels deep (brackets, parentheses and conversions)");
        return std::make_unique<Node>();
    }
    ++depth_;
    NodePtr n = expression();
    --depth_;
    return n;
}

// The type of a chain after one more operator and its right operand.
void Compiler::combine(Node& chain, const Step& step, Type b, std::string_view spelling) {
    const Type a = chain.type;
    const bool texts = a == Type::Text || b == Type::Text;
    const std::uint32_t at = step.offset;
    switch (step.op) {
        case kOpAdd:
            if (a == Type::Text && b == Type::Text) chain.type = Type::Text;
            else if (texts) error_at(at, "cannot combine text and a number with '+': convert with str() or num()");
            else chain.type = (a == Type::Real || b == Type::Real) ? Type::Real : Type::Int;
            break;
        case kOpEqual: case kOpNotEqual:
            if (texts && a != b) error_at(at, "cannot compare text with a number");
            chain.type = Type::Int;
            break;
        case kOpSubtract: case kOpMultiply: case kOpDivide:
            if (texts) error_at(at, "'" + std::string(spelling) + "' needs numbers, not text");
            chain.type = (a == Type::Real || b == Type::Real) ? Type::Real : Type::Int;
            break;
        case kOpModulo: case kOpBitAnd: case kOpBitOr: case kOpBitXor:
            if (a != Type::Int || b != Type::Int) error_at(at, "'" + std::string(spelling) + "' needs integers");
            chain.type = Type::Int;
            break;
        default:  // ordering and logic
            if (texts) error_at(at, "'" + std::string(spelling) + "' needs numbers, not text");
            chain.type = Type::Int;
            break;
    }
}

NodePtr Compiler::binary(int level) {
    if (level == static_cast<int>(levels().size())) return unary();
    NodePtr left = binary(level + 1);
    NodePtr chain;  // made at the first operator of this level
    while (!failed_) {
        const Token& t = peek();
        if (t.kind != Tok::Punct) break;
        const BinOp* found = nullptr;
        for (const BinOp& b : levels()[static_cast<std::size_t>(level)]) {
            if (t.text == b.spelling) found = &b;
        }
        if (found == nullptr) break;
        const Step step{found->op, t.offset};
        next();
        NodePtr right = binary(level + 1);
        if (failed_) break;
        if (!chain) {
            chain = std::make_unique<Node>();
            chain->kind = NodeKind::Binary;
            chain->type = left->type;
            chain->kids.push_back(std::move(left));
        }
        combine(*chain, step, right->type, found->spelling);
        chain->offset = step.offset;
        chain->steps.push_back(step);
        chain->kids.push_back(std::move(right));
    }
    return chain ? std::move(chain) : std::move(left);
}

NodePtr Compiler::unary() {
    // The signs before an operand are read in a loop and applied innermost first.
    std::vector<Step> signs;
    for (const Token* t = &peek(); t->kind == Tok::Punct && (t->text == "-" || t->text == "!" || t->text == "~" || t->text == "+");
         t = &peek()) {
        signs.push_back({static_cast<std::uint8_t>(t->text[0]), t->offset});
        next();
    }
    NodePtr operand = primary();
    for (auto s = signs.rbegin(); s != signs.rend() && !failed_; ++s) {
        const char c = static_cast<char>(s->op);
        if (c == '+') continue;
        if (operand->type == Type::Text) {
            error_at(s->offset, std::string("'") + c + "' needs a number, not text");
            break;
        }
        if (c == '-' && operand->kind == NodeKind::Int) {
            operand->ival = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(operand->ival));
            continue;
        }
        if (c == '-' && operand->kind == NodeKind::Real) {
            operand->rval = -operand->rval;
            continue;
        }
        if (c == '~' && operand->type != Type::Int) {
            error_at(s->offset, "'~' needs an integer");
            break;
        }
        if (operand->kind != NodeKind::Unary) {
            auto n = std::make_unique<Node>();
            n->kind = NodeKind::Unary;
            n->type = operand->type;
            n->kids.push_back(std::move(operand));
            operand = std::move(n);
        }
        operand->steps.push_back({c == '-' ? kOpNegate : static_cast<std::uint8_t>(c), s->offset});
        if (c != '-') operand->type = Type::Int;
        operand->offset = s->offset;
    }
    return operand;
}

const VarInfo* Compiler::lookup(std::string_view name) const {
    static thread_local VarInfo param;
    std::string key(name);
    if (sub_ != nullptr) {
        std::uint32_t counts[3] = {0, 0, 0};
        for (const auto& [type, pname] : sub_->params) {
            std::uint32_t k = counts[static_cast<int>(type)]++;
            if (pname == name) {
                param = VarInfo{};
                param.type = type;
                param.isParam = true;
                param.paramIndex = k;
                param.id = type == Type::Int ? kSysParamInt : type == Type::Real ? kSysParamReal : kSysParamText;
                param.writable = type != Type::Text;
                return &param;
            }
        }
    }
    const auto& locals = parsed_[fileIndex_].locals;
    if (auto it = locals.find(key); it != locals.end()) return &it->second;
    if (auto it = globals_.find(key); it != globals_.end()) return &it->second;
    return nullptr;
}

const VarInfo* Compiler::system_value(std::uint32_t offset) {
    static thread_local VarInfo sys;
    if (!expect(".")) return nullptr;
    const Token& n = next();
    const SystemId* s = n.kind == Tok::Ident ? find_system_value(n.text) : nullptr;
    if (s == nullptr) {
        error_at(n.kind == Tok::Ident ? n.offset : offset, "unknown system value 'sys." + std::string(n.text) + "'");
        return nullptr;
    }
    sys = VarInfo{};
    sys.id = s->id;
    sys.type = static_cast<Type>(static_cast<int>(s->type) - 1);
    if (s->elements > 0) sys.dims = {s->elements};
    sys.isSystem = true;
    return &sys;
}

NodePtr Compiler::param_node(std::uint16_t sys_id, std::uint32_t k, Type t) const {
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Var;
    n->id = sys_id;
    n->type = t;
    n->indexed = true;
    auto idx = std::make_unique<Node>();
    idx->ival = k;
    n->kids.push_back(std::move(idx));
    return n;
}

NodePtr Compiler::variable_operand(const VarInfo& v, std::uint32_t offset, bool reference) {
    if (v.isParam) {
        NodePtr n = param_node(v.id, v.paramIndex, v.type);
        n->offset = offset;
        if (reference) n->kind = NodeKind::Ref;
        return n;
    }
    auto n = std::make_unique<Node>();
    n->kind = reference ? NodeKind::Ref : NodeKind::Var;
    n->id = v.id;
    n->type = v.type;
    n->offset = offset;
    while (is("[")) {
        std::uint32_t at = next().offset;
        NodePtr idx = nested_expression(at);
        if (failed_) return n;
        if (idx->type != Type::Int) {
            error_at(at, "an index must be an integer");
            return n;
        }
        std::size_t d = n->kids.size();
        if (d < v.dims.size()) {
            auto c = constant_int(*idx);
            if (c && (*c < 0 || static_cast<std::uint64_t>(*c) >= v.dims[d])) {
                error_at(at, "index " + std::to_string(*c) + " is outside 0.." + std::to_string(v.dims[d] - 1));
                return n;
            }
        }
        n->kids.push_back(std::move(idx));
        if (!expect("]")) return n;
        n->indexed = true;
    }
    if (n->kids.size() != v.dims.size() && !(reference && wholeReference_ && n->kids.empty())) {
        error_at(offset, "this variable needs " + std::to_string(v.dims.size()) + " index" +
                             (v.dims.size() == 1 ? "" : "es") + ", not " + std::to_string(n->kids.size()));
    }
    return n;
}

NodePtr Compiler::primary() {
    const Token& t = peek();
    auto n = std::make_unique<Node>();
    n->offset = t.offset;
    switch (t.kind) {
        case Tok::Int:
            n->kind = NodeKind::Int;
            n->ival = t.ival;
            next();
            return n;
        case Tok::Real:
            n->kind = NodeKind::Real;
            n->type = Type::Real;
            n->rval = t.rval;
            next();
            return n;
        case Tok::Text:
            n->kind = NodeKind::Text;
            n->type = Type::Text;
            n->sval = t.sval;
            next();
            return n;
        case Tok::Punct:
            if (t.text == "(") {
                next();
                NodePtr inner = nested_expression(n->offset);
                expect(")");
                return inner;
            }
            if (t.text == "&") {
                next();
                const Token& name = next();
                if (name.kind != Tok::Ident) {
                    error_at(name.offset, "expected a variable name after '&'");
                    return n;
                }
                const VarInfo* v = name.text == "sys" ? system_value(name.offset) : lookup(name.text);
                if (v == nullptr) {
                    if (!failed_) error_at(name.offset, "undeclared variable '" + std::string(name.text) + "'");
                    return n;
                }
                VarInfo copy = *v;  // lookups while parsing indices reuse the same record
                NodePtr r = variable_operand(copy, name.offset, true);
                r->type = Type::Int;
                return r;
            }
            break;
        case Tok::Ident: {
            std::string_view word = t.text;
            next();
            if ((word == "str" || word == "num") && is("(")) {
                next();
                NodePtr arg = nested_expression(n->offset);
                if (failed_) return arg;
                expect(")");
                if (word == "str" && arg->type == Type::Text) error_at(n->offset, "str() converts a number, not text");
                if (word == "num" && arg->type != Type::Text) error_at(n->offset, "num() converts text, not a number");
                n->kind = word == "str" ? NodeKind::Str : NodeKind::Num;
                n->type = word == "str" ? Type::Text : Type::Int;
                n->kids.push_back(std::move(arg));
                return n;
            }
            const VarInfo* v = word == "sys" ? system_value(n->offset) : lookup(word);
            if (v == nullptr) {
                if (!failed_) error_at(n->offset, "undeclared variable '" + std::string(word) + "'");
                return n;
            }
            VarInfo copy = *v;  // lookups while parsing indices reuse the same record
            return variable_operand(copy, n->offset, false);
        }
        default:
            break;
    }
    error_at(t.offset, "expected a value, found '" + describe(t) + "'");
    return n;
}

bool Compiler::uses_real(const Node& n) const {
    if (n.type == Type::Real && n.kind != NodeKind::Ref) return true;
    if (n.kind == NodeKind::Var || n.kind == NodeKind::Ref) return false;  // indices are integers
    for (const NodePtr& k : n.kids) {
        if (uses_real(*k)) return true;
    }
    return false;
}

// Remainder and the bitwise operators keep their left operand in real arithmetic.
bool Compiler::check_integer_ops(const Node& n, bool real_arith) {
    if (!real_arith) return true;
    for (auto s = n.steps.rbegin(); s != n.steps.rend(); ++s) {
        if (n.kind == NodeKind::Binary && (s->op == kOpModulo || s->op == kOpBitAnd || s->op == kOpBitOr || s->op == kOpBitXor)) {
            error_at(s->offset, "'%', '&', '|' and '^' cannot be used in an expression computed in reals");
            return false;
        }
        if (n.kind == NodeKind::Unary && s->op == '~') {
            error_at(s->offset, "'~' cannot be used in an expression computed in reals");
            return false;
        }
    }
    if (n.kind == NodeKind::Var || n.kind == NodeKind::Ref) return true;
    for (const NodePtr& k : n.kids) {
        if (!check_integer_ops(*k, real_arith)) return false;
    }
    return true;
}

std::optional<std::int64_t> Compiler::constant_int(const Node& n) const {
    if (n.kind == NodeKind::Int) return n.ival;
    if (n.kind == NodeKind::Unary) {
        auto v = constant_int(*n.kids[0]);
        for (const Step& s : n.steps) {
            if (!v || s.op != kOpNegate) return std::nullopt;
            v = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(*v));
        }
        return v;
    }
    if (n.kind == NodeKind::Binary) {
        auto a = constant_int(*n.kids[0]);
        for (std::size_t i = 0; a && i < n.steps.size(); ++i) {
            auto b = constant_int(*n.kids[i + 1]);
            if (!b) return std::nullopt;
            auto ua = static_cast<std::uint64_t>(*a), ub = static_cast<std::uint64_t>(*b);
            switch (n.steps[i].op) {
                case kOpAdd: a = static_cast<std::int64_t>(ua + ub); break;
                case kOpSubtract: a = static_cast<std::int64_t>(ua - ub); break;
                case kOpMultiply: a = static_cast<std::int64_t>(ua * ub); break;
                case kOpDivide: a = *b == 0 || (*b == -1 && *a == INT64_MIN) ? 0 : *a / *b; break;
                default: return std::nullopt;
            }
        }
        return a;
    }
    return std::nullopt;
}

void Compiler::generate(const Node& n, std::vector<std::uint8_t>& code, char prefix) const {
    switch (n.kind) {
        case NodeKind::Int: emit_int(code, n.ival); break;
        case NodeKind::Real: {
            std::uint8_t b[8];
            std::uint64_t bits;
            std::memcpy(&bits, &n.rval, 8);
            for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            emit_op(code, kOpReal, b, 8);
            break;
        }
        case NodeKind::Text: {
            std::vector<std::uint8_t> t = kbn::expr_text(n.sval);
            code.insert(code.end(), t.begin(), t.end());
            break;
        }
        case NodeKind::Var:
        case NodeKind::Ref: {
            char p = n.kind == NodeKind::Ref ? '`' : prefix;
            std::uint8_t operand[3] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(n.id),
                                       static_cast<std::uint8_t>(n.id >> 8)};
            if (!n.indexed) {
                emit_op(code, kOpVariable, operand, 3);
                break;
            }
            emit_op(code, kOpIndexed, operand, 3);
            for (const NodePtr& k : n.kids) generate(*k, code);
            emit_op(code, kOpClose);
            break;
        }
        case NodeKind::Unary:
            generate(*n.kids[0], code);
            for (const Step& s : n.steps) {
                if (s.op == kOpNegate) emit_op(code, kOpNegate);
                else if (s.op == '!') emit_int(code, 0), emit_op(code, kOpEqual);
                else emit_int(code, -1), emit_op(code, kOpBitXor);
            }
            break;
        case NodeKind::Binary:
            generate(*n.kids[0], code);
            for (std::size_t i = 0; i < n.steps.size(); ++i) {
                generate(*n.kids[i + 1], code);
                emit_op(code, n.steps[i].op);
            }
            break;
        case NodeKind::Str:
            generate(*n.kids[0], code);
            emit_op(code, kOpToText);
            break;
        case NodeKind::Num:
            generate(*n.kids[0], code);
            emit_op(code, kOpToNumber);
            break;
    }
}

NodePtr Compiler::numeric_expression(const char* what) {
    std::uint32_t at = peek().offset;
    NodePtr n = expression();
    if (!failed_ && n->type == Type::Text) error_at(at, std::string(what) + " must be a number, not text");
    return n;
}

// ---------------------------------------------------------------------------
// Statements

void Compiler::compile_file(std::size_t index) {
    fileIndex_ = index;
    result_.set.scripts.push_back(kbn::Script{files_[index].name, 0, {}});
    script_ = &result_.set.scripts.back();
    blocks_.clear();
    sub_ = nullptr;
    blockDepth_ = loopDepth_ = 0;
    for (const Line& l : parsed_[index].lines) {
        line_ = &l;
        pos_ = 0;
        failed_ = false;
        depth_ = 0;
        if (l.tokens.empty() || at_end()) continue;
        statement();
    }
    close_open_blocks();
}

void Compiler::close_open_blocks() {
    // Every block still open is unterminated; report each at its keyword.
    for (const Block& b : blocks_) {
        result_.diagnostics.push_back({files_[fileIndex_].name, b.line,
                                       column_of(parsed_[fileIndex_].lines[b.line - 1].text, b.offset),
                                       '\'' + std::string(b.keyword) + "' is never closed with 'end'"});
    }
    blocks_.clear();
}

void Compiler::statement() {
    const Token& first = peek();
    std::uint32_t at = first.offset;
    if (first.kind == Tok::Message) return message_line(first);
    if (first.kind != Tok::Ident) return error_here("expected a statement, found '" + describe(first) + "'");
    std::string_view w = first.text;
    if (w == "global" || w == "local") {
        if (sub_ != nullptr || !blocks_.empty()) error_here("variables are declared outside blocks and subroutines");
        return;  // done in the first pass
    }
    if (is(":", 1) && peek(2).kind == Tok::End) {  // label
        std::string name(w);
        if (name.size() > 255) return error_at(at, "label name longer than 255 bytes");
        auto [it, fresh] = labelsSeen_.emplace(name, std::make_tuple(fileIndex_, line_->number, column_of(line_->text, at)));
        if (!fresh) {
            auto [f, l, c] = it->second;
            return error_at(at, "label '" + name + "' is already defined at " + files_[f].name + ":" + std::to_string(l));
        }
        result_.set.labels.push_back({name, here(), static_cast<std::uint16_t>(fileIndex_),
                                      static_cast<std::uint8_t>(blockDepth_), static_cast<std::uint8_t>(loopDepth_)});
        return;
    }
    if (w == "if") {
        next();
        NodePtr c = numeric_expression("a condition");
        expect_end();
        if (failed_) return;
        add(Slot::BlockBegin, {number_arg(arg::BlockBegin::Condition, *c), target_arg(arg::BlockBegin::Else, 0),
                               target_arg(arg::BlockBegin::End, 0)});
        blocks_.push_back({Block::If, here() - 1, here() - 1, true, false, line_->number, at, "if"});
        ++blockDepth_;
        return;
    }
    if (w == "else" || w == "elif") {
        next();
        bool is_elif = w == "elif" || is_word("if");
        if (w == "else" && is_elif) next();
        if (blocks_.empty() || blocks_.back().kind != Block::If) return error_at(at, "'" + std::string(w) + "' without 'if'");
        Block& b = blocks_.back();
        if (b.hasElse) return error_at(at, "'" + std::string(w) + "' after 'else'");
        NodePtr c;
        if (is_elif) c = numeric_expression("a condition");
        expect_end();
        if (failed_) return;
        add(Slot::BlockExit);  // the previous branch leaves the block
        script_->instructions[b.lastTest].args[1].target = here();
        if (is_elif) {
            add(Slot::BlockTest, {number_arg(arg::BlockTest::Condition, *c), target_arg(arg::BlockTest::Else, 0)});
            b.lastTest = here() - 1;
        } else {
            b.hasElse = true;
            b.hasTest = false;
        }
        return;
    }
    if (w == "end") return end_statement(at);
    if (w == "loop" || w == "while" || w == "for") {
        next();
        if (loopDepth_ >= 63) return error_at(at, "loops nest at most 63 deep");
        if (w == "loop") {
            kbn::Arg count = int_arg(arg::RepeatBegin::Count, -1);
            if (!at_end()) {
                NodePtr n = numeric_expression("a loop count");
                if (failed_) return;
                if (auto c = constant_int(*n)) {
                    count = int_arg(arg::RepeatBegin::Count, std::max<std::int64_t>(*c, 0));
                } else {
                    // n * (n > 0): a negative count skips the loop like 0.
                    count = number_arg(arg::RepeatBegin::Count, *n);
                    std::vector<std::uint8_t> code = count.expr;
                    code.insert(code.end(), count.expr.begin(), count.expr.end());
                    emit_int(code, 0);
                    emit_op(code, kOpGreater);
                    emit_op(code, kOpMultiply);
                    count.expr = std::move(code);
                }
            }
            expect_end();
            if (failed_) return;
            add(Slot::RepeatBegin, {std::move(count), target_arg(arg::RepeatBegin::End, 0)});
            blocks_.push_back({Block::Loop, here() - 1, 0, false, false, line_->number, at, "loop"});
            ++loopDepth_;
            return;
        }
        if (w == "while") {
            NodePtr c = numeric_expression("a condition");
            expect_end();
            if (failed_) return;
            add(Slot::RepeatBegin, {int_arg(arg::RepeatBegin::Count, -1), target_arg(arg::RepeatBegin::End, 0)});
            std::uint32_t begin = here() - 1;
            // Leave the loop when the condition is false.
            kbn::Arg cond = number_arg(arg::BlockBegin::Condition, *c);
            emit_int(cond.expr, 0);
            emit_op(cond.expr, kOpEqual);
            add(Slot::BlockBegin, {std::move(cond), target_arg(arg::BlockBegin::Else, 0),
                                   target_arg(arg::BlockBegin::End, here() + 2)});
            add(Slot::RepeatBreak, {int_arg(arg::RepeatBreak::Levels, 1)});
            add(Slot::BlockEnd);
            blocks_.push_back({Block::Loop, begin, 0, false, false, line_->number, at, "while"});
            ++loopDepth_;
            return;
        }
        // for NAME = FROM to TO
        const Token& name = next();
        const VarInfo* v = name.kind == Tok::Ident ? lookup(name.text) : nullptr;
        if (v == nullptr) return error_at(name.offset, name.kind == Tok::Ident ? "undeclared variable '" + std::string(name.text) + "'" : "expected a variable name");
        if (v->type != Type::Int || !v->dims.empty()) return error_at(name.offset, "a 'for' variable must be an int variable without indices");
        VarInfo var = *v;
        if (!expect("=")) return;
        NodePtr from = numeric_expression("the start of 'for'");
        if (failed_) return;
        if (!is_word("to")) return error_here("expected 'to'");
        next();
        NodePtr to = numeric_expression("the end of 'for'");
        expect_end();
        if (failed_) return;
        NodePtr target = var.isParam ? param_node(var.id, var.paramIndex, Type::Int) : std::make_unique<Node>();
        if (!var.isParam) {
            target->kind = NodeKind::Var;
            target->id = var.id;
        }
        // var = from - 1; repeat max(0, to - from + 1) times { var += 1; body }
        kbn::Arg t0{arg::Assign::Target, 1, 0, {}, false, 0};
        generate(*target, t0.expr);
        kbn::Arg v0 = number_arg(arg::Assign::Value, *from);
        emit_int(v0.expr, 1);
        emit_op(v0.expr, kOpSubtract);
        add(Slot::Assign, {t0, std::move(v0)});
        kbn::Arg count = number_arg(arg::RepeatBegin::Count, *to);
        std::vector<std::uint8_t> span = count.expr;
        kbn::Arg f = number_arg(arg::RepeatBegin::Count, *from);
        count.kind = std::max(count.kind, f.kind);
        span.insert(span.end(), f.expr.begin(), f.expr.end());
        emit_op(span, kOpSubtract);
        emit_int(span, 1);
        emit_op(span, kOpAdd);
        std::vector<std::uint8_t> code = span;
        code.insert(code.end(), span.begin(), span.end());
        emit_int(code, 0);
        emit_op(code, kOpGreater);
        emit_op(code, kOpMultiply);
        count.expr = std::move(code);
        add(Slot::RepeatBegin, {std::move(count), target_arg(arg::RepeatBegin::End, 0)});
        std::uint32_t begin = here() - 1;
        kbn::Arg t1 = t0;
        t1.op = 1;
        add(Slot::Assign, {std::move(t1), int_arg(arg::Assign::Value, 1)});
        blocks_.push_back({Block::Loop, begin, 0, false, false, line_->number, at, "for"});
        ++loopDepth_;
        return;
    }
    if (w == "break" || w == "continue") {
        next();
        std::int64_t levels = 1;
        if (!at_end()) {
            NodePtr n = numeric_expression("a level");
            if (failed_) return;
            auto c = constant_int(*n);
            if (!c || *c < 1) return error_at(n->offset, "the level must be a constant of at least 1");
            levels = *c;
        }
        expect_end();
        if (failed_) return;
        if (levels > loopDepth_) {
            return error_at(at, "'" + std::string(w) + " " + std::to_string(levels) + "' but only " +
                                    std::to_string(loopDepth_) + " loop" + (loopDepth_ == 1 ? " is" : "s are") + " open");
        }
        add(w == "break" ? Slot::RepeatBreak : Slot::RepeatNext, {int_arg(arg::RepeatBreak::Levels, levels)});
        return;
    }
    if (w == "goto") {
        next();
        const Token& name = next();
        if (name.kind != Tok::Ident) return error_at(name.offset, "expected a label name");
        expect_end();
        if (failed_) return;
        gotos_.push_back({std::string(name.text), fileIndex_, line_->number, column_of(line_->text, name.offset)});
        add(Slot::Jump, {kbn::Arg{arg::Jump::Label, 1, 0, kbn::expr_text(name.text), false, 0}});
        return;
    }
    if (w == "sub") {
        if (!blocks_.empty()) return error_at(at, "a subroutine is defined outside blocks");
        next();
        const Token& name = next();
        auto it = subs_.find(std::string(name.text));
        if (it == subs_.end() || it->second.file != files_[fileIndex_].name || it->second.line != line_->number) {
            // The first pass reported the problem; keep the block structure for the lines that follow.
            blocks_.push_back({Block::Sub, UINT32_MAX, 0, false, false, line_->number, at, "sub"});
            quiet_ = true;
            return;
        }
        sub_ = &it->second;
        // Code that reaches the definition from above skips it: a block that is never entered.
        add(Slot::BlockBegin, {int_arg(arg::BlockBegin::Condition, 0), target_arg(arg::BlockBegin::Else, 0),
                               target_arg(arg::BlockBegin::End, 0)});
        blocks_.push_back({Block::Sub, here() - 1, 0, false, false, line_->number, at, "sub"});
        if (labelsSeen_.count(sub_->name) != 0) return error_at(name.offset, "label '" + sub_->name + "' is already defined");
        labelsSeen_.emplace(sub_->name, std::make_tuple(fileIndex_, line_->number, column_of(line_->text, name.offset)));
        result_.set.labels.push_back({sub_->name, here(), static_cast<std::uint16_t>(fileIndex_), 0, 0});
        blockDepth_ = loopDepth_ = 0;
        return;
    }
    if (w == "return") return return_statement();
    if (w == "call") return call_statement();
    if (w == "sys") {
        next();
        const VarInfo* v = system_value(at);
        if (v == nullptr) return;
        if (!system_id_writable(v->id)) return error_at(at, "this system value is read-only");
        VarInfo copy = *v;
        return assignment(copy, at);
    }
    if (const VarInfo* v = lookup(w)) {
        next();
        VarInfo copy = *v;
        return assignment(copy, at);
    }
    int slot = catalogue_slot(w);
    if (slot < 0) {
        const Token& after = peek(1);
        bool assigns = after.kind == Tok::Punct &&
                       (after.text == "=" || after.text == "[" || (after.text.size() == 2 && after.text[1] == '='));
        if (assigns) return error_at(at, "undeclared variable '" + std::string(w) + "'");
        return error_at(at, "unknown command '" + std::string(w) + "'");
    }
    next();
    command_statement(slot, at);
}

void Compiler::end_statement(std::uint32_t at) {
    next();
    expect_end();
    if (failed_) return;
    if (blocks_.empty()) return error_at(at, "'end' without an open block");
    Block b = blocks_.back();
    blocks_.pop_back();
    switch (b.kind) {
        case Block::If:
            script_->instructions[b.begin].args[2].target = here();
            add(Slot::BlockEnd);
            --blockDepth_;
            break;
        case Block::Loop:
            script_->instructions[b.begin].args[1].target = here();
            add(Slot::RepeatEnd);
            --loopDepth_;
            break;
        case Block::Sub:
            if (b.begin == UINT32_MAX) {
                quiet_ = false;
                break;
            }
            add(Slot::Return);
            script_->instructions[b.begin].args[2].target = here();
            add(Slot::BlockEnd);
            sub_ = nullptr;
            blockDepth_ = loopDepth_ = 0;
            break;
    }
}

void Compiler::emit_assign(const Node& target, Type target_type, std::uint8_t op, const Node& value) {
    kbn::Arg t{arg::Assign::Target, 1, op, {}, false, 0};
    generate(target, t.expr);
    kbn::Arg v = value_arg(arg::Assign::Value, value, target_type);
    if (target_type == Type::Real && v.kind == 1 && uses_real(value)) v.kind = 2;
    add(Slot::Assign, {std::move(t), std::move(v)});
}

void Compiler::assignment(const VarInfo& v, std::uint32_t at) {
    NodePtr target = variable_operand(v, at, false);
    if (failed_) return;
    const Token& o = peek();
    static constexpr std::string_view ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    int op = -1;
    for (int i = 0; i < 9; ++i) {
        if (o.kind == Tok::Punct && o.text == ops[i]) op = i;
    }
    if (op < 0) return error_here("expected an assignment operator after the variable");
    if (v.isParam && !v.writable) return error_at(at, "text parameters cannot be assigned");
    if (v.type == Type::Text && op > 1) return error_at(o.offset, "text variables take only '=' and '+='");
    if (v.type == Type::Real && op > 4) return error_at(o.offset, "'" + std::string(o.text) + "' needs an int variable");
    next();
    std::uint32_t vat = peek().offset;
    NodePtr value = expression();
    expect_end();
    if (failed_) return;
    if ((v.type == Type::Text) != (value->type == Type::Text)) {
        return error_at(vat, std::string("cannot assign ") + (value->type == Type::Text ? "text" : "a number") +
                                 " to a " + type_name(v.type) + " variable");
    }
    emit_assign(*target, v.type, static_cast<std::uint8_t>(op), *value);
}

void Compiler::command_statement(int slot, std::uint32_t at) {
    const CatalogueCommand& cmd = catalogue_command(slot);
    static constexpr std::pair<Slot, const char*> statements[] = {
        {Slot::BlockTest, "'else if'"},
        {Slot::Jump, "'goto'"},
        {Slot::Call, "'call'"},
        {Slot::BlockBegin, "'if'"},
        {Slot::BlockExit, "'else'"},
        {Slot::BlockBreak, "'break'"},
        {Slot::BlockRestart, "'continue'"},
        {Slot::BlockEnd, "'end'"},
        {Slot::Assign, "an assignment (x = 1)"},
        {Slot::RepeatBegin, "'loop'"},
        {Slot::RepeatBreak, "'break'"},
        {Slot::RepeatNext, "'continue'"},
        {Slot::RepeatEnd, "'end'"},
        {Slot::Return, "'return'"},
        {Slot::DeclareInt, "'global' or 'local'"},
        {Slot::DeclareReal, "'global' or 'local'"},
        {Slot::DeclareText, "'global' or 'local'"},
        {Slot::TextFlush, "a message line (> text)"},
        {Slot::TextAppend, "a message line (> text)"},
        {Slot::TextAppendValue, "a message line (> text)"},
    };
    for (auto [s, instead] : statements) {
        if (slot_number(s) == slot) return error_at(at, std::string(cmd.name) + " is written as " + instead);
    }
    static const int wait_slot = catalogue_slot("WAIT");
    static const int task_set_slot = catalogue_slot("TASK_SET");
    static const int task_set_label = catalogue_argument(task_set_slot, "label");
    // wait N [ms]: the short form of WAIT.
    if (slot == slot_number(Slot::Wait) && !at_end() && !(peek().kind == Tok::Ident && peek(1).kind == Tok::Punct &&
                                      (peek(1).text == "=" || (peek(1).text.size() == 2 && peek(1).text[1] == '=')))) {
        std::uint32_t vat = peek().offset;
        NodePtr n = numeric_expression("a wait");
        if (failed_) return;
        if (negative_constant(*n)) return error_at(vat, "a wait cannot be negative");
        std::uint8_t position = arg::Wait::Frames;
        if (is_word("ms")) next(), position = arg::Wait::Ms;
        else if (is_word("frames")) next();
        expect_end();
        if (failed_) return;
        add(Slot::Wait, {number_arg(position, *n)});
        return;
    }
    std::vector<kbn::Arg> args;
    std::vector<PendingGoto> label;
    std::vector<bool> given(cmd.args.size(), false);
    if (!at_end()) {
        do {
            const Token& name = next();
            if (name.kind != Tok::Ident) return error_at(name.offset, "expected an argument name");
            int p = catalogue_argument(slot, name.text);
            if (p < 0) {
                std::string m = std::string(cmd.name) + " has no argument '" + std::string(name.text) + "'";
                return error_at(name.offset, m);
            }
            const CatalogueArg& a = cmd.args[static_cast<std::size_t>(p)];
            if (given[static_cast<std::size_t>(p)]) return error_at(name.offset, "argument '" + std::string(name.text) + "' is given twice");
            given[static_cast<std::size_t>(p)] = true;
            const Token& o = next();
            static constexpr std::string_view ops[] = {"=", "+=", "-=", "*=", "/="};
            int op = -1;
            for (int i = 0; i < 5; ++i) {
                if (o.kind == Tok::Punct && o.text == ops[i]) op = i;
            }
            if (op < 0) return error_at(o.offset, "expected '=' after the argument name");
            std::uint32_t vat = peek().offset;
            wholeReference_ = a.use == ArgUse::Output && whole_variable_argument(slot, p);
            NodePtr value = expression();
            wholeReference_ = false;
            if (failed_) return;
            auto pos = static_cast<std::uint8_t>(p);
            std::string what = "argument '" + std::string(a.name) + "' of " + std::string(cmd.name);
            if (op != 0 && (a.valueType != 0 || a.use != ArgUse::Plain)) {
                return error_at(o.offset, what + " takes only '='");
            }
            switch (a.use) {
                case ArgUse::Output:
                    if (value->kind != NodeKind::Ref) return error_at(vat, what + " receives a result: write a variable reference such as &name");
                    if (whole_variable_argument(slot, p) && !value->indexed) {
                        args.push_back(whole_variable_arg(pos, *value));
                        break;
                    }
                    args.push_back(number_arg(pos, *value));
                    break;
                case ArgUse::Literal:
                    if (value->kind != NodeKind::Text) return error_at(vat, what + " must be a text literal");
                    args.push_back(kbn::Arg{pos, 0, 0, std::vector<std::uint8_t>(value->sval.begin(), value->sval.end()), false, 0});
                    break;
                case ArgUse::Target:
                    return error_at(name.offset, what + " is set by the compiler");
                case ArgUse::Real:
                    if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                    args.push_back(real_arg(pos, *value));
                    break;
                case ArgUse::Number:
                    if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                    args.push_back(number_arg(pos, *value));
                    break;
                case ArgUse::Plain:
                    if (a.valueType == 1) {
                        if (value->type != Type::Text) return error_at(vat, what + " must be text, not a number (convert with str())");
                        args.push_back(text_arg(pos, *value));
                        // A label written as text is known now: check it like a goto's.
                        if (slot == task_set_slot && p == task_set_label && value->kind == NodeKind::Text) {
                            label.push_back({sjis::to_utf8(value->sval), fileIndex_, line_->number, column_of(line_->text, vat)});
                        }
                    } else {
                        if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                        if (slot == wait_slot && op == 0 && negative_constant(*value)) {
                            return error_at(vat, "a wait cannot be negative");
                        }
                        args.push_back(number_arg(pos, *value, static_cast<std::uint8_t>(op)));
                    }
                    break;
            }
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    gotos_.insert(gotos_.end(), label.begin(), label.end());
    add(static_cast<std::uint8_t>(slot), std::move(args));
}

void Compiler::call_statement() {
    next();
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a subroutine name");
    auto it = subs_.find(std::string(name.text));
    if (it == subs_.end()) return error_at(name.offset, "unknown subroutine '" + std::string(name.text) + "'");
    const SubInfo& s = it->second;
    if (!expect("(")) return;
    std::vector<kbn::Arg> args;
    args.push_back(kbn::Arg{arg::Call::Label, 1, 0, kbn::expr_text(s.name), false, 0});
    unsigned counts[3] = {0, 0, 0};
    std::size_t given = 0;
    if (!accept(")")) {
        do {
            std::uint32_t at = peek().offset;
            NodePtr v = expression();
            if (failed_) return;
            if (given >= s.params.size()) return error_at(at, "'" + s.name + "' takes " + std::to_string(s.params.size()) + " parameter(s)");
            auto [type, pname] = s.params[given++];
            if ((type == Type::Text) != (v->type == Type::Text)) {
                return error_at(at, "parameter '" + pname + "' of '" + s.name + "' is " + type_name(type));
            }
            unsigned k = counts[static_cast<int>(type)]++;
            if (type == Type::Int) args.push_back(number_arg(static_cast<std::uint8_t>(1 + k), *v));
            else if (type == Type::Real) args.push_back(real_arg(static_cast<std::uint8_t>(17 + k), *v));
            else {
                // The call evaluates text parameters in integers.
                if (uses_real(*v)) return error_at(at, "text parameters are computed in integers: convert reals to text in a variable first");
                args.push_back(text_arg(static_cast<std::uint8_t>(33 + k), *v));
            }
        } while (accept(","));
        if (!expect(")")) return;
    }
    if (given != s.params.size()) {
        return error_at(name.offset, "'" + s.name + "' takes " + std::to_string(s.params.size()) + " parameter(s), not " + std::to_string(given));
    }
    std::vector<std::pair<NodePtr, Type>> targets;
    if (accept("->")) {
        do {
            const Token& t = next();
            if (t.kind != Tok::Ident) return error_at(t.offset, "expected a variable to receive a returned value");
            const VarInfo* v = t.text == "sys" ? system_value(t.offset) : lookup(t.text);
            if (v == nullptr) return failed_ ? void() : error_at(t.offset, "undeclared variable '" + std::string(t.text) + "'");
            if (v->isSystem && !system_id_writable(v->id)) return error_at(t.offset, "this system value is read-only");
            VarInfo copy = *v;
            std::size_t k = targets.size();
            if (k >= s.returns.size()) return error_at(t.offset, "'" + s.name + "' returns " + std::to_string(s.returns.size()) + " value(s)");
            if ((copy.type == Type::Text) != (s.returns[k] == Type::Text)) {
                return error_at(t.offset, std::string("returned value ") + std::to_string(k + 1) + " is " + type_name(s.returns[k]));
            }
            NodePtr target = variable_operand(copy, t.offset, false);
            if (failed_) return;
            targets.emplace_back(std::move(target), copy.type);
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    add(Slot::Call, std::move(args)).paramWord = kbn::param_word(counts[0], counts[1], counts[2]);
    unsigned rk[3] = {0, 0, 0};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Type rt = s.returns[i];
        std::uint32_t k = rk[static_cast<int>(rt)]++;
        std::uint16_t id = rt == Type::Int ? kSysReturnedInt : rt == Type::Real ? kSysReturnedReal : kSysReturnedText;
        NodePtr value = param_node(id, k, rt);
        emit_assign(*targets[i].first, targets[i].second, 0, *value);
    }
}

void Compiler::return_statement() {
    std::uint32_t at = next().offset;
    std::vector<kbn::Arg> args;
    unsigned counts[3] = {0, 0, 0};
    std::size_t n = 0;
    const std::vector<Type> none;
    const std::vector<Type>& expected = sub_ != nullptr ? sub_->returns : none;
    if (!at_end()) {
        do {
            std::uint32_t vat = peek().offset;
            NodePtr v = expression();
            if (failed_) return;
            if (n >= expected.size()) {
                return error_at(vat, sub_ == nullptr ? "'return' outside a subroutine returns no values"
                                                     : "'" + sub_->name + "' returns " + std::to_string(expected.size()) + " value(s)");
            }
            Type t = expected[n++];
            if ((t == Type::Text) != (v->type == Type::Text)) return error_at(vat, std::string("return value ") + std::to_string(n) + " must be " + type_name(t));
            unsigned k = counts[static_cast<int>(t)]++;
            if (t == Type::Int) args.push_back(number_arg(static_cast<std::uint8_t>(k), *v));
            else if (t == Type::Real) args.push_back(real_arg(static_cast<std::uint8_t>(16 + k), *v));
            else {
                if (uses_real(*v)) return error_at(vat, "returned texts are computed in integers: convert reals to text in a variable first");
                args.push_back(text_arg(static_cast<std::uint8_t>(32 + k), *v));
            }
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    if (n != expected.size()) return error_at(at, "'" + sub_->name + "' returns " + std::to_string(expected.size()) + " value(s)");
    if (sub_ != nullptr && (blockDepth_ > 0 || loopDepth_ > 0)) {
        // A return leaves the block and loop depths as they are; a jump to a label of depth 0
        // placed on the return first brings them back to those of the call.
        std::string name = "dazoz:return:" + std::to_string(fileIndex_) + ":" + std::to_string(here() + 1);
        add(Slot::Jump, {kbn::Arg{arg::Jump::Label, 1, 0, kbn::expr_text(name), false, 0}});
        result_.set.labels.push_back({name, here(), static_cast<std::uint16_t>(fileIndex_), 0, 0});
    }
    add(Slot::Return, std::move(args)).paramWord = kbn::param_word(counts[0], counts[1], counts[2]);
}

void Compiler::message_line(const Token& t) {
    std::string_view s = line_->text.substr(t.offset + 1);
    if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    std::uint32_t base = static_cast<std::uint32_t>(line_->text.size() - s.size());
    std::string literal;
    std::uint32_t literal_start = base;
    auto flush = [&]() -> bool {
        if (literal.empty()) return true;
        std::string sj, bad;
        std::size_t off = 0;
        if (!to_shift_jis(literal, sj, bad, off)) {
            // offsets in `literal` match the line except for the doubled braces; find the character again.
            std::size_t at = line_->text.find(bad, literal_start);
            error_at(static_cast<std::uint32_t>(at == std::string_view::npos ? literal_start : at),
                     "the character '" + bad + "' (" + codepoint_name(bad) + ") has no Shift-JIS form");
            return false;
        }
        add(Slot::TextAppend, {kbn::Arg{arg::TextAppend::Text, 0, 0, std::vector<std::uint8_t>(sj.begin(), sj.end()), false, 0}});
        literal.clear();
        return true;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if ((c == '{' || c == '}') && i + 1 < s.size() && s[i + 1] == c) {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (c == '}') return error_at(base + static_cast<std::uint32_t>(i), "'}' without '{' (write '}}' for the character)");
        if (c != '{') {
            if (literal.empty()) literal_start = base + static_cast<std::uint32_t>(i);
            literal.push_back(c);
            continue;
        }
        std::size_t close = s.find('}', i);
        if (close == std::string_view::npos) return error_at(base + static_cast<std::uint32_t>(i), "'{' without '}'");
        if (!flush()) return;
        // Lex the inner expression as a line of its own, with offsets of this line.
        Line inner{line_->text.substr(0, base + close), line_->number, {}};
        bool in_comment = false;
        const Line* outer = line_;
        std::size_t outer_pos = pos_;
        lex_line(inner, in_comment, base + i + 1);
        line_ = &inner;
        pos_ = 0;
        if (!failed_) {
            NodePtr v = expression();
            expect_end();
            if (!failed_) {
                kbn::Arg a{arg::TextAppendValue::Value, 1, 0, {}, false, 0};
                a.kind = v->type == Type::Text ? 3 : uses_real(*v) ? 2 : 1;
                check_integer_ops(*v, a.kind == 2);
                generate(*v, a.expr);
                if (!failed_) add(Slot::TextAppendValue, {std::move(a)});
            }
        }
        line_ = outer;
        pos_ = outer_pos;
        if (failed_) return;
        i = close;
    }
    if (!flush()) return;
    add(Slot::TextFlush, {target_arg(0, line_->number)});  // the line number: unnamed position
}

Result Compiler::run() {
    parsed_.resize(files_.size());
    for (std::size_t f = 0; f < files_.size(); ++f) tokenize(f, parsed_[f], files_[f].text);
    declare_pass();
    for (std::size_t f = 0; f < files_.size(); ++f) compile_file(f);
    for (const PendingGoto& g : gotos_) {
        if (labelsSeen_.count(g.label) == 0) {
            result_.diagnostics.push_back({files_[g.file].name, g.line, g.column, "unknown label '" + g.label + "'"});
        }
    }
    if (!files_.empty() && labelsSeen_.count("SYSTEM_START") == 0) {
        result_.diagnostics.push_back({files_[0].name, 1, 1, "no file defines the label 'SYSTEM_START' where the title starts"});
    }
    // System values: their definitions give the runtime their types and shapes.
    for (const SystemId& n : system_ids()) {
        kbn::Variable v;
        v.scope = 1;
        v.variableId = n.id;
        v.valueType = static_cast<std::uint8_t>(n.type);
        if (n.elements > 0) v.dimensions = {n.elements};
        if (n.type == SystemType::Text) v.textExpression = kbn::expr_text("");
        result_.set.variables.push_back(std::move(v));
    }
    std::stable_sort(result_.diagnostics.begin(), result_.diagnostics.end(), [&](const Diagnostic& a, const Diagnostic& b) {
        return std::tie(a.file, a.line, a.column) < std::tie(b.file, b.line, b.column);
    });
    result_.set.commands = catalogue_command_defs();
    result_.set.errors = error_table(options_.language);
    result_.set.libraryErrorTexts = library_error_texts(options_.language);
    result_.set.highestVariableId = std::max<std::uint32_t>(1000, nextId_ - 1);
    result_.set.key = options_.key;
    return std::move(result_);
}

}  // namespace

Result compile(const std::vector<SourceFile>& files, const Options& options) {
    Compiler c(files, options);
    return c.run();
}

}  // namespace kv::dazoz

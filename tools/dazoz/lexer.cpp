// Lexing: source lines into tokens.
#include "tools/dazoz/compiler_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/sjis.h"

namespace kv::dazoz::detail {

// Counts 1-based columns in characters rather than bytes: each byte before offset that is not a
// UTF-8 continuation byte (10xxxxxx) adds one. For "é=1", where é is C3 A9, offset 2 counts C3 and
// skips A9, which gives column 2. Offsets past the end stop at the line's size.
std::uint32_t column_of(std::string_view line, std::uint32_t offset) {
    std::uint32_t col = 1;
    for (std::uint32_t i = 0; i < offset && i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    }
    return col;
}

// Decodes only the first UTF-8 sequence, taking its length from the lead byte alone (below 0xE0
// two bytes, below 0xF0 three, otherwise four). For C3 A9 that gives cp 0x03, then (0x03<<6)|0x29
// = 0xE9, printed as "U+00E9". A sequence cut short stops at the end of ch.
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

namespace {

// Identifiers are ASCII only. A UTF-8 lead byte is neither an identifier start nor a listed
// punctuator, so lex_line rejects it in its last branch.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// The in_comment flag is shared across every line of the file, so a block comment opened on one
// line keeps skipping text on the following lines.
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

// Appends tokens with byte offsets, starting at start, and ends them with an End token at the
// line's byte length. A lexing error makes fail clear the tokens and return, so a failed line
// holds no tokens at all, not even End.
void Compiler::lex_line(Line& line, bool& in_comment, std::size_t start) {
    std::string_view s = line.text;
    std::size_t i = start;
    line_ = &line;
    failed_ = false;
    // error_at reports against line_, which is set just above, so line_ has to point at this line
    // before the first failure.
    auto fail = [&](std::size_t at, const std::string& message) {
        error_at(static_cast<std::uint32_t>(at), message);
        line.tokens.clear();
    };
    // A message line: ">" first on the line.
    if (start == 0) {
        // Only a lex from the line's start and outside a block comment can make a message line.
        // The rest of that line is not lexed.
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
        // A "//" comment ends the line's tokens; the End token still follows.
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
            // "0x" must be followed by at least one hex digit, and the value has to fit 64
            // unsigned bits, otherwise lexing fails.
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
                // A fraction needs a digit after the '.', so "1." lexes as Int 1 followed by Punct
                // ".".
                if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
                    real = true;
                    ++i;
                    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                }
                // 'e' starts an exponent only when a digit follows, after an optional sign. For
                // "1e", the 'e' is left in place and the check after a number fails on it.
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
                    // strtod needs a NUL-terminated string, hence the copy.
                    std::string tmp(s.substr(b, i - b));
                    t.rval = std::strtod(tmp.c_str(), nullptr);
                } else {
                    std::uint64_t v = 0;
                    auto r = std::from_chars(s.data() + b, s.data() + i, v, 10);
                    // Decimal integers above INT64_MAX fail, so "9223372036854775808" is an error
                    // and a decimal ival is never negative.
                    if (r.ec != std::errc{} || v > static_cast<std::uint64_t>(INT64_MAX)) {
                        return fail(b, "number too large");
                    }
                    t.kind = Tok::Int;
                    t.ival = static_cast<std::int64_t>(v);
                }
            }
            // Catches "12ab" and "0x1g": the digits stop early and an identifier character follows
            // at once.
            if (i < s.size() && ident_char(s[i])) return fail(i, "unexpected character after a number");
        } else if (c == '"') {
            std::string utf8;
            // Records the source offset of each converted byte, so that a Shift-JIS conversion
            // failure at UTF-8 byte off maps back to the character that caused it.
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
                // A backslash that is the line's last character is kept as a plain byte; the
                // literal is then unclosed and fails below.
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    i += 2;
                    // Apart from n, t and r, an accepted escape yields its own character, so \{
                    // stores '{'.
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
            // A text literal cannot span lines, because it has to close before the line ends.
            if (!closed) return fail(t.offset, "text literal is not closed with '\"'");
            std::string bad;
            std::size_t off = 0;
            if (!to_shift_jis(utf8, t.sval, bad, off)) {
                return fail(source_offset[off], unconvertible_message(bad));
            }
            // The 4095-byte limit counts Shift-JIS bytes after conversion, not source bytes.
            if (t.sval.size() > 4095) return fail(t.offset, "text literal longer than 4095 bytes");
            t.kind = Tok::Text;
        } else {
            // The two-character operators are tried first, so "<=" becomes one token rather than
            // "<" and "=". At the line's last character substr yields one byte and matches none of
            // them.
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
            // Advances by one or two bytes, whichever operator length matched.
            i += t.text.size();
        }
        line.tokens.push_back(std::move(t));
    }
    line.tokens.push_back(Token{Tok::End, {}, 0, 0.0, {}, static_cast<std::uint32_t>(s.size())});
}

}  // namespace kv::dazoz::detail

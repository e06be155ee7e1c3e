/*
 * Implements the utility script commands and the helpers they share. Each command decodes its
 * arguments and returns 0 when the argument it writes to was not given. It returns -1 on a failed
 * decoding, file read, evaluation or store. The file commands read a whole file through
 * read_text_file, which appends CR LF, then split it with scan_fields or at line ends. The math
 * command picks the first given option in a fixed order; arithmetic texts are parsed recursively
 * with wrapping integer math, and random numbers come from one process-wide MT19937.
 */
#include "script/utility_commands.h"

#include <array>
#include <cmath>
#include <random>
#include <string>

#include "archive/file_service.h"
#include "base/sjis.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/system_values.h"
#include "script/text_buffer.h"
#include "script/variables.h"
#include "core/engine_state.h"

namespace kv {

namespace {

constexpr std::size_t kClipboardLimit = 1024;
constexpr std::size_t kRegistryValueLimit = 1024;

std::mt19937 g_random;  // default seed until seed_random at start

// Game file names from scripts: ASCII lower case, "/" as "\".
std::string normalised_file_name(std::string_view name) {
    std::string s = sjis::lower_ascii(name);
    sjis::replace_single(s, '/', '\\');
    return s;
}

// Reads a game file (errors reported by the file service) and appends CR LF.
bool read_text_file(int position, std::string& out) {
    std::vector<std::uint8_t> data;
    if (!load_game_file_reporting(
            normalised_file_name(std::string_view(argument_text(position), argument_text_length(position))), data))
        return false;
    out.assign(data.begin(), data.end());
    // The appended CR LF gives the last line a terminator: scan_fields and cmd_file_read_lines
    // store a field or a line only at a line end, so without it the final one would be lost.
    out += "\r\n";
    return true;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Length of the line terminator at i (CR LF counts as one).
std::size_t terminator_length(std::string_view s, std::size_t i) {
    // A lone CR or LF counts as 1, so "\r\n" is one line end but "\n\r" is two.
    return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

std::uint32_t u32_length(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

// ---- arithmetic expressions ------------------------------------------------------

struct Arithmetic {
    std::string_view s;
    std::size_t pos = 0;

    void skip_blanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    }
    // The next token's first byte, or 0 at the end (a line feed or NUL ends the text).
    char peek() {
        skip_blanks();
        if (pos >= s.size() || s[pos] == '\n' || s[pos] == 0) return 0;
        return s[pos];
    }
    std::int64_t expression(int depth) {
        // Sums and differences run in unsigned arithmetic, so overflow wraps (INT64_MAX + 1 gives
        // INT64_MIN) instead of being undefined.
        auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
        char c = peek();
        bool negate = false;
        // A sign is read only at the start of an expression or a bracket. In "2*-3" the '-'
        // becomes a factor of 0, so the result is 0 and the "3" is left unread.
        if (c == '+' || c == '-') {
            negate = c == '-';
            ++pos;
        }
        std::int64_t v = term(depth);
        if (negate) v = static_cast<std::int64_t>(0 - u(v));
        for (c = peek(); c == '+' || c == '-'; c = peek()) {
            ++pos;
            const std::int64_t r = term(depth);
            v = static_cast<std::int64_t>(c == '+' ? u(v) + u(r) : u(v) - u(r));
        }
        return v;
    }
    std::int64_t term(int depth) {
        // Binds tighter than + and -, and operators of one level go left to right: "2+3*4" gives
        // 14, and "8/2/2" gives 2.
        std::int64_t v = factor(depth);
        for (char c = peek(); c == '*' || c == '/' || c == '%'; c = peek()) {
            ++pos;
            const std::int64_t r = factor(depth);
            if (c == '*') {
                v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) * static_cast<std::uint64_t>(r));
            } else if (r != 0) {
                if (r == -1) v = c == '/' ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : 0;
                else v = c == '/' ? v / r : v % r;
            }
        }
        return v;
    }
    std::int64_t factor(int depth) {
        const char c = peek();
        if (c >= '0' && c <= '9') {
            std::uint64_t v = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') v = v * 10 + static_cast<std::uint64_t>(s[pos++] - '0');
            return static_cast<std::int64_t>(v);
        }
        if (c == '(') {
            ++pos;
            if (depth >= kMaxExpressionDepth) {
                // Too deep: the bracket reads 0; skip to its partner so parsing goes on after it.
                int open = 1;
                // peek stops at a line feed or NUL, so a bracket that is never closed ends the
                // scan there.
                while (open > 0 && peek() != 0) {
                    if (s[pos] == '(') ++open;
                    else if (s[pos] == ')') --open;
                    ++pos;
                }
                return 0;
            }
            const std::int64_t v = expression(depth + 1);
            if (peek() == ')') ++pos;
            return v;
        }
        // The unknown byte is consumed so the callers' loops make progress; it counts as 0.
        if (c != 0) ++pos;  // anything else is a factor of 0
        return 0;
    }
};

// Entry i is byte i pushed through eight shift steps with the reflected polynomial, computed at
// compile time.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

// x or y of MATH_FUNCTION as a real, with the entry point of its evaluator kind.
bool real_argument(int position, double& out) {
    out = 0.0;
    // An absent argument reads 0.0 and counts as success. When the evaluator clears ok for the
    // argument's kind, the value stands without a success check. Otherwise a failed evaluation
    // returns false, and the command returns -1.
    if (!argument_given(position)) return true;
    std::uint32_t length = 0;
    const std::uint8_t* code = argument_raw(position, length);
    bool ok = true;
    out = evaluate_real_kind(argument_kind(position), code, length, ok, argument_place(position));
    return !ok || evaluation_succeeded();
}

bool integer_argument(int position, std::int64_t& out) {
    out = 0;
    if (!argument_given(position)) return true;
    std::uint32_t length = 0;
    const std::uint8_t* code = argument_raw(position, length);
    bool ok = true;
    out = evaluate_integer_kind(argument_kind(position), code, length, ok, argument_place(position));
    return !ok || evaluation_succeeded();
}

}  // namespace

void seed_random(std::uint32_t seed) { g_random.seed(seed); }
std::uint32_t next_random() { return static_cast<std::uint32_t>(g_random()); }

std::int64_t random_between(std::int64_t x, std::int64_t y) {
    // The swap makes argument order irrelevant. Example: (5, 2) becomes (2, 5) with range 4, and a
    // draw of 10 gives offset 2 and result 4. For (INT64_MIN, INT64_MAX) the range 2^64 wraps to
    // 0.
    if (x > y) std::swap(x, y);
    const std::uint64_t range = static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x) + 1;
    const std::uint64_t r = next_random();
    const std::uint64_t offset = range == 0 ? r : r % range;  // range 0: every 64-bit value
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + offset);
}

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) c = kCrcTable[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::int64_t evaluate_arithmetic(std::string_view text) {
    Arithmetic a{text};
    return a.expression(0);
}

std::vector<std::string_view> scan_fields(std::string_view s, std::int64_t& count) {
    std::vector<std::string_view> values;
    count = 0;
    // dq and sq track open double and single quotes: a comma inside either does not split, and the
    // quote characters stay in the field. lineEmpty stays true until a comma or a content byte
    // appears. commaSeen records whether the line holds a comma.
    bool dq = false, sq = false, lineEmpty = true, contentStarted = false, commaSeen = false;
    std::size_t fieldStart = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == ',' && !dq && !sq) {
            values.push_back(s.substr(fieldStart, i - fieldStart));
            ++count;
            ++i;
            fieldStart = i;
            lineEmpty = false;
            commaSeen = true;
        } else if (is_line_end(c)) {
            // A line with commas stores its last field, an empty line stores one empty value, and
            // a line without commas stores nothing but is still counted. Example: "a,b\r\n" plus
            // the appended CR LF gives values a, b and an empty one, with count 2.
            if (commaSeen) values.push_back(s.substr(fieldStart, i - fieldStart));
            else if (lineEmpty) values.emplace_back();
            if (!lineEmpty) ++count;
            i += terminator_length(s, i);
            dq = false;
            fieldStart = i;
            lineEmpty = true;
            contentStarted = false;
            commaSeen = false;
        } else if (c == '"') {
            dq = !dq;
            ++i;
        } else if (c == '\'') {
            sq = !sq;
            ++i;
        } else if ((c == ' ' || c == '\t') && !contentStarted) {
            ++i;
            fieldStart = i;
        } else {
            // A lead byte takes its trail with it, so the trail is never examined as a comma, a
            // quote or a line end.
            i += sjis::is_lead(c) && i + 1 < s.size() ? 2 : 1;
            contentStarted = true;
            lineEmpty = false;
        }
    }
    return values;
}

int cmd_clipboard_set() {
    namespace pos = arg::ClipboardSet;
    if (decode_arguments(Slot::ClipboardSet) != 0) return -1;
    if (!argument_given(pos::Request) || !argument_given(pos::Text)) return 0;
    // A clipboard that cannot be opened leaves things as they are.
    engine().os->clipboard->set_text(
        sjis::to_utf8(std::string_view(argument_text(pos::Text), argument_text_length(pos::Text))));
    return 0;
}

int cmd_clipboard_get() {
    namespace pos = arg::ClipboardGet;
    if (decode_arguments(Slot::ClipboardGet) != 0) return -1;
    if (!argument_given(pos::Request) || !argument_given(pos::Result)) return 0;
    std::optional<std::string> utf8 = engine().os->clipboard->get_text();
    if (!utf8) return -1;  // no text on the clipboard: yield, the destination stays
    const std::string sj = sjis::from_utf8(*utf8);
    // The 1024-byte limit applies to the Shift-JIS bytes after conversion; single bytes below 32,
    // line ends included, are dropped.
    const std::size_t n = std::min(sj.size(), kClipboardLimit);
    std::string out;
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<std::uint8_t>(sj[i]);
        if (sjis::is_lead(c)) {
            if (i + 1 < n) out.append(sj, i, 2);  // a lead byte whose trail is cut off is dropped
            i += 2;
        } else {
            if (c >= 32) out += static_cast<char>(c);
            ++i;
        }
    }
    const VariableTarget d = argument_target(pos::Result);
    return store_result_text(d.id, d.element, out.data(), u32_length(out.size())) ? 0 : -1;
}

int cmd_file_read_fields() {
    namespace pos = arg::FileReadFields;
    if (decode_arguments(Slot::FileReadFields) != 0) return -1;
    if (!argument_given(pos::Array)) return 0;
    std::string data;
    if (!read_text_file(pos::File, data)) return -1;
    std::int64_t count = 0;
    const std::vector<std::string_view> values = scan_fields(data, count);
    const VariableTarget d = argument_target(pos::Array);
    const VariableRecord* r = find_variable(d.id);
    // If the variable is not found it counts as having no elements, so nothing is stored and the
    // command still returns 0; values beyond the element count are dropped.
    const std::int64_t elements = r != nullptr ? r->elementCount : 0;
    for (std::size_t e = 0; e < values.size() && static_cast<std::int64_t>(e) < elements; ++e) {
        if (!store_result_text(d.id, static_cast<std::int64_t>(e), values[e].data(), u32_length(values[e].size())))
            return -1;
    }
    return 0;
}

int cmd_file_field_count() {
    namespace pos = arg::FileFieldCount;
    if (decode_arguments(Slot::FileFieldCount) != 0) return -1;
    if (!argument_given(pos::Result)) return 0;
    std::string data;
    if (!read_text_file(pos::File, data)) return -1;
    std::int64_t count = 0;
    scan_fields(data, count);
    const VariableTarget d = argument_target(pos::Result);
    return store_result_number(d.id, d.element, count) ? 0 : -1;
}

int cmd_file_read_lines() {
    namespace pos = arg::FileReadLines;
    if (decode_arguments(Slot::FileReadLines) != 0) return -1;
    if (argument_given(pos::ResetText) && argument_int(pos::ResetText) == 1) {
        text_buffer().resetPending = true;
        reset_text_buffer();
    }
    if (!argument_given(pos::Array)) return 0;
    std::string data;
    if (!read_text_file(pos::File, data)) return -1;
    const VariableTarget d = argument_target(pos::Array);
    const VariableRecord* r = find_variable(d.id);
    if (r == nullptr) {
        reportScriptErrorf(kErrorNoSuchVariable, 1, {d.id});
        return -1;
    }
    // Only the first dimension limits the number of lines stored; a variable without dimensions
    // uses its element count.
    const std::int64_t size = r->dimensionCount > 0 ? r->dimensions[0] : r->elementCount;
    std::int64_t e = 0;
    std::string line;
    // A line is stored only when its terminator is reached, and storing stops once e reaches size,
    // which drops any later lines.
    for (std::size_t start = 0, i = 0; i < data.size() && e < size;) {
        if (!is_line_end(data[i])) {
            ++i;
            continue;
        }
        // Lines are stored whole, however long, each with one CR after it.
        line.assign(data, start, i - start);
        line += '\r';
        if (!store_result_text(d.id, e++, line.data(), u32_length(line.size()))) return -1;
        i += terminator_length(data, i);
        start = i;
    }
    // Up to two empty texts follow the lines, when there is room. Example: "a\r\n" read into 5
    // elements gives "a\r", then "\r" from the appended line end, then two empties; element 4 is
    // left untouched.
    for (int k = 0; k < 2 && e < size; ++k)
        if (!store_result_text(d.id, e++, "", 0)) return -1;
    return 0;
}

int cmd_registry_read() {
    namespace pos = arg::RegistryRead;
    if (decode_arguments(Slot::RegistryRead) != 0) return -1;
    if (!argument_given(pos::Result)) return 0;
    static constexpr std::string_view kRoots[] = {
        "HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\",    "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
        "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
    };
    std::string path(argument_text(pos::Key), argument_text_length(pos::Key));
    sjis::replace_single(path, '/', '\\');
    std::string_view root;
    // None of the roots is a prefix of another, so at most one matches. A path under no listed
    // root leaves the result untouched and returns 0.
    for (std::string_view r : kRoots)
        if (path.starts_with(r)) root = r;
    if (root.empty()) return 0;
    const std::string key = path.substr(root.size());
    // The root is matched together with its backslash, which is dropped before the lookup:
    // "HKEY_CURRENT_USER\Game\Opt" gives root HKEY_CURRENT_USER and key "Game\Opt".
    root.remove_suffix(1);
    const std::string_view name = argument_given(pos::Name)
                                      ? std::string_view(argument_text(pos::Name), argument_text_length(pos::Name))
                                      : std::string_view();
    std::optional<std::string> value = engine().os->store->get(root, key, name);
    // A value longer than the read buffer fails like a missing one.
    if (value && value->size() > kRegistryValueLimit) value.reset();
    const VariableTarget d = argument_target(pos::Result);
    // A missing value zeroes the result. A found value is stored only into a text result; results
    // of any other type are left as they are.
    if (!value) return store_result_zero(d.id, d.element) ? 0 : -1;
    if (result_type(d.id, d.element) != kTypeText) return 0;
    // The stored text ends at the first NUL inside the value.
    const std::size_t n = std::min(value->size(), std::char_traits<char>::length(value->c_str()));
    return store_result_text(d.id, d.element, value->data(), u32_length(n)) ? 0 : -1;
}

int cmd_math_function() {
    namespace pos = arg::MathFunction;
    if (decode_arguments(Slot::MathFunction) != 0) return -1;
    if (!argument_given(pos::Result)) return 0;
    const VariableTarget d = argument_target(pos::Result);
    static constexpr int kRealOptions[] = {pos::Sin,  pos::Cos,  pos::Tan,   pos::Asin,  pos::Acos,  pos::Sinh,
                                           pos::Cosh, pos::Tanh, pos::Atan,  pos::Atan2, pos::Value, pos::Abs,
                                           pos::Exp,  pos::Ln,   pos::Log10, pos::Pow};
    int option = 0;
    // The first given option in this list wins: with both Sin and Cos given, only Sin is computed.
    for (int o : kRealOptions) {
        if (argument_given(o)) {
            option = o;
            break;
        }
    }
    if (option == pos::Abs && (argument_kind(pos::X) == 1 || argument_kind(pos::X) == 3)) {
        // An integer x keeps an integer result (exact beyond 2^53).
        std::int64_t x = 0;
        if (!integer_argument(pos::X, x)) return -1;
        // Negating INT64_MIN overflows, so its absolute value is clamped to INT64_MAX.
        const std::int64_t v = x == INT64_MIN ? INT64_MAX : (x < 0 ? -x : x);
        return store_result_number(d.id, d.element, v) ? 0 : -1;
    }
    if (option != 0) {
        double x = 0.0, y = 0.0;
        // Both x and y are evaluated for every real option, so a failing y fails even a
        // one-argument function; an absent argument reads 0.0.
        if (!real_argument(pos::X, x) || !real_argument(pos::Y, y)) return -1;
        double v = 0.0;
        switch (option) {
            case pos::Sin: v = std::sin(x); break;
            case pos::Cos: v = std::cos(x); break;
            case pos::Tan: v = std::tan(x); break;
            case pos::Asin: v = std::asin(x); break;
            case pos::Acos: v = std::acos(x); break;
            case pos::Sinh: v = std::sinh(x); break;
            case pos::Cosh: v = std::cosh(x); break;
            case pos::Tanh: v = std::tanh(x); break;
            case pos::Atan: v = std::atan(x); break;
            // x is passed first, which std::atan2 takes as the y-coordinate.
            case pos::Atan2: v = std::atan2(x, y); break;
            case pos::Value: v = x; break;
            case pos::Abs: v = std::fabs(x); break;
            case pos::Exp: v = std::exp(x); break;
            case pos::Ln: v = std::log(x); break;
            case pos::Log10: v = std::log10(x); break;
            default: v = std::pow(x, y); break;
        }
        return store_result_real(d.id, d.element, v) ? 0 : -1;
    }
    if (argument_given(pos::Random)) {
        std::int64_t x = 0, y = 0;
        if (!integer_argument(pos::X, x) || !integer_argument(pos::Y, y)) return -1;
        return store_result_number(d.id, d.element, random_between(x, y)) ? 0 : -1;
    }
    // After the real options, Random, Crc32 and Calculate are checked in that order; with none of
    // them given, nothing is stored.
    const std::string_view text(argument_text(pos::Text), argument_text_length(pos::Text));
    if (argument_given(pos::Crc32)) return store_result_number(d.id, d.element, crc32_of(text)) ? 0 : -1;
    // Evaluation stops at the first line feed, so only the first line of the text counts.
    if (argument_given(pos::Calculate)) return store_result_number(d.id, d.element, evaluate_arithmetic(text)) ? 0 : -1;
    return 0;
}

}  // namespace kv

// The variable commands. Argument tables (what the command file declares for
// each position; value type 0 integer, 1 text, 2 raw; check code in brackets
// when not 0) are listed in docs/commands.md:
//
//   DECLARE_INT 50, DECLARE_REAL 25, DECLARE_TEXT 92, ASSIGN 53
//     read their first two argument records directly (no decoding):
//     record 1 the target, record 2 the value. Positions 0 and 1, raw.
//   VARIABLE_INFO 103
//     0 source, 1 result (integer: they name elements); 2-16 option flags;
//     17 integer value, 18 real value (raw), 19 text value, 20 start, 21 end.
//   VAR_UTILITY 102
//     0 source, 1 result; 2 remove, 3 substring, 4 start [1], 5 count [1],
//     6 convert, 7 upper ASCII, 8 upper, 9 lower ASCII, 10 lower,
//     11 full width, 12 half width, 13 resize (with its operator),
//     14 insert at [1], 15 delete at [1], 16 reset, 17-28 reset selectors.
//
// Writes to an element that lies outside its variable are ignored. Results
// for system values (ids below 1000) go through system_assign.
#include "script/variable_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/sjis.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/script_set.h"
#include "script/system_values.h"
#include "script/tasks.h"
#include "script/variables.h"

namespace kv {

namespace {

constexpr ErrorCode kErrorLikeTypes = 108200;
constexpr ErrorCode kErrorNotText = 108220;
constexpr ErrorCode kErrorEmptyText = 101450;
constexpr ErrorCode kErrorSubstringStart = 120010;
constexpr ErrorCode kErrorSubstringCount = 120020;
constexpr ErrorCode kErrorRemoveStart = 120110;
constexpr ErrorCode kErrorRemoveCount = 120120;

constexpr std::uint32_t kMaxEvaluatedText = kEvalTextSize - 1;

// ---- Shift-JIS tables ----------------------------------------------------------

// Full-width forms of the single-byte characters 0x20-0x7E, read as JIS X 0201
// Roman: 0x5C is the yen sign (to 0x818F) and 0x7E the overline (to 0x8150).
// The quotes map to the closing quotes 0x8168 and 0x8166, the only ones JIS X
// 0208 has.
constexpr std::uint16_t kAsciiFull[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B,
    0x8143, 0x817C, 0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262,
    0x8263, 0x8264, 0x8265, 0x8266, 0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277, 0x8278, 0x8279, 0x816D,
    0x818F, 0x816E, 0x814F, 0x8151, 0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293,
    0x8294, 0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,
};

// Full-width forms of the half-width katakana and punctuation 0xA1-0xDF, one
// character each: a separate voiced mark stays a separate mark (0x814A / 0x814B).
constexpr std::uint16_t kKanaFull[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

// The single byte whose full-width form is code, or 0 when there is none.
std::uint8_t half_width_of(std::uint16_t code) {
    for (std::size_t k = 0; k < std::size(kAsciiFull); ++k)
        if (kAsciiFull[k] == code) return static_cast<std::uint8_t>(0x20 + k);
    for (std::size_t k = 0; k < std::size(kKanaFull); ++k)
        if (kKanaFull[k] == code) return static_cast<std::uint8_t>(0xA1 + k);
    return 0;
}

// Double-byte letters with case: full-width Latin (0x8260-0x8279 / 0x8281-0x829A),
// Greek (0x839F-0x83B6 / 0x83BF-0x83D6) and Cyrillic (0x8440-0x8460 /
// 0x8470-0x8491, where the lower-case run skips 0x847F, which is no trail byte).
std::uint16_t upper_double(std::uint16_t c) {
    if (c >= 0x8281 && c <= 0x829A) return static_cast<std::uint16_t>(c - 0x21);
    if (c >= 0x83BF && c <= 0x83D6) return static_cast<std::uint16_t>(c - 0x20);
    if (c >= 0x8470 && c <= 0x847E) return static_cast<std::uint16_t>(0x8440 + (c - 0x8470));
    if (c >= 0x8480 && c <= 0x8491) return static_cast<std::uint16_t>(0x8440 + (c - 0x8471));
    return c;
}

std::uint16_t lower_double(std::uint16_t c) {
    if (c >= 0x8260 && c <= 0x8279) return static_cast<std::uint16_t>(c + 0x21);
    if (c >= 0x839F && c <= 0x83B6) return static_cast<std::uint16_t>(c + 0x20);
    if (c >= 0x8440 && c <= 0x8460) {
        int k = c - 0x8440;
        return static_cast<std::uint16_t>(k < 15 ? 0x8470 + k : 0x8471 + k);
    }
    return c;
}

// Bytes of the character that starts at s[i]: 2 for a lead byte with its trail, else 1.
std::size_t char_size(std::string_view s, std::size_t i) {
    return sjis::is_lead(s[i]) && i + 1 < s.size() ? 2 : 1;
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

void append_double(std::string& out, std::uint16_t code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

// Maps every character of s: single bytes through one_byte, double-byte
// characters (as lead * 256 + trail) through two_bytes; each returns the
// replacement as a code below 0x100 for one byte or above for two.
template <typename One, typename Two>
std::string map_chars(std::string_view s, One one_byte, Two two_bytes) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_size(s, i);
        std::uint16_t code = n == 2 ? static_cast<std::uint16_t>(byte_at(s, i) << 8 | byte_at(s, i + 1))
                                    : byte_at(s, i);
        std::uint16_t mapped = n == 2 ? two_bytes(code) : one_byte(code);
        if (mapped > 0xFF) append_double(out, mapped);
        else out += static_cast<char>(mapped);
        i += n;
    }
    return out;
}

// ---- instruction records and targets ------------------------------------------

ScriptTask& current_task() { return *interpreter().current; }

const ArgRecord* record(int j) {
    const ScriptTask& t = current_task();
    std::uint32_t k = interpreter().currentInstruction;
    if (static_cast<std::uint32_t>(j) >= t.body->argCounts[k]) return nullptr;
    return &t.body->records[t.body->firstArg[k] + static_cast<std::uint32_t>(j)];
}

const std::uint8_t* code_of(const ArgRecord& r) { return current_task().body->pool.data() + r.offset; }
CodePlace place_of(const ArgRecord& r) { return {current_task().body->codeBody, r.offset}; }

int damaged_instruction() {
    reportScriptErrorf(kErrorDamagedScriptFile, 1, {script_file_name(current_task().scriptNumber)});
    return -1;
}

// A target must start with a variable operand; anything else would leave the
// evaluator's last variable at whatever an earlier evaluation named.
bool names_variable(const ArgRecord& r) {
    if (r.length < 3) return false;
    std::uint8_t op = code_of(r)[0];
    return op == 'H' || op == 'V' || op == 'v';
}

int malformed_target() {
    reportScriptError(kErrorExpressionMalformed, 1);
    return -1;
}

int fail(ErrorCode code) {
    reportScriptError(code, 1);
    return -1;
}

int no_such_variable(std::uint32_t id) {
    reportScriptErrorf(kErrorNoSuchVariable, 1, {id});
    return -1;
}

// An output or source argument written through an indirection id names the
// referenced element; references to system values stay with the indirection id.
VariableTarget resolved(VariableTarget t) {
    if (!is_indirection_id(t.id)) return t;
    auto ref = static_cast<std::uint64_t>(t.element);
    auto id = static_cast<std::uint32_t>(ref >> 32);
    if (id < kFirstOrdinaryVariable) return t;
    return VariableTarget{id, static_cast<std::int64_t>(ref & 0xFFFFFFFFu), t.lvalue};
}


bool put_number(const VariableTarget& d, std::int64_t v) {
    if (d.id < kFirstOrdinaryVariable) {
        SystemAssignValue s;
        s.integer = v;
        s.real = static_cast<double>(v);
        return system_assign(d.id, d.element, 0, s);
    }
    return store_number(d.id, d.element, v);
}

bool put_real(const VariableTarget& d, double v) {
    if (d.id < kFirstOrdinaryVariable) {
        SystemAssignValue s;
        s.integer = real_to_integer(v);
        s.real = v;
        return system_assign(d.id, d.element, 0, s);
    }
    return store_real(d.id, d.element, v);
}

bool put_text(const VariableTarget& d, const std::string& text) {
    if (d.id < kFirstOrdinaryVariable) {
        SystemAssignValue s;
        s.text = text.c_str();
        return system_assign(d.id, d.element, 0, s);
    }
    return store_text_bytes(d.id, d.element, text.data(), static_cast<std::uint32_t>(text.size()));
}

std::int64_t integer_at(std::uint32_t id, const VariableRecord& r, std::int64_t e) {
    if (id < kFirstOrdinaryVariable) return system_integer(id, e);
    return element_in_range(r, e) && r.integers ? r.integers[static_cast<std::size_t>(e)] : 0;
}

double real_at(std::uint32_t id, const VariableRecord& r, std::int64_t e) {
    if (id < kFirstOrdinaryVariable) return system_real(id, e);
    return element_in_range(r, e) && r.reals ? r.reals[static_cast<std::size_t>(e)] : 0.0;
}

std::string_view text_at(std::uint32_t id, std::int64_t e) { return text_element(id, e); }

// ---- arithmetic of the assignment operators -------------------------------------

std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Operators 0-8 on an integer element; false when the element stays as it is
// (division or remainder by 0, an unknown operator).
bool integer_operator(std::uint8_t op, std::int64_t& cur, std::int64_t v) {
    switch (op) {
        case 0: cur = v; return true;
        case 1: cur = static_cast<std::int64_t>(u64(cur) + u64(v)); return true;
        case 2: cur = static_cast<std::int64_t>(u64(cur) - u64(v)); return true;
        case 3: cur = static_cast<std::int64_t>(u64(cur) * u64(v)); return true;
        case 4:
            if (v == 0) return false;
            cur = v == -1 ? static_cast<std::int64_t>(0 - u64(cur)) : cur / v;
            return true;
        case 5:
            if (v == 0) return false;
            cur = v == -1 ? 0 : cur % v;
            return true;
        case 6: cur &= v; return true;
        case 7: cur |= v; return true;
        case 8: cur ^= v; return true;
        default: return false;
    }
}

bool real_operator(std::uint8_t op, double& cur, double v) {
    switch (op) {
        case 0: cur = v; return true;
        case 1: cur += v; return true;
        case 2: cur -= v; return true;
        case 3: cur *= v; return true;
        case 4:
            if (v == 0.0) return false;
            cur /= v;
            return true;
        case 5:
        case 6:
        case 7:
        case 8: {
            // On the values truncated to integers. A divisor that truncates to
            // 0 (0.5, say) is skipped like 0.0 itself.
            std::int64_t a = real_to_integer(cur);
            std::int64_t b = real_to_integer(v);
            if (op == 5 && b == 0) return false;
            if (!integer_operator(op, a, b)) return false;
            cur = static_cast<double>(a);
            return true;
        }
        default: return false;
    }
}

// ---- value evaluation of a record -------------------------------------------------

// A kind without an entry point gives 0, 0.0 or the empty text without evaluating.
bool value_integer(const ArgRecord* r, std::int64_t& out) {
    out = 0;
    if (r == nullptr) return true;
    bool ok = true;
    out = evaluate_integer_kind(r->kind, code_of(*r), r->length, ok, place_of(*r));
    return !ok || evaluation_succeeded();
}

bool value_real(const ArgRecord* r, double& out) {
    out = 0.0;
    if (r == nullptr) return true;
    bool ok = true;
    out = evaluate_real_kind(r->kind, code_of(*r), r->length, ok, place_of(*r));
    return !ok || evaluation_succeeded();
}

char g_text[kEvalTextSize];

bool value_text(const ArgRecord* r, std::uint32_t& length) {
    length = 0;
    g_text[0] = 0;
    if (r == nullptr) return true;
    bool ok = true;
    length = evaluate_text_kind(r->kind, g_text, code_of(*r), r->length, ok, place_of(*r));
    return !ok || evaluation_succeeded();
}

// ---- declarations -----------------------------------------------------------------

// The three declarations share their argument positions.
static_assert(arg::DeclareInt::Target == arg::DeclareReal::Target &&
              arg::DeclareInt::Target == arg::DeclareText::Target &&
              arg::DeclareInt::Value == arg::DeclareReal::Value && arg::DeclareInt::Value == arg::DeclareText::Value);

int declare(VariableType type) {
    const ArgRecord* target = record(arg::DeclareInt::Target);
    const ArgRecord* value = record(arg::DeclareInt::Value);
    if (target == nullptr) return damaged_instruction();
    if (!names_variable(*target)) return malformed_target();
    set_address_mode(true);
    evaluate_integer(code_of(*target), target->length, place_of(*target));
    set_address_mode(false);
    if (!evaluation_succeeded()) return -1;
    const std::uint32_t id = last_variable_id();
    const std::uint32_t count = index_count();
    if (count > static_cast<std::uint32_t>(kMaxDimensions)) {
        reportScriptErrorf(kErrorTooManyDimensions, 1, {count, kMaxDimensions});
        return -1;
    }
    std::uint32_t dims[kMaxDimensions]{};
    for (std::uint32_t j = 0; j < count; ++j) dims[j] = static_cast<std::uint32_t>(u64(index_list()[j]));
    VariableRecord* r = variable_record(id);
    if (r == nullptr) return no_such_variable(id);

    // The value is evaluated before the shape changes, so that it may read the
    // variable as it was.
    std::int64_t iv = 0;
    double rv = 0.0;
    std::uint32_t length = 0;
    bool ok = type == kTypeInteger ? value_integer(value, iv)
              : type == kTypeReal  ? value_real(value, rv)
                                   : value_text(value, length);
    if (!ok) return -1;

    // A failed fill keeps the old storage; the old shape goes back with it.
    const std::uint8_t old_count = r->dimensionCount;
    std::uint32_t old_dims[kMaxDimensions];
    std::copy(std::begin(r->dimensions), std::end(r->dimensions), old_dims);
    r->dimensionCount = static_cast<std::uint8_t>(count);
    std::copy(std::begin(dims), std::end(dims), r->dimensions);
    bool filled = type == kTypeInteger ? fill_integer(id, iv)
                  : type == kTypeReal  ? fill_real(id, rv)
                                       : fill_text(id, g_text, length);
    if (filled) return 0;
    r->dimensionCount = old_count;
    std::copy(std::begin(old_dims), std::end(old_dims), r->dimensions);
    return -1;
}

// ---- assignment ---------------------------------------------------------------------

int assign_system(std::uint32_t id, std::int64_t element, bool whole, std::uint8_t op, const ArgRecord* value) {
    if (whole) {
        reportScriptErrorf(kErrorReadOnlySystemValue, 1, {id});
        return -1;
    }
    const VariableRecord* r = find_variable(id);
    const std::uint8_t type = r != nullptr ? r->type : std::uint8_t{kTypeNone};
    SystemAssignValue s;
    if (type == kTypeText) {
        std::uint32_t length = 0;
        if (!value_text(value, length)) return -1;
        s.text = g_text;
    } else if (type == kTypeReal) {
        if (!value_real(value, s.real)) return -1;
        s.integer = real_to_integer(s.real);
    } else {
        if (!value_integer(value, s.integer)) return -1;
        s.real = static_cast<double>(s.integer);
    }
    return system_assign(id, element, op, s) ? 0 : -1;
}

int assign_whole(std::uint32_t id, const ArgRecord* value) {
    const VariableRecord* r = find_variable(id);
    switch (r->type) {
        case kTypeInteger: {
            std::int64_t v = 0;
            if (!value_integer(value, v)) return -1;
            return fill_integer(id, v) ? 0 : -1;
        }
        case kTypeReal: {
            double v = 0.0;
            if (!value_real(value, v)) return -1;
            return fill_real(id, v) ? 0 : -1;
        }
        case kTypeText: {
            std::uint32_t length = 0;
            if (!value_text(value, length)) return -1;
            return fill_text(id, g_text, length) ? 0 : -1;
        }
        default:
            return fail(kErrorWrongValueType);
    }
}

}  // namespace

bool apply_integer_operator(std::uint8_t op, std::int64_t& current, std::int64_t value) {
    return integer_operator(op, current, value);
}
bool apply_real_operator(std::uint8_t op, double& current, double value) { return real_operator(op, current, value); }

// ---- text conversions ---------------------------------------------------------------

std::string sjis_to_full_width(std::string_view s) {
    return map_chars(
        s,
        [](std::uint16_t c) -> std::uint16_t {
            if (c >= 0x20 && c <= 0x7E) return kAsciiFull[c - 0x20];
            if (c >= 0xA1 && c <= 0xDF) return kKanaFull[c - 0xA1];
            return c;
        },
        [](std::uint16_t c) { return c; });
}

std::string sjis_to_half_width(std::string_view s) {
    return map_chars(
        s, [](std::uint16_t c) { return c; },
        [](std::uint16_t c) -> std::uint16_t {
            std::uint8_t b = half_width_of(c);
            return b != 0 ? b : c;
        });
}

std::string sjis_upper(std::string_view s, bool double_byte_too) {
    return map_chars(
        s, [](std::uint16_t c) -> std::uint16_t { return c >= 'a' && c <= 'z' ? static_cast<std::uint16_t>(c - 32) : c; },
        [double_byte_too](std::uint16_t c) { return double_byte_too ? upper_double(c) : c; });
}

std::string sjis_lower(std::string_view s, bool double_byte_too) {
    return map_chars(
        s, [](std::uint16_t c) -> std::uint16_t { return c >= 'A' && c <= 'Z' ? static_cast<std::uint16_t>(c + 32) : c; },
        [double_byte_too](std::uint16_t c) { return double_byte_too ? lower_double(c) : c; });
}

std::int64_t sjis_length(std::string_view s) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += char_size(s, i)) ++n;
    return n;
}

// ---- commands --------------------------------------------------------------------------

int cmd_declare_integer() { return declare(kTypeInteger); }
int cmd_declare_real() { return declare(kTypeReal); }
int cmd_declare_text() { return declare(kTypeText); }

int cmd_assign() {
    const ArgRecord* target = record(arg::Assign::Target);
    const ArgRecord* value = record(arg::Assign::Value);
    if (target == nullptr || value == nullptr) return damaged_instruction();
    if (!names_variable(*target)) return malformed_target();
    bool ok = true;
    evaluate_integer_kind(target->kind, code_of(*target), target->length, ok, place_of(*target));
    if (!ok) evaluate_integer(code_of(*target), target->length, place_of(*target));  // a kind without an entry point
    if (!evaluation_succeeded()) return -1;
    const std::uint32_t id = last_variable_id();
    const std::int64_t element = last_element_index();
    const bool whole = lvalue_flag();
    const std::uint8_t op = target->op;

    if (id < kFirstOrdinaryVariable) return assign_system(id, element, whole, op, value);
    const VariableRecord* r = find_variable(id);
    if (r == nullptr) return no_such_variable(id);
    if (whole) return assign_whole(id, value);

    switch (r->type) {
        case kTypeInteger: {
            std::int64_t v = 0;
            if (!value_integer(value, v)) return -1;
            if (!element_in_range(*r, element)) return 0;
            integer_operator(op, r->integers[static_cast<std::size_t>(element)], v);
            return 0;
        }
        case kTypeReal: {
            double v = 0.0;
            if (!value_real(value, v)) return -1;
            if (!element_in_range(*r, element)) return 0;
            real_operator(op, r->reals[static_cast<std::size_t>(element)], v);
            return 0;
        }
        case kTypeText: {
            if (op > 1) return fail(kErrorWrongValueType);
            std::uint32_t length = 0;
            if (!value_text(value, length)) return -1;
            if (!element_in_range(*r, element)) return 0;
            if (op == 0) return store_text_bytes(id, element, g_text, length) ? 0 : -1;
            // Append: the joined text must still fit an evaluator text.
            static char joined[kEvalTextSize];
            const char* cur = text_element(id, element);
            std::size_t have = strnlen(cur, kEvalTextSize);
            if (have + length > kMaxEvaluatedText) return 0;
            std::memcpy(joined, cur, have);
            std::memcpy(joined + have, g_text, length);
            return store_text_bytes(id, element, joined, static_cast<std::uint32_t>(have + length)) ? 0 : -1;
        }
        default:
            return fail(kErrorWrongValueType);
    }
}

int cmd_variable_info() {
    namespace pos = arg::VariableInfo;
    if (decode_arguments(Slot::VariableInfo) != 0) return -1;
    const VariableTarget src = resolved(argument_target(pos::Source));
    const VariableTarget dst = resolved(argument_target(pos::Dest));
    const bool has_dst = argument_given(pos::Dest);
    const VariableRecord* r = find_variable(src.id);
    if (r == nullptr) return no_such_variable(src.id);
    auto answer = [&](std::int64_t v) { return !has_dst || put_number(dst, v) ? 0 : -1; };

    if (argument_given(pos::Type)) return answer(r->type);
    if (argument_given(pos::CharWidth)) {
        std::string_view t = text_at(src.id, src.element);
        if (t.empty()) return fail(kErrorEmptyText);
        return answer(sjis::is_lead(t[0]) ? 2 : 1);
    }
    if (argument_given(pos::Dimensions)) return answer(r->dimensionCount);
    for (int j = 0; j < kMaxDimensions; ++j)
        if (argument_given(pos::Size1 + j)) return answer(r->dimensions[j]);
    if (argument_given(pos::Length)) {
        if (r->type != kTypeText) return fail(kErrorNotText);
        return answer(sjis_length(text_at(src.id, src.element)));
    }

    if (argument_given(pos::Find)) {
        std::int64_t start = std::max<std::int64_t>(argument_given(pos::From) ? argument_int(pos::From) : 0, 0);
        std::int64_t found = -1;
        if (r->type == kTypeInteger) {
            std::int64_t v = argument_int(pos::IntValue);
            for (std::int64_t e = start; e < r->elementCount && found < 0; ++e)
                if (integer_at(src.id, *r, e) == v) found = e;
        } else if (r->type == kTypeReal) {
            double v = 0.0;
            if (argument_given(pos::RealValue)) {
                std::uint32_t length = 0;
                const std::uint8_t* code = argument_raw(pos::RealValue, length);
                bool ok = true;
                v = evaluate_real_kind(argument_kind(pos::RealValue), code, length, ok, argument_place(pos::RealValue));
                if (ok && !evaluation_succeeded()) return -1;
            }
            for (std::int64_t e = start; e < r->elementCount && found < 0; ++e)
                if (real_at(src.id, *r, e) == v) found = e;
        } else if (r->type == kTypeText) {
            std::string_view v(argument_text(pos::TextValue), argument_text_length(pos::TextValue));
            for (std::int64_t e = start; e < r->elementCount && found < 0; ++e)
                if (text_at(src.id, e) == v) found = e;
        }
        if (answer(found) != 0) return -1;
    }
    if (argument_given(pos::Smallest) && r->type == kTypeText) {
        // The default end is the last element of the first dimension (of the
        // only element for a variable without dimensions); the range is kept
        // inside the variable.
        std::int64_t first = r->dimensionCount > 0 ? r->dimensions[0] : r->elementCount;
        std::int64_t start = std::max<std::int64_t>(argument_given(pos::From) ? argument_int(pos::From) : 0, 0);
        std::int64_t end =
            std::min<std::int64_t>(argument_given(pos::To) ? argument_int(pos::To) : first - 1, r->elementCount - 1);
        std::int64_t best = -1;
        std::string_view best_text;
        for (std::int64_t e = start; e <= end; ++e) {
            std::string_view t = text_at(src.id, e);
            if (best < 0 || t < best_text) {
                best = e;
                best_text = t;
            }
        }
        if (answer(best) != 0) return -1;
    }
    if (argument_given(pos::CharCode)) {
        std::string_view t = text_at(src.id, src.element);
        std::int64_t code = 0;
        if (!t.empty()) code = char_size(t, 0) == 2 ? byte_at(t, 0) * 256 + byte_at(t, 1) : byte_at(t, 0);
        if (answer(code) != 0) return -1;
    }
    return 0;
}

namespace {

// Utility option 6: number to text or text to number.
int convert(const VariableTarget& src, const VariableTarget& dst) {
    const VariableRecord* rs = find_variable(src.id);
    const VariableRecord* rd = find_variable(dst.id);
    if (rs == nullptr) return no_such_variable(src.id);
    if (rd == nullptr) return no_such_variable(dst.id);
    auto family = [](std::uint8_t type) { return type == kTypeText ? 2 : type == kTypeNone ? 0 : 1; };
    if (family(rs->type) == 0 || family(rd->type) == 0) return fail(kErrorWrongValueType);
    if (family(rs->type) == family(rd->type)) return fail(kErrorLikeTypes);

    char number[400];  // "%f" of the largest double is 316 characters
    if (rs->type == kTypeInteger) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(integer_at(src.id, *rs, src.element)));
        return put_text(dst, number) ? 0 : -1;
    }
    if (rs->type == kTypeReal) {
        std::snprintf(number, sizeof number, "%f", real_at(src.id, *rs, src.element));
        return put_text(dst, number) ? 0 : -1;
    }
    std::string_view t = text_at(src.id, src.element);
    if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') {
        // Hexadecimal: the digits after "0x", at most 16, up to the first other byte.
        std::uint64_t v = 0;
        for (std::size_t k = 2; k < t.size() && k < 18; ++k) {
            char c = t[k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) break;
            v = v << 4 | static_cast<std::uint64_t>(d);
        }
        return put_number(dst, static_cast<std::int64_t>(v)) ? 0 : -1;
    }
    bool dot = false;
    for (char c : t) {
        if (c == '.') dot = true;
        else if (!((c >= '0' && c <= '9') || c == '-')) return fail(kErrorNotANumber);
    }
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (dot) {
        double v = 0.0;
        std::from_chars(b, e, v);  // "." or "-" alone read as 0
        return put_real(dst, v) ? 0 : -1;
    }
    std::int64_t v = 0;
    if (std::from_chars(b, e, v).ec == std::errc::result_out_of_range) v = t[0] == '-' ? INT64_MIN : INT64_MAX;
    return put_number(dst, v) ? 0 : -1;
}

// Utility options 3 and 2: the part of t from character p (1-based, 0 as 1)
// of n characters, or t without it.
int substring(const VariableTarget& src, const VariableTarget& dst, bool remove) {
    std::string_view t = text_at(src.id, src.element);
    const std::int64_t chars = sjis_length(t);
    std::int64_t p = argument_int(arg::VarUtility::Start);
    std::int64_t n = std::max<std::int64_t>(argument_int(arg::VarUtility::Count), 0);
    if (p < 1) p = 1;
    if (p > chars) return fail(remove ? kErrorRemoveStart : kErrorSubstringStart);
    if (n > chars - (p - 1)) return fail(remove ? kErrorRemoveCount : kErrorSubstringCount);
    std::size_t begin = 0;
    for (std::int64_t k = 1; k < p; ++k) begin += char_size(t, begin);
    std::size_t end = begin;
    for (std::int64_t k = 0; k < n; ++k) end += char_size(t, end);
    std::string out;
    if (remove) {
        out.assign(t.substr(0, begin));
        out.append(t.substr(end));
    } else {
        out.assign(t.substr(begin, end - begin));
    }
    return put_text(dst, out) ? 0 : -1;
}

// The array edits need a one-dimensional variable; anything else is a message
// box after which the command yields.
bool one_dimensional(const VariableRecord& r, const char* message) {
    if (r.dimensionCount == 1) return true;
    showMessage("Error", sj(message));
    return false;
}

void clear_element(VariableRecord& r, std::size_t e) {
    if (r.type == kTypeInteger) r.integers[e] = 0;
    else if (r.type == kTypeReal) r.reals[e] = 0.0;
    else if (r.type == kTypeText) {
        r.texts[e].reset();
        r.textCapacities[e] = 0;
    }
}

void move_element(VariableRecord& r, std::size_t to, std::size_t from) {
    if (r.type == kTypeInteger) r.integers[to] = r.integers[from];
    else if (r.type == kTypeReal) r.reals[to] = r.reals[from];
    else if (r.type == kTypeText) {
        r.texts[to] = std::move(r.texts[from]);
        r.textCapacities[to] = r.textCapacities[from];
        r.textCapacities[from] = 0;
    }
}

// Insert: elements k .. size-2 move up by one (the last is lost) and element
// min(k, size-1) is cleared. Delete: elements k+1 .. size-1 move down by one
// and the last is cleared. The size stays.
void insert_at(VariableRecord& r, std::int64_t k) {
    if (r.elementCount < 1 || r.type == kTypeNone) return;
    auto size = static_cast<std::size_t>(r.elementCount);
    std::size_t pos = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, r.elementCount - 1));
    for (std::size_t i = size - 1; i > pos; --i) move_element(r, i, i - 1);
    clear_element(r, pos);
}

void delete_at(VariableRecord& r, std::int64_t k) {
    if (r.elementCount < 1 || r.type == kTypeNone) return;
    auto size = static_cast<std::size_t>(r.elementCount);
    std::size_t pos = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, r.elementCount - 1));
    for (std::size_t i = pos; i + 1 < size; ++i) move_element(r, i, i + 1);
    clear_element(r, size - 1);
}

// Option 16: the start-up definitions again, for the variables the selectors
// choose: 17-20 integer classes 1-4, 21-24 real, 25-28 text. Definitions of
// any other value type always apply.
bool reset_variables() {
    namespace pos = arg::VarUtility;
    VariableHooks& hooks = variable_hooks();
    auto apply = hooks.apply_definition != nullptr ? hooks.apply_definition : apply_variable_definition;
    for (const VariableDefinition& d : script_set().variables) {
        if (d.scope != 1) continue;
        int first = d.valueType == kTypeInteger ? pos::IntClass1
                    : d.valueType == kTypeReal  ? pos::RealClass1
                    : d.valueType == kTypeText  ? pos::TextClass1
                                                : 0;
        if (first != 0 && (d.classByte < 1 || d.classByte > 4 || !argument_given(first + d.classByte - 1))) continue;
        if (!apply(d)) return false;
    }
    return true;
}

}  // namespace

int cmd_var_utility() {
    namespace pos = arg::VarUtility;
    if (decode_arguments(Slot::VarUtility) != 0) return -1;
    const bool has_src = argument_given(pos::Source);
    const VariableTarget src = resolved(argument_target(pos::Source));
    const VariableTarget dst = argument_given(pos::Dest) ? resolved(argument_target(pos::Dest)) : src;
    VariableRecord* r = has_src ? variable_record(src.id) : nullptr;
    if (has_src && r == nullptr) return no_such_variable(src.id);

    if (argument_given(pos::Convert)) return has_src ? convert(src, dst) : 0;
    static constexpr int kTextOptions[] = {2, 3, 7, 8, 9, 10, 11, 12};
    const bool text_option =
        std::any_of(std::begin(kTextOptions), std::end(kTextOptions), [](int p) { return argument_given(p); });
    if (has_src && text_option && r->type != kTypeText) return fail(kErrorNotText);
    if (has_src && argument_given(pos::Substring)) return substring(src, dst, false);
    if (has_src && argument_given(pos::Remove)) return substring(src, dst, true);

    if (has_src && text_option) {
        // The text options run one after the other on the text, in this order.
        std::string t(text_at(src.id, src.element));
        if (argument_given(pos::FullWidth)) t = sjis_to_full_width(t);
        if (argument_given(pos::HalfWidth)) t = sjis_to_half_width(t);
        if (argument_given(pos::Upper)) t = sjis_upper(t, false);
        if (argument_given(pos::UpperMb)) t = sjis_upper(t, true);
        if (argument_given(pos::Lower)) t = sjis_lower(t, false);
        if (argument_given(pos::LowerMb)) t = sjis_lower(t, true);
        if (!put_text(dst, t)) return -1;
    }

    if (has_src && argument_given(pos::Resize)) {
        if (!one_dimensional(*r, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。")) return 1;
        std::int64_t size = apply_operator(argument_operator(pos::Resize), r->dimensions[0], argument_int(pos::Resize));
        if (size <= 0) {
            showMessage("Error", sj("変更後の配列サイズが不正です。"));
            return 1;
        }
        if (!resize_1d(src.id, size)) return -1;
    }
    if (has_src && argument_given(pos::Insert)) {
        if (!one_dimensional(*r, "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。")) return 1;
        insert_at(*r, argument_int(pos::Insert));
    }
    if (has_src && argument_given(pos::Delete)) {
        if (!one_dimensional(*r, "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。")) return 1;
        delete_at(*r, argument_int(pos::Delete));
    }
    if (argument_given(pos::Reset) && !reset_variables()) return -1;
    return 0;
}

}  // namespace kv

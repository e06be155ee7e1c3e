// The expression evaluator's interpreter: a stack machine driven by a
// 256-entry table of operator routines indexed by the operator byte, and the
// entry points. The translator into fused instructions is eval_programs.cpp;
// what the two share is eval_internal.h.
#include "script/eval.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/reader.h"
#include "base/sjis.h"
#include "script/eval_internal.h"
#include "script/operators.h"
#include "script/system_values.h"
#include "script/variables.h"

namespace kv::eval_detail {

EvalState g;

Slot* fail_slot(ErrorCode code) {
    reportScriptError(code, 1);
    return nullptr;
}

namespace {

Slot* const kStackEnd = g.stack + kEvalStackSlots;

// 107010 naming the variable, which index (1 for the first), its value and the size
// it had to stay below.
Slot* fail_index(std::uint64_t id, std::uint32_t which, std::int64_t index, std::int64_t size) {
    reportScriptErrorf(kErrorIndexRange, 1,
                       {static_cast<long long>(id), static_cast<long long>(which), static_cast<long long>(index),
                        static_cast<long long>(size)});
    return nullptr;
}

char* text_of(const Slot& s) { return g.texts[s.text].get(); }

inline std::uint32_t depth_of(const Slot* sp) { return static_cast<std::uint32_t>(sp - g.stack); }

// ---- pushing ---------------------------------------------------------------

inline Slot* push_integer(Slot* sp, std::int64_t v) {
    if (sp == kStackEnd) return fail_slot(kErrorExpressionTooComplex);
    set_integer(*sp, v);
    return sp + 1;
}

inline Slot* push_real(Slot* sp, double v) {
    if (sp == kStackEnd) return fail_slot(kErrorExpressionTooComplex);
    set_real(*sp, v);
    return sp + 1;
}

// A fresh text buffer for the slot s; null (error reported) past the limit.
char* new_text(Slot& s) {
    if (g.nextText > kEvalMaxTexts) {
        fail_slot(kErrorExpressionTooComplex);
        return nullptr;
    }
    std::unique_ptr<char[]>& b = g.texts[g.nextText];
    if (!b) {
        b.reset(new (std::nothrow) char[kEvalTextSize]);
        if (!b) {
            fail_slot(kErrorOutOfMemory);
            return nullptr;
        }
    }
    s.text = static_cast<std::uint16_t>(g.nextText++);
    s.i = 0;
    s.d = 0.0;
    b[0] = 0;
    return b.get();
}

// Pushes a text slot at sp and returns its buffer (null on failure).
char* push_text(Slot* sp) {
    if (sp == kStackEnd) {
        fail_slot(kErrorExpressionTooComplex);
        return nullptr;
    }
    return new_text(*sp);
}

// The element (or a reference to it) of variable id, as "H" and ")" push it.
Slot* push_element(Slot* sp, std::uint32_t id, std::int64_t element, std::uint8_t prefix) {
    if (prefix != 0) {
        std::uint64_t ref = (static_cast<std::uint64_t>(id) << 32) + static_cast<std::uint64_t>(element);
        return push_integer(sp, static_cast<std::int64_t>(ref));
    }
    const VariableRecord* r = find_variable(id);
    if (id >= kFirstOrdinaryVariable) {
        if (r == nullptr || r->type == kTypeNone) return fail_slot(kErrorNoSuchVariable);
        if (element < 0 || element >= r->elementCount) return fail_index(id, 1, element, r->elementCount);
        const std::size_t e = static_cast<std::size_t>(element);
        if (r->type == kTypeInteger) return push_integer(sp, r->integers[e]);
        if (r->type == kTypeReal) return push_real(sp, r->reals[e]);
        char* out = push_text(sp);
        if (out == nullptr) return nullptr;
        const char* src = r->texts[e].get();
        if (src != nullptr) {
            std::size_t n = strnlen(src, kEvalTextSize - 1);  // longer elements are cut to a text's size
            std::memcpy(out, src, n);
            out[n] = 0;
        }
        return sp + 1;
    }
    // System values: the getter of the record's type; no type reads 0.
    std::uint8_t type = r != nullptr ? r->type : std::uint8_t{kTypeNone};
    switch (type) {
        case kTypeInteger:
            return push_integer(sp, system_integer(id, element));
        case kTypeReal:
            return push_real(sp, system_real(id, element));
        case kTypeText: {
            char* out = push_text(sp);
            if (out == nullptr) return nullptr;
            system_text(id, element, out);
            out[kEvalTextSize - 1] = 0;
            return sp + 1;
        }
        default:
            return push_integer(sp, 0);
    }
}

// Variable operand: prefix byte and u16 id.
inline bool variable_operand(const std::uint8_t* operand, std::uint32_t n, std::uint32_t& id,
                             std::uint8_t& prefix) {
    if (n < 3) {
        fail_slot(kErrorExpressionMalformed);
        return false;
    }
    prefix = operand[0] == '`' ? 1 : operand[0] == '#' ? 2 : 0;
    id = load_u16(operand + 1);
    return true;
}

inline bool missing_variable(std::uint32_t id) {
    return id >= kFirstOrdinaryVariable && id >= variable_store_size();
}

// ---- operators ---------------------------------------------------------------

Slot* op_unknown(Slot*, const std::uint8_t*, std::uint32_t) { return fail_slot(kErrorUnknownOperator); }

Slot* op_nothing(Slot* sp, const std::uint8_t*, std::uint32_t) { return sp; }

Slot* op_byte(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 1) return fail_slot(kErrorExpressionMalformed);
    return push_integer(sp, static_cast<std::int8_t>(operand[0]));
}

Slot* op_word(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 2) return fail_slot(kErrorExpressionMalformed);
    return push_integer(sp, static_cast<std::int16_t>(load_u16(operand)));
}

Slot* op_int(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 4) return fail_slot(kErrorExpressionMalformed);
    return push_integer(sp, static_cast<std::int32_t>(load_u32(operand)));
}

Slot* op_long(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 8) return fail_slot(kErrorExpressionMalformed);
    return push_integer(sp, static_cast<std::int64_t>(load_u64(operand)));
}

Slot* op_double(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 8) return fail_slot(kErrorExpressionMalformed);
    std::uint64_t bits = load_u64(operand);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return push_real(sp, v);
}

// Text literal: delimiter, bytes, delimiter. Shift-JIS pairs are copied
// untouched (a trail byte may equal the backslash or the delimiter); a
// backslash turns n, t and backslash into LF, TAB and backslash and is
// dropped before any other byte, which is then taken as it is, so it cannot
// escape the delimiter. The literal also ends with its operand.
Slot* op_text(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (n < 1) return fail_slot(kErrorExpressionMalformed);
    char* out = push_text(sp);
    if (out == nullptr) return nullptr;
    const std::uint8_t delimiter = operand[0];
    std::uint32_t o = 0;
    std::uint32_t p = 1;
    while (p < n) {
        std::uint8_t c = operand[p];
        if (c == delimiter) break;
        if (sjis::is_lead(c) && p + 1 < n) {
            if (o + 2 > kEvalTextSize - 1) return fail_slot(kErrorExpressionTooComplex);
            out[o++] = static_cast<char>(c);
            out[o++] = static_cast<char>(operand[p + 1]);
            p += 2;
            continue;
        }
        if (c == '\\') {
            ++p;
            if (p >= n) break;
            std::uint8_t e = operand[p];
            if (e == 'n') {
                c = '\n';
            } else if (e == 't') {
                c = '\t';
            } else if (e == '\\') {
                c = '\\';
            } else {
                continue;  // the backslash is dropped; e is taken on the next round
            }
        }
        if (o + 1 > kEvalTextSize - 1) return fail_slot(kErrorExpressionTooComplex);
        out[o++] = static_cast<char>(c);
        ++p;
    }
    out[o] = 0;
    return sp + 1;
}

// Link mode: the first variable operand ends the evaluation, without a message.
inline Slot* stop_for_link() {
    g.notConstant = true;
    return nullptr;
}

Slot* op_whole(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (g.linkMode) return stop_for_link();
    std::uint32_t id;
    std::uint8_t prefix;
    if (!variable_operand(operand, n, id, prefix)) return nullptr;
    g.lastId = id;
    if (g.addressMode && g.depth == 0) return sp;
    g.lastElement = 0;
    g.lastPrefix = prefix;
    if (missing_variable(id)) return fail_slot(kErrorNoSuchVariable);
    return push_element(sp, id, 0, prefix);
}

Slot* op_open(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (g.linkMode) return stop_for_link();
    std::uint32_t id;
    std::uint8_t prefix;
    if (!variable_operand(operand, n, id, prefix)) return nullptr;
    if (!(g.addressMode && g.depth == 0) && missing_variable(id)) return fail_slot(kErrorNoSuchVariable);
    if (sp == kStackEnd) return fail_slot(kErrorExpressionTooComplex);
    g.brackets[g.depth] = Bracket{depth_of(sp), id, prefix};
    *sp = Slot{0, 0.0, 0};
    ++g.depth;
    g.intArith = true;
    return sp + 1;
}

// Row-major position of indices[first..count) over the dimensions of r
// (missing trailing indices count as 0). False with 107010 when an index is
// not below its dimension size.
bool row_major(std::uint64_t id, const VariableRecord& r, std::uint32_t first, std::uint32_t count,
               std::uint64_t& pos) {
    const std::uint32_t given = count - first;
    if (given > r.dimensionCount) {
        // An index for a dimension the variable does not have: its size there is 0.
        fail_index(id, r.dimensionCount + 1u, g.indices[first + r.dimensionCount], 0);
        return false;
    }
    pos = 0;
    for (std::uint32_t j = 0; j < r.dimensionCount; ++j) {
        std::uint64_t index = j < given ? static_cast<std::uint64_t>(g.indices[first + j]) : 0;
        // Compared as unsigned 64-bit: negative indices and indices that only
        // look small in their low 32 bits are both out of range.
        if (index >= r.dimensions[j]) {
            fail_index(id, j + 1, static_cast<std::int64_t>(index), r.dimensions[j]);
            return false;
        }
        pos = pos * r.dimensions[j] + index;
    }
    return true;
}

// Element index of an indirection access: the first index is a reference.
bool indirect_element(std::uint32_t count, std::int64_t& element) {
    if (count == 0) {
        fail_slot(kErrorIndexCount);
        return false;
    }
    const std::int64_t ref = g.indices[0];
    if (count == 1) {
        element = ref;
        return true;
    }
    const std::uint64_t refId = static_cast<std::uint64_t>(ref) >> 32;
    const VariableRecord* r = refId <= kMaxVariableId ? find_variable(static_cast<std::uint32_t>(refId)) : nullptr;
    if (r == nullptr) {
        fail_slot(kErrorNoSuchVariable);
        return false;
    }
    std::uint64_t pos;
    if (count == 2 && r->dimensionCount == 1 && static_cast<std::uint64_t>(g.indices[1]) < r->dimensions[0]) {
        pos = static_cast<std::uint64_t>(g.indices[1]);
    } else {
        if (count != static_cast<std::uint32_t>(r->dimensionCount) + 1) {
            fail_slot(kErrorIndexCount);
            return false;
        }
        if (!row_major(refId, *r, 1, count, pos)) return false;
    }
    element = static_cast<std::int64_t>((refId << 32) + pos);
    return true;
}

Slot* op_close(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (g.depth == 0) return fail_slot(kErrorExpressionMalformed);
    --g.depth;
    g.intArith = g.intMode || g.depth > 0;
    const Bracket br = g.brackets[g.depth];
    Slot* placeholder = g.stack + br.slot;
    if (sp <= placeholder) return fail_slot(kErrorExpressionMalformed);  // the index consumed its placeholder
    const std::uint32_t count = static_cast<std::uint32_t>(sp - placeholder - 1);
    for (std::uint32_t k = 0; k < count; ++k) {
        const Slot& s = placeholder[1 + k];
        if (s.text != 0) return fail_slot(kErrorTextOperand);
        g.indices[k] = s.i;
    }
    g.indexCount = count;
    g.lastId = br.id;
    g.lastPrefix = br.prefix;
    if (g.addressMode && g.depth == 0) return placeholder;

    std::int64_t element = 0;
    if (is_indirection_id(br.id)) {
        if (!indirect_element(count, element)) return nullptr;
    } else if (const VariableRecord* r = find_variable(br.id)) {
        std::uint64_t pos;
        if (!row_major(br.id, *r, 0, count, pos)) return nullptr;
        element = static_cast<std::int64_t>(pos);
    } else if (br.id >= kFirstOrdinaryVariable) {
        return fail_slot(kErrorNoSuchVariable);
    } else if (count != 0) {
        return fail_index(br.id, 1, g.indices[0], 0);  // a system id without a record has no dimensions
    }
    g.lastElement = element;
    return push_element(placeholder, br.id, element, br.prefix);
}

Slot* op_lvalue(Slot* sp, const std::uint8_t* operand, std::uint32_t n) {
    if (g.linkMode) return stop_for_link();
    std::uint32_t id;
    std::uint8_t prefix;
    if (!variable_operand(operand, n, id, prefix)) return nullptr;
    g.lastId = id;
    g.lastElement = 0;
    g.lastPrefix = prefix;
    g.lvalue = true;
    if (missing_variable(id)) return fail_slot(kErrorNoSuchVariable);
    return push_integer(sp, 0);
}

Slot* op_negate(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (sp == g.stack) return fail_slot(kErrorExpressionMalformed);
    Slot& b = sp[-1];
    if (g.intArith) {
        b.i = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(b.i));
    } else {
        b.d = -b.d;
    }
    return sp;
}

// Binary operators: a is the slot below the top, b the top; b is popped and
// the result replaces a.
inline bool has_pair(const Slot* sp) { return sp - g.stack >= 2; }

// Both texts: 1; neither: 0; one of them: 160010 (-1).
inline int text_pair(const Slot& a, const Slot& b) {
    if ((a.text | b.text) == 0) return 0;
    if (a.text == 0 || b.text == 0) {
        fail_slot(kErrorTextOperand);
        return -1;
    }
    return 1;
}

Slot* op_add(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (!has_pair(sp)) return fail_slot(kErrorExpressionMalformed);
    Slot& a = sp[-2];
    const Slot& b = sp[-1];
    const int t = text_pair(a, b);
    if (t < 0) return nullptr;
    if (t > 0) {
        char* left = text_of(a);
        const char* right = text_of(b);
        const std::size_t la = std::strlen(left);
        const std::size_t lb = std::strlen(right);
        if (la + lb < kEvalTextSize) std::memcpy(left + la, right, lb + 1);
    } else if (g.intArith) {
        a.i = s64(u(a.i) + u(b.i));
    } else {
        a.d = a.d + b.d;
    }
    return sp - 1;
}

template <bool Negate>
Slot* op_equality(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (!has_pair(sp)) return fail_slot(kErrorExpressionMalformed);
    Slot& a = sp[-2];
    const Slot& b = sp[-1];
    const int t = text_pair(a, b);
    if (t < 0) return nullptr;
    bool eq;
    if (t > 0) {
        eq = std::strcmp(text_of(a), text_of(b)) == 0;
    } else {
        eq = g.intArith ? a.i == b.i : a.d == b.d;
    }
    set_integer(a, flag(eq != Negate));
    return sp - 1;
}

// Numeric binary operators share one shape: Int and Real compute the result
// for each arithmetic.
template <std::int64_t (*Int)(std::int64_t, std::int64_t), double (*Real)(double, double)>
Slot* op_numeric(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (!has_pair(sp)) return fail_slot(kErrorExpressionMalformed);
    Slot& a = sp[-2];
    const Slot& b = sp[-1];
    if (g.intArith) {
        a.i = Int(a.i, b.i);
    } else {
        a.d = Real(a.d, b.d);
    }
    a.text = 0;
    return sp - 1;
}

// "s": number to text (decimal, or printf "%f" in real arithmetic). A text stays as it is.
Slot* op_to_text(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (sp == g.stack) return fail_slot(kErrorExpressionMalformed);
    Slot& b = sp[-1];
    if (b.text != 0) return sp;
    const std::int64_t iv = b.i;
    const double dv = b.d;
    char* out = new_text(b);
    if (out == nullptr) return nullptr;
    if (g.intArith) {
        std::snprintf(out, kEvalTextSize, "%lld", static_cast<long long>(iv));
    } else {
        std::snprintf(out, kEvalTextSize, "%f", dv);
    }
    return sp;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "i": text to number. "0x" and 1-16 hex digits; otherwise only digits, "."
// and "-" (108210 for any other byte); with a "." the text is read as a real.
// A hex text with no digits, too many or stray characters fails silently.
// A number stays as it is.
Slot* op_to_number(Slot* sp, const std::uint8_t*, std::uint32_t) {
    if (sp == g.stack) return fail_slot(kErrorExpressionMalformed);
    Slot& b = sp[-1];
    if (b.text == 0) return sp;
    const char* t = text_of(b);
    const std::size_t len = std::strlen(t);
    if (len >= 2 && t[0] == '0' && t[1] == 'x') {
        const std::size_t digits = len - 2;
        if (digits < 1 || digits > 16) return nullptr;
        std::uint64_t v = 0;
        for (std::size_t k = 2; k < len; ++k) {
            int d = hex_digit(t[k]);
            if (d < 0) return nullptr;
            v = (v << 4) | static_cast<std::uint64_t>(d);
        }
        set_integer(b, s64(v));
        return sp;
    }
    bool dot = false;
    for (std::size_t k = 0; k < len; ++k) {
        const char c = t[k];
        if (c == '.') {
            dot = true;
        } else if (!((c >= '0' && c <= '9') || c == '-')) {
            return fail_slot(kErrorNotANumber);
        }
    }
    if (dot) {
        double v = 0.0;
        std::from_chars(t, t + len, v);  // a text without a valid number ("." or "-") reads as 0
        set_real(b, v);
    } else {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(t, t + len, v);
        static_cast<void>(end);
        if (ec == std::errc::result_out_of_range) v = t[0] == '-' ? INT64_MIN : INT64_MAX;
        set_integer(b, v);
    }
    return sp;
}

constexpr std::array<OpFn, 256> make_operator_table() {
    std::array<OpFn, 256> t{};
    for (OpFn& f : t) f = op_unknown;
    t[kOpByte] = op_byte;
    t[kOpWord] = op_word;
    t[kOpInt] = op_int;
    t[kOpLong] = op_long;
    t[kOpReal] = op_double;
    t[kOpText] = op_text;
    t[kOpVariable] = op_whole;
    t[kOpIndexed] = op_open;
    t[kOpClose] = op_close;
    t[kOpTarget] = op_lvalue;
    t[kOpNothing] = op_nothing;
    t[kOpNegate] = op_negate;
    t[kOpAdd] = op_add;
    t[kOpSubtract] = op_numeric<i_sub, r_sub>;
    t[kOpMultiply] = op_numeric<i_mul, r_mul>;
    t[kOpDivide] = op_numeric<i_div, r_div>;
    t[kOpModulo] = op_numeric<i_mod, r_left>;
    t[kOpEqual] = op_equality<false>;
    t[kOpNotEqual] = op_equality<true>;
    t[kOpLess] = op_numeric<i_lt, r_lt>;
    t[kOpLessOrEqual] = op_numeric<i_le, r_le>;
    t[kOpGreater] = op_numeric<i_gt, r_gt>;
    t[kOpGreaterOrEqual] = op_numeric<i_ge, r_ge>;
    t[kOpAnd] = op_numeric<i_and, r_and>;
    t[kOpOr] = op_numeric<i_or, r_or>;
    t[kOpBitAnd] = op_numeric<i_bitand, r_left>;
    t[kOpBitOr] = op_numeric<i_bitor, r_left>;
    t[kOpBitXor] = op_numeric<i_bitxor, r_left>;
    t[kOpToText] = op_to_text;
    t[kOpToNumber] = op_to_number;
    return t;
}

}  // namespace

extern const std::array<OpFn, 256> kOperators = make_operator_table();

namespace {

// pos + 3 + n. Taking the common operand lengths through branches lets the
// processor predict where the next operator starts instead of waiting for
// the length to load, which would chain every operator to the one before.
[[gnu::always_inline]] inline std::uint32_t next_position(std::uint32_t pos, std::uint32_t n) {
    if (n == 0) return pos + 3;
    if (n == 1) return pos + 4;
    if (n == 3) return pos + 6;
    return pos + 3 + n;
}

}  // namespace

// The walk steps by 3 + n from operator to operator and stops with 160030
// when a header or an operand would reach past the end of the code.
Slot* interpret(Slot* sp, const std::uint8_t* code, std::uint32_t length) {
    std::uint32_t pos = 0;
    while (pos < length) {
        if (length - pos < 3) return fail_slot(kErrorExpressionMalformed);
        const std::uint8_t* at = code + pos;
        const std::uint32_t n = load_u16(at + 1);
        if (n > length - pos - 3) return fail_slot(kErrorExpressionMalformed);
        sp = kOperators[at[0]](sp, at + 3, n);
        if (sp == nullptr) return nullptr;
        pos = next_position(pos, n);
    }
    return sp;
}

namespace {

// Mode 1: integer result, 2: real, 3: text with integers, 4: text with reals.
// Address and link mode evaluations are interpreted.
[[gnu::always_inline]] inline bool run(const std::uint8_t* code, std::uint32_t length, int mode, CodePlace place) {
    // In the order of the fields, so that the compiler can merge the writes.
    g.intArith = (mode & 1) != 0;
    g.intMode = (mode & 1) != 0;
    g.ok = false;
    g.lvalue = false;
    g.lastPrefix = 0;
    g.depth = 0;
    g.indexCount = 0;
    g.nextText = 1;
    g.stack[0] = Slot{0, 0.0, 0};
    Slot* sp = g.stack;
    const Program* p =
        g.addressMode || g.linkMode || place.body == 0 ? nullptr : program_for(code, length, place, (mode & 1) != 0);
    if (p != nullptr) {
        // A program of code that is not empty has a first instruction (its tail at least).
        if (p->ins[0].fn(sp, p->ins[0]) == nullptr) return false;
    } else if (interpret(sp, code, length) == nullptr) {
        return false;
    }
    g.ok = true;
    return true;
}

std::uint32_t deliver_text(char* buffer) {
    const Slot& s = g.stack[0];
    if (s.text == 0) {
        buffer[0] = 0;
        return 0;
    }
    const char* t = text_of(s);
    std::size_t n = strnlen(t, kEvalTextSize - 1);
    std::memcpy(buffer, t, n);
    buffer[n] = 0;
    return static_cast<std::uint32_t>(n);
}

}  // namespace
}  // namespace kv::eval_detail

namespace kv {

using eval_detail::g;
using eval_detail::run;
using eval_detail::deliver_text;

std::int64_t evaluate_integer(const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 1, place);
    return g.stack[0].i;
}

std::int64_t evaluate_real_as_integer(const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 2, place);
    return real_to_integer(g.stack[0].d);
}

double evaluate_integer_as_real(const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 1, place);
    return static_cast<double>(g.stack[0].i);
}

double evaluate_real(const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 2, place);
    return g.stack[0].d;
}

std::uint32_t evaluate_text(char* buffer, const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 3, place);
    return deliver_text(buffer);
}

std::uint32_t evaluate_text_real(char* buffer, const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    run(code, length, 4, place);
    return deliver_text(buffer);
}

bool evaluation_succeeded() { return g.ok; }

std::int64_t evaluate_integer_kind(std::uint8_t kind, const std::uint8_t* code, std::uint32_t length, bool& ok,
                                   CodePlace place) {
    ok = true;
    switch (kind) {
        case 1:
        case 3:
            return evaluate_integer(code, length, place);
        case 2:
        case 4:
            return evaluate_real_as_integer(code, length, place);
        case 6:
        case 8:
            return real_to_integer(evaluate_integer_as_real(code, length, place));
        case 7:
        case 9:
        case 11:
        case 12:
        case 13:
        case 14:
            return real_to_integer(evaluate_real(code, length, place));
        default:
            ok = false;
            return 0;
    }
}

double evaluate_real_kind(std::uint8_t kind, const std::uint8_t* code, std::uint32_t length, bool& ok,
                          CodePlace place) {
    ok = true;
    switch (kind) {
        case 1:
        case 3:
        case 6:
        case 8:
            return evaluate_integer_as_real(code, length, place);
        case 2:
        case 4:
        case 7:
        case 9:
        case 11:
        case 12:
        case 13:
        case 14:
            return evaluate_real(code, length, place);
        default:
            ok = false;
            return 0.0;
    }
}

std::uint32_t evaluate_text_kind(std::uint8_t kind, char* buffer, const std::uint8_t* code, std::uint32_t length,
                                 bool& ok, CodePlace place) {
    ok = true;
    switch (kind) {
        case 1:
        case 2:
        case 3:
            return evaluate_text(buffer, code, length, place);
        case 4:
            return evaluate_text_real(buffer, code, length, place);
        default:
            ok = false;
            buffer[0] = 0;
            return 0;
    }
}

std::uint32_t last_variable_id() { return g.lastId; }
std::int64_t last_element_index() { return g.lastElement; }
std::uint8_t last_reference_prefix() { return g.lastPrefix; }
bool lvalue_flag() { return g.lvalue; }
std::uint32_t index_count() { return g.indexCount; }
const std::int64_t* index_list() { return g.indices; }

void set_address_mode(bool on) { g.addressMode = on; }
void set_link_mode(bool on) { g.linkMode = on; }
bool not_constant_flag() { return g.notConstant; }
void clear_not_constant_flag() { g.notConstant = false; }

}  // namespace kv

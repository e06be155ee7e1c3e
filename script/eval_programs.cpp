// The translator of the expression evaluator: expressions translated on first
// use into short programs of fused instructions.
//
// An expression of a loaded script body is translated on first use into a
// short list of instructions kept in a direct-mapped cache, keyed by the
// body's number, the code's offset in its pool and its length. The code
// itself is not compared: a loaded body's pool never changes, and body
// numbers are not reused.
//
// Translation follows the stack height and the open brackets as the
// interpreter moves them while every operator succeeds, and only emits an
// instruction where that height proves the stack can neither overflow nor
// run short of operands. What it does not model (unknown operators, damaged
// records, a stack that would overflow or underflow, more instructions than a
// program holds) ends the program with a tail instruction that interprets the
// rest of the code. Errors are therefore always reported by the interpreter's
// own operators, when the evaluation reaches them.
//
// The common sequences are fused: a variable, a constant and an operator; an
// array element with a constant index, alone or followed by an operator; a
// constant and an operator.
//
// A translated program is then bound: each instruction gets the routine for
// the arithmetic it runs in (integer inside an index, else the evaluation's)
// and, for a variable operand, for the variable as it is laid out now. Where
// the variable exists, holds numbers and has the element, the instruction
// keeps the element's address and its routine reads the number from there
// without looking at the record again; otherwise its routine interprets its
// own records, which report what is wrong. The variable store counts every
// change that may touch a type, a shape or a storage (variables.h), and a
// program whose count or arithmetic differs from its binding's is bound
// again before it runs, so an address is only read while what proved it
// still holds. Fused operators still check their operands for texts: an
// operand that is a text (only an instruction that interprets its records
// can push one) makes the instruction interpret its records instead, before
// it has changed anything.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "script/eval_internal.h"
#include "script/operators.h"

namespace kv::eval_detail {
namespace {

// The entries of g_cache, zeroed by calloc: an entry with place 0 is empty. A program is an
// aggregate of plain values (an implicit-lifetime type), so zeroed memory holds empty entries
// without a constructor writing each one, and the pages of entries never used are never
// touched (about 450 KB that a start would otherwise fault in).
static_assert(std::is_aggregate_v<Program> && std::is_trivially_copyable_v<Program>);
struct FreeEntries {
    void operator()(Program* p) const { std::free(p); }
};
std::unique_ptr<Program[], FreeEntries> g_programs;

// Interprets `count` records that translation has found whole.
Slot* interpret_records(Slot* sp, const std::uint8_t* at, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t n = load_u16(at + 1);
        sp = kOperators[at[0]](sp, at + 3, n);
        if (sp == nullptr) return nullptr;
        at += 3 + n;
    }
    return sp;
}

// Each instruction ends by calling the next one as a tail call, so a program
// runs as a chain of jumps; the end instruction returns the stack pointer. A
// failing instruction returns null and ends the chain.
// The end of the program is its null instruction: the last instruction
// returns the stack pointer itself instead of jumping to an instruction that
// only returns it.
inline Slot* next(Slot* sp, const Ins& ins) {
    const Ins* n = &ins + 1;
    if (n->fn == nullptr) return sp;
    return n->fn(sp, *n);
}

// Interprets the instruction's records, then goes on with the next one.
Slot* interpret_then_next(Slot* sp, const Ins& ins) {
    sp = interpret_records(sp, ins.at, ins.span);
    return sp != nullptr ? next(sp, ins) : nullptr;
}

Slot* ins_records(Slot* sp, const Ins& ins) { return interpret_then_next(sp, ins); }
Slot* ins_tail(Slot* sp, const Ins& ins) { return interpret(sp, ins.at, ins.span); }

// The arithmetic-specialised writes of a number into a slot, as set_integer
// and set_real make them when g.intArith is Int.
template <bool Int>
inline void put_integer(Slot& s, std::int64_t v) {
    if constexpr (Int) {
        s.i = v;
    } else {
        s.d = static_cast<double>(v);
    }
    s.text = 0;
}

template <bool Int>
inline void put_real(Slot& s, double v) {
    if constexpr (Int) {
        s.i = real_to_integer(v);
    } else {
        s.d = v;
    }
    s.text = 0;
}

// The number at a bound address of a variable of the given type.
template <std::uint8_t Type, bool Int>
inline void put_value(Slot& s, const void* value) {
    if constexpr (Type == kTypeInteger) {
        put_integer<Int>(s, *static_cast<const std::int64_t*>(value));
    } else {
        put_real<Int>(s, *static_cast<const double*>(value));
    }
}

template <bool Int>
Slot* ins_constant(Slot* sp, const Ins& ins) {
    put_integer<Int>(*sp, ins.constant);
    return next(sp + 1, ins);
}

inline void note_whole(const Ins& ins) {
    g.lastId = ins.id;
    g.lastElement = 0;
    g.lastPrefix = 0;
}

// What ")" records for a one-index access.
inline void note_element(const Ins& ins) {
    g.indices[0] = ins.constant;
    g.indexCount = 1;
    g.lastId = ins.id;
    g.lastPrefix = 0;
    g.lastElement = ins.constant;
}

template <std::uint8_t Type, bool Int>
Slot* ins_variable(Slot* sp, const Ins& ins) {
    note_whole(ins);
    put_value<Type, Int>(*sp, ins.value);
    return next(sp + 1, ins);
}

template <std::uint8_t Type, bool Int>
Slot* ins_element(Slot* sp, const Ins& ins) {
    note_element(ins);
    put_value<Type, Int>(*sp, ins.value);
    return next(sp + 1, ins);
}

using IntOp = std::int64_t (*)(std::int64_t, std::int64_t);
using RealOp = double (*)(double, double);

// A binary operator on two numbers, as the interpreter's operators compute it.
// The left operand is a number already (its text tag is 0) and stays one.
template <bool Int, IntOp I, RealOp R>
inline void apply(Slot& a, const Slot& b) {
    if constexpr (Int) {
        a.i = I(a.i, b.i);
    } else {
        a.d = R(a.d, b.d);
    }
}

template <bool Int, IntOp I, RealOp R>
inline void apply_constant(Slot& a, std::int64_t c) {
    if constexpr (Int) {
        a.i = I(a.i, c);
    } else {
        a.d = R(a.d, static_cast<double>(c));
    }
}

template <bool Int, IntOp I, RealOp R>
Slot* ins_binary(Slot* sp, const Ins& ins) {
    Slot& a = sp[-2];
    if ((a.text | sp[-1].text) != 0) return interpret_then_next(sp, ins);
    apply<Int, I, R>(a, sp[-1]);
    return next(sp - 1, ins);
}

template <bool Int, IntOp I, RealOp R>
Slot* ins_constant_operator(Slot* sp, const Ins& ins) {
    Slot& a = sp[-1];
    if (a.text != 0) return interpret_then_next(sp, ins);
    apply_constant<Int, I, R>(a, ins.constant);
    return next(sp, ins);
}

template <std::uint8_t Type, bool Int, IntOp I, RealOp R>
Slot* ins_variable_constant_operator(Slot* sp, const Ins& ins) {
    note_whole(ins);
    put_value<Type, Int>(*sp, ins.value);
    apply_constant<Int, I, R>(*sp, ins.constant);
    return next(sp + 1, ins);
}

template <std::uint8_t Type, bool Int, IntOp I, RealOp R>
Slot* ins_element_operator(Slot* sp, const Ins& ins) {
    if (sp[-1].text != 0) return interpret_then_next(sp, ins);
    note_element(ins);
    Slot element{};
    put_value<Type, Int>(element, ins.value);
    apply<Int, I, R>(sp[-1], element);
    return next(sp, ins);
}

std::int64_t i_add(std::int64_t a, std::int64_t b) { return s64(u(a) + u(b)); }
double r_add(double a, double b) { return a + b; }
std::int64_t i_eq(std::int64_t a, std::int64_t b) { return flag(a == b); }
double r_eq(double a, double b) { return rflag(a == b); }
std::int64_t i_ne(std::int64_t a, std::int64_t b) { return flag(a != b); }
double r_ne(double a, double b) { return rflag(a != b); }

// The routines of one binary operator, by [real 0 / integer 1 arithmetic] and,
// for a variable operand, by [integer 0 / real 1 variable] first.
struct BinaryForms {
    InsFn binary[2]{};
    InsFn constantOperator[2]{};
    InsFn variableConstantOperator[2][2]{};
    InsFn elementOperator[2][2]{};
};

template <IntOp I, RealOp R>
constexpr BinaryForms forms() {
    return {{ins_binary<false, I, R>, ins_binary<true, I, R>},
            {ins_constant_operator<false, I, R>, ins_constant_operator<true, I, R>},
            {{ins_variable_constant_operator<kTypeInteger, false, I, R>,
              ins_variable_constant_operator<kTypeInteger, true, I, R>},
             {ins_variable_constant_operator<kTypeReal, false, I, R>, ins_variable_constant_operator<kTypeReal, true, I, R>}},
            {{ins_element_operator<kTypeInteger, false, I, R>, ins_element_operator<kTypeInteger, true, I, R>},
             {ins_element_operator<kTypeReal, false, I, R>, ins_element_operator<kTypeReal, true, I, R>}}};
}

// Binary operators whose texts-and-numbers behaviour the fast paths leave to
// the interpreter; the entries agree with the operator table.
constexpr std::array<BinaryForms, 256> make_binary_table() {
    std::array<BinaryForms, 256> t{};
    t[kOpAdd] = forms<i_add, r_add>();
    t[kOpSubtract] = forms<i_sub, r_sub>();
    t[kOpMultiply] = forms<i_mul, r_mul>();
    t[kOpDivide] = forms<i_div, r_div>();
    t[kOpModulo] = forms<i_mod, r_left>();
    t[kOpEqual] = forms<i_eq, r_eq>();
    t[kOpNotEqual] = forms<i_ne, r_ne>();
    t[kOpLess] = forms<i_lt, r_lt>();
    t[kOpLessOrEqual] = forms<i_le, r_le>();
    t[kOpGreater] = forms<i_gt, r_gt>();
    t[kOpGreaterOrEqual] = forms<i_ge, r_ge>();
    t[kOpAnd] = forms<i_and, r_and>();
    t[kOpOr] = forms<i_or, r_or>();
    t[kOpBitAnd] = forms<i_bitand, r_left>();
    t[kOpBitOr] = forms<i_bitor, r_left>();
    t[kOpBitXor] = forms<i_bitxor, r_left>();
    return t;
}

constexpr std::array<BinaryForms, 256> kBinaryForms = make_binary_table();

constexpr InsFn kConstantForms[2] = {ins_constant<false>, ins_constant<true>};
constexpr InsFn kVariableForms[2][2] = {{ins_variable<kTypeInteger, false>, ins_variable<kTypeInteger, true>},
                                        {ins_variable<kTypeReal, false>, ins_variable<kTypeReal, true>}};
constexpr InsFn kElementForms[2][2] = {{ins_element<kTypeInteger, false>, ins_element<kTypeInteger, true>},
                                       {ins_element<kTypeReal, false>, ins_element<kTypeReal, true>}};

struct Record {
    const std::uint8_t* at;
    std::uint8_t op;
    std::uint32_t n;
};

inline bool is_binary(const Record& r) { return kBinaryForms[r.op].binary[0] != nullptr; }

// The value a B, W, I or L record pushes; false for other records and short operands.
bool integer_constant(const Record& r, std::int64_t& v) {
    const std::uint8_t* operand = r.at + 3;
    switch (r.op) {
        case kOpByte:
            if (r.n < 1) return false;
            v = static_cast<std::int8_t>(operand[0]);
            return true;
        case kOpWord:
            if (r.n < 2) return false;
            v = static_cast<std::int16_t>(load_u16(operand));
            return true;
        case kOpInt:
            if (r.n < 4) return false;
            v = static_cast<std::int32_t>(load_u32(operand));
            return true;
        case kOpLong:
            if (r.n < 8) return false;
            v = static_cast<std::int64_t>(load_u64(operand));
            return true;
        default:
            return false;
    }
}

// A variable operand without prefix that names an ordinary variable; its id.
bool plain_variable(const Record& r, std::uint32_t& id) {
    if (r.n < 3 || r.at[3] == '`' || r.at[3] == '#') return false;
    id = load_u16(r.at + 4);
    return id >= kFirstOrdinaryVariable;
}

// Stack height and open brackets while translating.
struct Shape {
    std::uint32_t height = 0;
    std::uint32_t opens = 0;
    std::uint32_t open[kMaxTranslatedCode / 3];  // placeholder heights; every "V" is a record of 3 bytes or more
    bool room(std::uint32_t slots) const { return kEvalStackSlots - height >= slots; }
};

// Moves the shape over one record run by its interpreter operator; false
// where the interpreter could run out of stack or operands.
bool follow(const Record& r, Shape& s) {
    switch (r.op) {
        case kOpByte:
        case kOpWord:
        case kOpInt:
        case kOpLong:
        case kOpReal:
        case kOpText:
        case kOpVariable:
        case kOpTarget:
            if (!s.room(1)) return false;
            ++s.height;
            return true;
        case kOpIndexed:
            if (!s.room(1)) return false;
            s.open[s.opens++] = s.height++;
            return true;
        case kOpClose: {
            if (s.opens == 0) return false;
            const std::uint32_t placeholder = s.open[--s.opens];
            if (s.height <= placeholder) return false;
            s.height = placeholder + 1;
            return true;
        }
        case kOpNothing:
            return true;
        case kOpNegate:
        case kOpToText:
        case kOpToNumber:
            return s.height >= 1;
        default:
            if (!is_binary(r) || s.height < 2) return false;
            --s.height;
            return true;
    }
}

Ins make_ins(Form form, const Record& r, std::int64_t constant, std::uint32_t id, std::uint32_t span,
              std::uint8_t op, const Shape& s) {
    return Ins{nullptr, r.at, constant, nullptr, id, static_cast<std::uint16_t>(span), form, op, s.opens > 0};
}

// A fused or direct instruction for the records from rec[0] on (left of
// them), moving the shape; the number of records it stands for, 0 for none.
std::uint32_t fuse(const Record* rec, std::uint32_t left, Shape& s, Ins& ins) {
    const Record& r = rec[0];
    std::int64_t c = 0;
    std::uint32_t id = 0;
    if (r.op == kOpVariable && plain_variable(r, id)) {
        if (left >= 3 && integer_constant(rec[1], c) && is_binary(rec[2]) && s.room(2)) {
            ins = make_ins(Form::VariableConstantOperator, r, c, id, 3, rec[2].op, s);
            ++s.height;
            return 3;
        }
        if (!s.room(1)) return 0;
        ins = make_ins(Form::Variable, r, 0, id, 1, 0, s);
        ++s.height;
        return 1;
    }
    if (r.op == kOpIndexed && plain_variable(r, id) && left >= 3 && integer_constant(rec[1], c) &&
        rec[2].op == kOpClose && s.room(2)) {
        if (left >= 4 && is_binary(rec[3]) && s.height >= 1) {
            ins = make_ins(Form::ElementOperator, r, c, id, 4, rec[3].op, s);
            return 4;
        }
        ins = make_ins(Form::Element, r, c, id, 3, 0, s);
        ++s.height;
        return 3;
    }
    if (integer_constant(r, c) && s.room(1)) {
        if (left >= 2 && is_binary(rec[1]) && s.height >= 1) {
            ins = make_ins(Form::ConstantOperator, r, c, 0, 2, rec[1].op, s);
            return 2;
        }
        ins = make_ins(Form::Constant, r, c, 0, 1, 0, s);
        ++s.height;
        return 1;
    }
    if (is_binary(r) && s.height >= 2) {
        ins = make_ins(Form::Binary, r, 0, 0, 1, r.op, s);
        --s.height;
        return 1;
    }
    return 0;
}

void translate(Program& p, const std::uint8_t* code, std::uint32_t length, std::uint64_t place) {
    p.place = place;
    p.length = length;
    p.binding = 0;
    p.count = 0;
    std::memcpy(p.code, code, length);
    const std::uint8_t* const end = p.code + length;

    // The whole records, up to the first damaged one.
    Record rec[kMaxTranslatedCode / 3];
    std::uint32_t records = 0;
    const std::uint8_t* at = p.code;
    while (end - at >= 3) {
        const std::uint32_t n = load_u16(at + 1);
        if (n > static_cast<std::uint32_t>(end - at - 3)) break;
        rec[records++] = Record{at, at[0], n};
        at += 3 + n;
    }

    Shape s;
    std::uint32_t k = 0;
    while (k < records && p.count < kMaxInstructions - 1) {  // the last instruction is kept for the tail
        Ins& ins = p.ins[p.count];
        std::uint32_t used = fuse(rec + k, records - k, s, ins);
        if (used == 0) {
            if (!follow(rec[k], s)) break;
            ins = make_ins(Form::Records, rec[k], 0, 0, 1, 0, s);
            used = 1;
        }
        ++p.count;
        k += used;
    }
    const std::uint8_t* rest = k < records ? rec[k].at : at;
    if (rest != end) {
        p.ins[p.count++] = Ins{nullptr, rest, 0, nullptr, 0, static_cast<std::uint16_t>(end - rest), Form::Tail, 0, false};
    }
    p.ins[p.count] = Ins{nullptr, nullptr, 0, nullptr, 0, 0, Form::Records, 0, false};  // the end
}

// 0 for an integer variable, 1 for a real one; -1 when the record holds no numbers.
inline int number_kind(const VariableRecord& r) {
    return r.type == kTypeInteger ? 0 : r.type == kTypeReal ? 1 : -1;
}

// The address of element e of a number variable.
inline const void* element_address(const VariableRecord& r, std::int64_t e) {
    const auto i = static_cast<std::size_t>(e);
    return r.type == kTypeInteger ? static_cast<const void*>(r.integers.get() + i)
                                  : static_cast<const void*>(r.reals.get() + i);
}

// The record of a whole variable that can be read as a number, else null.
const VariableRecord* whole_number(const Ins& ins) {
    const VariableRecord* r = find_variable(ins.id);
    if (r == nullptr || r->elementCount < 1 || number_kind(*r) < 0) return nullptr;
    return r;
}

// The record of a one-dimensional number array whose element at the constant
// index exists, else null.
const VariableRecord* element_number(const Ins& ins) {
    const VariableRecord* r = find_variable(ins.id);
    if (r == nullptr || r->dimensionCount != 1 || static_cast<std::uint64_t>(ins.constant) >= r->dimensions[0] ||
        ins.constant >= r->elementCount || number_kind(*r) < 0) {
        return nullptr;
    }
    return r;
}

}  // namespace

void bind_program(Program& p, bool int_mode) {
    for (std::uint32_t k = 0; k < p.count; ++k) {
        Ins& ins = p.ins[k];
        const int a = int_mode || ins.bracket ? 1 : 0;
        const BinaryForms& f = kBinaryForms[ins.op];
        const VariableRecord* r = nullptr;
        ins.value = nullptr;
        switch (ins.form) {
            case Form::Records:
                ins.fn = ins_records;
                break;
            case Form::Tail:
                ins.fn = ins_tail;
                break;
            case Form::Constant:
                ins.fn = kConstantForms[a];
                break;
            case Form::Binary:
                ins.fn = f.binary[a];
                break;
            case Form::ConstantOperator:
                ins.fn = f.constantOperator[a];
                break;
            case Form::Variable:
            case Form::VariableConstantOperator:
                r = whole_number(ins);
                if (r == nullptr) {
                    ins.fn = ins_records;
                    break;
                }
                ins.value = element_address(*r, 0);
                ins.fn = ins.form == Form::Variable ? kVariableForms[number_kind(*r)][a]
                                                    : f.variableConstantOperator[number_kind(*r)][a];
                break;
            case Form::Element:
            case Form::ElementOperator:
                r = element_number(ins);
                if (r == nullptr) {
                    ins.fn = ins_records;
                    break;
                }
                ins.value = element_address(*r, ins.constant);
                ins.fn = ins.form == Form::Element ? kElementForms[number_kind(*r)][a]
                                                   : f.elementOperator[number_kind(*r)][a];
                break;
        }
    }
    p.binding = binding_key(int_mode);
}

ProgramCache g_cache;

void set_translation(bool on) { g_cache.translate = on; }

std::uint32_t g_lastCodeBody = 0;

const Program* translate_into_cache(const std::uint8_t* code, std::uint32_t length, CodePlace place, bool int_mode) {
    if (!g_programs) {
        g_programs.reset(static_cast<Program*>(std::calloc(kProgramCacheEntries, sizeof(Program))));
        if (!g_programs) return nullptr;
        g_cache.entries = g_programs.get();
    }
    Program& p = g_programs[cache_index(place)];
    translate(p, code, length, place_key(place));
    bind_program(p, int_mode);
    return &p;
}

}  // namespace kv::eval_detail

namespace kv {

void set_expression_translation(bool on) { eval_detail::set_translation(on); }

std::uint32_t new_code_body() { return ++eval_detail::g_lastCodeBody; }

}  // namespace kv

// The translator of the expression evaluator: expressions translated on first
// use into short programs of fused instructions.
//
// An expression of a loaded script body is translated on first use into a
// short list of instructions kept in a direct-mapped cache, keyed by the
// body's number, the code's offset in its pool and its length. The code
// itself is not compared: a loaded body's pool never changes, and body
// numbers are not reused. A program depends on the code and on the variable
// store it was translated for: it is translated again when the store was
// created anew. The arithmetic, the variables' types and their shapes are
// all read when it runs.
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
// constant and an operator. Each fused instruction has a fast path for
// numbers: variables that hold numbers and are indexed within range, and
// number operands. A variable operand is fused only when its id is inside the
// store (the translation has proved it, so a run reads the record without
// looking the id up); an id beyond the store is left to the interpreter,
// which reports it. When a fast path does not hold, the instruction
// interprets its own records instead, before it has changed anything. The
// records' type and shape are read on every run, so a variable declared
// again between two runs is read with its new storage, type and shape.
#include <cstring>
#include <new>

#include "script/eval_internal.h"
#include "script/operators.h"

namespace kv::eval_detail {
namespace {

std::unique_ptr<Program[]> g_programs;  // the entries of g_cache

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

Slot* ins_constant(Slot* sp, const Ins& ins) {
    set_integer(*sp, ins.constant);
    return next(sp + 1, ins);
}

inline bool is_number_type(std::uint8_t type) { return type == kTypeInteger || type == kTypeReal; }

// Element e of a number variable, as push_element sets it.
inline void set_element(Slot& s, const VariableRecord& r, std::int64_t e) {
    if (r.type == kTypeInteger) {
        set_integer(s, r.integers[static_cast<std::size_t>(e)]);
    } else {
        set_real(s, r.reals[static_cast<std::size_t>(e)]);
    }
}

// The record of a whole variable that can be read as a number, else null.
inline const VariableRecord* whole_number(const Ins& ins) {
    const VariableRecord* r = ins.record;
    if (r->elementCount < 1 || !is_number_type(r->type)) return nullptr;
    return r;
}

inline void note_whole(const Ins& ins) {
    g.lastId = ins.id;
    g.lastElement = 0;
    g.lastPrefix = 0;
}

// The record of a one-dimensional number array whose element at the constant
// index exists, else null.
inline const VariableRecord* element_number(const Ins& ins) {
    const VariableRecord* r = ins.record;
    if (r->dimensionCount != 1 || static_cast<std::uint64_t>(ins.constant) >= r->dimensions[0] ||
        ins.constant >= r->elementCount || !is_number_type(r->type)) {
        return nullptr;
    }
    return r;
}

// What ")" records for a one-index access.
inline void note_element(const Ins& ins) {
    g.indices[0] = ins.constant;
    g.indexCount = 1;
    g.lastId = ins.id;
    g.lastPrefix = 0;
    g.lastElement = ins.constant;
}

Slot* ins_variable(Slot* sp, const Ins& ins) {
    const VariableRecord* r = whole_number(ins);
    if (r == nullptr) return interpret_then_next(sp, ins);
    note_whole(ins);
    set_element(*sp, *r, 0);
    return next(sp + 1, ins);
}

Slot* ins_element(Slot* sp, const Ins& ins) {
    const VariableRecord* r = element_number(ins);
    if (r == nullptr) return interpret_then_next(sp, ins);
    note_element(ins);
    set_element(*sp, *r, ins.constant);
    return next(sp + 1, ins);
}

using IntOp = std::int64_t (*)(std::int64_t, std::int64_t);
using RealOp = double (*)(double, double);

// A binary operator on two numbers, as the interpreter's operators compute it.
template <IntOp Int, RealOp Real>
inline void apply(Slot& a, const Slot& b) {
    if (g.intArith) {
        a.i = Int(a.i, b.i);
    } else {
        a.d = Real(a.d, b.d);
    }
    a.text = 0;
}

template <IntOp Int, RealOp Real>
inline void apply_constant(Slot& a, std::int64_t c) {
    if (g.intArith) {
        a.i = Int(a.i, c);
    } else {
        a.d = Real(a.d, static_cast<double>(c));
    }
    a.text = 0;
}

template <IntOp Int, RealOp Real>
Slot* ins_binary(Slot* sp, const Ins& ins) {
    Slot& a = sp[-2];
    if ((a.text | sp[-1].text) != 0) return interpret_then_next(sp, ins);
    apply<Int, Real>(a, sp[-1]);
    return next(sp - 1, ins);
}

template <IntOp Int, RealOp Real>
Slot* ins_constant_operator(Slot* sp, const Ins& ins) {
    Slot& a = sp[-1];
    if (a.text != 0) return interpret_then_next(sp, ins);
    apply_constant<Int, Real>(a, ins.constant);
    return next(sp, ins);
}

template <IntOp Int, RealOp Real>
Slot* ins_variable_constant_operator(Slot* sp, const Ins& ins) {
    const VariableRecord* r = whole_number(ins);
    if (r == nullptr) return interpret_then_next(sp, ins);
    note_whole(ins);
    set_element(*sp, *r, 0);
    apply_constant<Int, Real>(*sp, ins.constant);
    return next(sp + 1, ins);
}

template <IntOp Int, RealOp Real>
Slot* ins_element_operator(Slot* sp, const Ins& ins) {
    const VariableRecord* r = element_number(ins);
    if (r == nullptr || sp[-1].text != 0) return interpret_then_next(sp, ins);
    note_element(ins);
    set_element(*sp, *r, ins.constant);
    apply<Int, Real>(sp[-1], *sp);
    return next(sp, ins);
}

std::int64_t i_add(std::int64_t a, std::int64_t b) { return s64(u(a) + u(b)); }
double r_add(double a, double b) { return a + b; }
std::int64_t i_eq(std::int64_t a, std::int64_t b) { return flag(a == b); }
double r_eq(double a, double b) { return rflag(a == b); }
std::int64_t i_ne(std::int64_t a, std::int64_t b) { return flag(a != b); }
double r_ne(double a, double b) { return rflag(a != b); }

// The fused forms of one binary operator.
struct BinaryForms {
    InsFn binary = nullptr;
    InsFn constantOperator = nullptr;
    InsFn variableConstantOperator = nullptr;
    InsFn elementOperator = nullptr;
};

template <IntOp Int, RealOp Real>
constexpr BinaryForms forms() {
    return {ins_binary<Int, Real>, ins_constant_operator<Int, Real>, ins_variable_constant_operator<Int, Real>,
            ins_element_operator<Int, Real>};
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

struct Record {
    const std::uint8_t* at;
    std::uint8_t op;
    std::uint32_t n;
};

inline const BinaryForms* binary_forms(const Record& r) {
    const BinaryForms& f = kBinaryForms[r.op];
    return f.binary != nullptr ? &f : nullptr;
}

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

// The record of a variable operand without prefix that names an ordinary
// variable inside the store, else null.
const VariableRecord* plain_variable(const Record& r, std::uint32_t& id) {
    if (r.n < 3 || r.at[3] == '`' || r.at[3] == '#') return nullptr;
    id = load_u16(r.at + 4);
    return id >= kFirstOrdinaryVariable ? variable_record(id) : nullptr;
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
            if (binary_forms(r) == nullptr || s.height < 2) return false;
            --s.height;
            return true;
    }
}

// A fused or direct instruction for the records from rec[0] on (left of
// them), moving the shape; the number of records it stands for, 0 for none.
std::uint32_t fuse(const Record* rec, std::uint32_t left, Shape& s, Ins& ins) {
    const Record& r = rec[0];
    std::int64_t c = 0;
    std::uint32_t id = 0;
    const BinaryForms* f = nullptr;
    const VariableRecord* v = nullptr;
    if (r.op == kOpVariable && (v = plain_variable(r, id)) != nullptr) {
        if (left >= 3 && integer_constant(rec[1], c) && (f = binary_forms(rec[2])) != nullptr && s.room(2)) {
            ins = Ins{f->variableConstantOperator, r.at, c, v, id, 3};
            ++s.height;
            return 3;
        }
        if (!s.room(1)) return 0;
        ins = Ins{ins_variable, r.at, 0, v, id, 1};
        ++s.height;
        return 1;
    }
    if (r.op == kOpIndexed && (v = plain_variable(r, id)) != nullptr && left >= 3 && integer_constant(rec[1], c) &&
        rec[2].op == kOpClose &&
        s.room(2)) {
        if (left >= 4 && (f = binary_forms(rec[3])) != nullptr && s.height >= 1) {
            ins = Ins{f->elementOperator, r.at, c, v, id, 4};
            return 4;
        }
        ins = Ins{ins_element, r.at, c, v, id, 3};
        ++s.height;
        return 3;
    }
    if (integer_constant(r, c) && s.room(1)) {
        if (left >= 2 && (f = binary_forms(rec[1])) != nullptr && s.height >= 1) {
            ins = Ins{f->constantOperator, r.at, c, nullptr, 0, 2};
            return 2;
        }
        ins = Ins{ins_constant, r.at, c, nullptr, 0, 1};
        ++s.height;
        return 1;
    }
    if ((f = binary_forms(r)) != nullptr && s.height >= 2) {
        ins = Ins{f->binary, r.at, 0, nullptr, 0, 1};
        --s.height;
        return 1;
    }
    return 0;
}

void translate(Program& p, const std::uint8_t* code, std::uint32_t length, std::uint64_t place) {
    p.place = place;
    p.length = length;
    p.store = variable_store_generation();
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
            ins = Ins{ins_records, rec[k].at, 0, nullptr, 0, 1};
            used = 1;
        }
        ++p.count;
        k += used;
    }
    const std::uint8_t* rest = k < records ? rec[k].at : at;
    if (rest != end) {
        p.ins[p.count++] = Ins{ins_tail, rest, 0, nullptr, 0, static_cast<std::uint32_t>(end - rest)};
    } else {
        p.ins[p.count++] = Ins{nullptr, nullptr, 0, nullptr, 0, 0};
    }
}

}  // namespace

ProgramCache g_cache;

void set_translation(bool on) { g_cache.translate = on; }

std::uint32_t g_lastCodeBody = 0;

const Program* translate_into_cache(const std::uint8_t* code, std::uint32_t length, CodePlace place) {
    if (!g_programs) {
        g_programs.reset(new (std::nothrow) Program[kProgramCacheEntries]);
        if (!g_programs) return nullptr;
        g_cache.entries = g_programs.get();
    }
    Program& p = g_programs[cache_index(place)];
    translate(p, code, length, place_key(place));
    return &p;
}

}  // namespace kv::eval_detail

namespace kv {

void set_expression_translation(bool on) { eval_detail::set_translation(on); }

std::uint32_t new_code_body() { return ++eval_detail::g_lastCodeBody; }

}  // namespace kv

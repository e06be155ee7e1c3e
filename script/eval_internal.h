#pragma once
// What the expression evaluator's two halves share: the interpreter
// (eval.cpp: the stack, the operator routines, the entry points) and the
// translator into fused instructions (eval_programs.cpp). Internal to the
// script library; other code goes through script/eval.h.
//
// Each stack slot carries both an integer and a double; the arithmetic in
// force decides which half an operator uses. Integer arithmetic applies in
// the integer modes (1 and 3) and at any bracket depth above 0; the flag
// intArith is kept up to date whenever the depth changes so that operators
// test one byte. A non-zero text tag marks a slot that holds a text in the
// text buffer of that number.
#include <array>
#include <cstdint>
#include <memory>

#include "base/reader.h"
#include "core/errors.h"
#include "script/eval.h"
#include "script/variables.h"

namespace kv::eval_detail {

struct Slot {
    std::int64_t i;
    double d;
    std::uint16_t text;  // 0: a number; else the text buffer that holds the slot's text
};

// An open array access: where its placeholder slot is, and what it names.
struct Bracket {
    std::uint32_t slot;
    std::uint32_t id;
    std::uint8_t prefix;
};

struct EvalState {
    // The small fields first, together: every evaluation resets several of them,
    // and so writes one cache line for them.
    bool intArith = true;
    bool intMode = true;    // modes 1 and 3
    bool ok = true;
    bool lvalue = false;
    std::uint8_t lastPrefix = 0;
    bool addressMode = false;
    bool linkMode = false;
    bool notConstant = false;
    std::uint32_t depth = 0;
    std::uint32_t indexCount = 0;
    // Buffer 0 is never used; numbers 1..kEvalMaxTexts are allocated on first use and kept.
    std::uint32_t nextText = 1;
    std::uint32_t lastId = 0;
    std::int64_t lastElement = 0;

    Slot stack[kEvalStackSlots]{};
    Bracket brackets[kEvalStackSlots]{};  // every "V" pushes a slot, so depth never exceeds the stack
    std::int64_t indices[kEvalStackSlots]{};
    std::unique_ptr<char[]> texts[kEvalMaxTexts + 1];
};

// The evaluator state: one record, used on the frame thread only.
extern EvalState g;

// Reports the error with the stop flag; returns null so that operators can
// return it.
Slot* fail(ErrorCode code);

inline void set_integer(Slot& s, std::int64_t v) {
    if (g.intArith) {
        s.i = v;
    } else {
        s.d = static_cast<double>(v);
    }
    s.text = 0;
}

inline void set_real(Slot& s, double v) {
    if (g.intArith) {
        s.i = real_to_integer(v);
    } else {
        s.d = v;
    }
    s.text = 0;
}

inline std::uint64_t u(std::int64_t v) { return static_cast<std::uint64_t>(v); }
inline std::int64_t s64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
inline std::int64_t flag(bool v) { return v ? 1 : 0; }
inline double rflag(bool v) { return v ? 1.0 : 0.0; }

inline std::uint64_t load_u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}

// The arithmetic of the binary operators, for integers and for reals.
inline std::int64_t i_sub(std::int64_t a, std::int64_t b) { return s64(u(a) - u(b)); }
inline double r_sub(double a, double b) { return a - b; }
inline std::int64_t i_mul(std::int64_t a, std::int64_t b) { return s64(u(a) * u(b)); }
inline double r_mul(double a, double b) { return a * b; }
inline std::int64_t i_div(std::int64_t a, std::int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return s64(0 - u(a));  // INT64_MIN / -1 wraps to INT64_MIN
    return a / b;
}
inline double r_div(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
inline std::int64_t i_mod(std::int64_t a, std::int64_t b) {
    if (b == 0 || b == -1) return 0;  // x % -1 is 0, also for INT64_MIN
    return a % b;
}
inline double r_left(double a, double) { return a; }
inline std::int64_t i_lt(std::int64_t a, std::int64_t b) { return flag(a < b); }
inline double r_lt(double a, double b) { return rflag(a < b); }
inline std::int64_t i_le(std::int64_t a, std::int64_t b) { return flag(a <= b); }
inline double r_le(double a, double b) { return rflag(a <= b); }
inline std::int64_t i_gt(std::int64_t a, std::int64_t b) { return flag(a > b); }
inline double r_gt(double a, double b) { return rflag(a > b); }
inline std::int64_t i_ge(std::int64_t a, std::int64_t b) { return flag(a >= b); }
inline double r_ge(double a, double b) { return rflag(a >= b); }
inline std::int64_t i_and(std::int64_t a, std::int64_t b) { return flag(a != 0 && b != 0); }
inline double r_and(double a, double b) { return rflag(a != 0.0 && b != 0.0); }
inline std::int64_t i_or(std::int64_t a, std::int64_t b) { return flag(a != 0 || b != 0); }
inline double r_or(double a, double b) { return rflag(a != 0.0 || b != 0.0); }
inline std::int64_t i_bitand(std::int64_t a, std::int64_t b) { return a & b; }
inline std::int64_t i_bitor(std::int64_t a, std::int64_t b) { return a | b; }
inline std::int64_t i_bitxor(std::int64_t a, std::int64_t b) { return a ^ b; }

// An operator routine: takes and returns the stack pointer (the first free
// slot) so that it stays in a register across the dispatch loop; null means
// failure.
using OpFn = Slot* (*)(Slot* sp, const std::uint8_t* operand, std::uint32_t n);

// The operator routines, indexed by the operator byte.
extern const std::array<OpFn, 256> kOperators;

// Interprets the records of code[0, length) from sp on. Null when an
// operator failed (reported).
Slot* interpret(Slot* sp, const std::uint8_t* code, std::uint32_t length);

// ---- translated programs (eval_programs.cpp) --------------------------------

constexpr std::uint32_t kProgramCacheEntries = 512;
constexpr std::uint32_t kMaxTranslatedCode = 192;  // longer code is always interpreted
constexpr std::uint32_t kMaxInstructions = 16;

struct Ins;
using InsFn = Slot* (*)(Slot* sp, const Ins& ins);

// What an instruction does; the routine that runs it is chosen when the program
// is bound to the variables' layout and an arithmetic (see bind_program).
enum class Form : std::uint8_t {
    Records,                   // interprets its records
    Tail,                      // interprets the rest of the code
    Constant,                  // pushes the constant
    Binary,                    // the operator on the two top slots
    ConstantOperator,          // the operator on the top slot and the constant
    Variable,                  // pushes a whole variable
    Element,                   // pushes element `constant` of a one-dimensional array
    VariableConstantOperator,  // pushes a whole variable, then the operator with the constant
    ElementOperator,           // the operator on the top slot and element `constant`
};

struct Ins {
    InsFn fn;
    const std::uint8_t* at;  // the first record it stands for, in the program's copy of the code
    std::int64_t constant;
    // The number the instruction reads (an element of an integer or real
    // variable): binding has proved that the variable holds numbers and that
    // the element exists, for the layout the program is bound to.
    const void* value;
    std::uint32_t id;        // the variable it reads
    std::uint16_t span;      // the number of records it stands for; for the tail, the bytes left
    Form form;
    std::uint8_t op;         // the binary operator
    bool bracket;            // inside an array index, where the arithmetic is always integer
};

struct Program {
    std::uint64_t place = 0;      // body << 32 | offset; 0: empty
    // The variable layout and the arithmetic the routines were chosen for:
    // layout << 1 | integer arithmetic; 0 before the first binding.
    std::uint64_t binding = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    Ins ins[kMaxInstructions + 1];  // and the end: an instruction without a routine
    std::uint8_t code[kMaxTranslatedCode];
};

// The direct-mapped cache of programs.
struct ProgramCache {
    Program* entries = nullptr;  // kProgramCacheEntries, allocated on first use and kept
    bool translate = true;
};
extern ProgramCache g_cache;

inline std::uint64_t place_key(CodePlace place) { return std::uint64_t{place.body} << 32 | place.offset; }
inline std::uint32_t cache_index(CodePlace place) {
    return (place.offset ^ (place.body * 0x9E3779B1u >> 23)) & (kProgramCacheEntries - 1);
}
inline std::uint64_t binding_key(bool int_mode) { return variable_layout() << 1 | (int_mode ? 1u : 0u); }

// Translates the code at the place into its cache entry (allocating the cache
// the first time) and binds it; null when the cache cannot be allocated.
const Program* translate_into_cache(const std::uint8_t* code, std::uint32_t length, CodePlace place, bool int_mode);

// Chooses the routine of every instruction for the variables as they are now
// and the arithmetic: the fast routines where the variable holds numbers and
// the element exists, else the routines that interpret the records.
void bind_program(Program& p, bool int_mode);

// The program for the code at the place, translated now if the cache does not
// hold it and bound again when a variable's layout or the arithmetic changed;
// null when the code is to be interpreted. Inline: every evaluation of a
// body's code looks its program up.
[[gnu::always_inline]] inline const Program* program_for(const std::uint8_t* code, std::uint32_t length,
                                                         CodePlace place, bool int_mode) {
    if (!g_cache.translate || length == 0 || length > kMaxTranslatedCode) return nullptr;
    if (g_cache.entries != nullptr) {
        Program& p = g_cache.entries[cache_index(place)];
        if (p.place == place_key(place) && p.length == length) [[likely]] {
            if (p.binding != binding_key(int_mode)) [[unlikely]] bind_program(p, int_mode);
            return &p;
        }
    }
    return translate_into_cache(code, length, place, int_mode);
}

// Translation on (the default) or off: see set_expression_translation.
void set_translation(bool on);

}  // namespace kv::eval_detail

#pragma once
// The expression evaluator: postfix programs of (u8 operator, u16 operand
// length, operand bytes) evaluated to an integer, a real or a text.
//
// The caller picks the arithmetic per evaluation: the integer entry points
// compute every number as a signed 64-bit integer (wrap-around), the real ones
// as doubles. Inside an array index numbers are always integers. Texts live in
// per-evaluation text buffers of 4096 bytes (at most 4095 bytes of text).
//
// The code comes from script files and is not trusted: every operand is
// checked against its length before it is read, and running out of stack
// slots, text buffers or literal space ends the evaluation with an error
// instead of writing past a buffer. A failed operator reports its error once
// and stops the evaluation; the entry point then returns whatever the first
// stack slot holds, and evaluation_succeeded() tells the caller.
//
// The evaluator state is one module-level record: single-threaded use on the
// frame thread only. No allocation happens after the text buffers an
// evaluation needs and the table of translated programs have been created
// once.
//
// Code of a loaded script body, up to 192 bytes long, is translated on first
// use into a cached program of fused instructions (see eval_programs.cpp);
// the result, the errors and every value read back below are the same as
// when the code is interpreted.
#include <cstdint>

#include "core/errors.h"

namespace kv {

constexpr std::uint32_t kEvalStackSlots = 1024;
constexpr std::uint32_t kEvalMaxTexts = 1023;     // texts created in one evaluation
constexpr std::uint32_t kEvalTextSize = 4096;     // bytes per text buffer, NUL included

// Errors of the evaluator (all reported with the stop flag).
constexpr ErrorCode kErrorUnknownOperator = 900030;
constexpr ErrorCode kErrorTextOperand = 160010;       // a text where a number is needed, or text vs number
constexpr ErrorCode kErrorIndexRange = 107010;        // index beyond a dimension
constexpr ErrorCode kErrorIndexCount = 107020;        // wrong number of indices on an indirection id
constexpr ErrorCode kErrorNotANumber = 108210;        // text to number on a text that is no number
// Our own codes:
// 160020: the expression needs more than 1024 stack slots, creates more than
//         1023 texts, or has a text literal longer than 4095 bytes.
constexpr ErrorCode kErrorExpressionTooComplex = 160020;
// 160030: malformed code: an operator header or operand running past the end
//         of the code, an operand shorter than its operator needs, an operator
//         without the stack operands it consumes, or ")" without "V".
constexpr ErrorCode kErrorExpressionMalformed = 160030;

// Where the code of a loaded script body is: the body's number (from
// new_code_body(), never reused in a run) and the code's offset in the body's
// expression pool. The program translated from such code is found again by
// the place alone, without looking at the code: a loaded body's pool does not
// change. Code without a place (body 0: code built at run time, definitions
// evaluated while loading) is interpreted.
struct CodePlace {
    std::uint32_t body = 0;
    std::uint32_t offset = 0;
};

// A number for a script body being loaded, to place its code with.
std::uint32_t new_code_body();

// Indirection ids: the first index of an access is a variable reference.
constexpr bool is_indirection_id(std::uint32_t id) { return id == 50 || id == 51 || id == 52 || id == 70; }

std::int64_t evaluate_integer(const std::uint8_t* code, std::uint32_t length, CodePlace place = {});
std::int64_t evaluate_real_as_integer(const std::uint8_t* code, std::uint32_t length, CodePlace place = {});
double evaluate_integer_as_real(const std::uint8_t* code, std::uint32_t length, CodePlace place = {});
double evaluate_real(const std::uint8_t* code, std::uint32_t length, CodePlace place = {});
// Writes the text result and a NUL into buffer (4096 bytes); returns its length.
// A result that is a number gives the empty text.
std::uint32_t evaluate_text(char* buffer, const std::uint8_t* code, std::uint32_t length, CodePlace place = {});
std::uint32_t evaluate_text_real(char* buffer, const std::uint8_t* code, std::uint32_t length, CodePlace place = {});

// False when the last evaluation stopped at a failing operator.
bool evaluation_succeeded();

// Evaluator kinds (the kind byte of a compiled argument record) select the
// entry point:
//   kind         integer               real                  text
//   1, 3         evaluate_integer      integer_as_real       evaluate_text
//   2            real_as_integer       evaluate_real         evaluate_text
//   4            real_as_integer       evaluate_real         evaluate_text_real
//   6, 8         integer_as_real (*)   integer_as_real       -
//   7, 9, 11-14  evaluate_real (*)     evaluate_real         -
// (*) an integer argument with a real kind receives the real result truncated
// toward zero. Kinds 0, 5, 10 and above 14 have no entry: ok = false, nothing
// is evaluated and the result is 0 / the empty text. ok does not tell whether
// the evaluation itself succeeded (see evaluation_succeeded()).
std::int64_t evaluate_integer_kind(std::uint8_t kind, const std::uint8_t* code, std::uint32_t length, bool& ok, CodePlace place = {});
double evaluate_real_kind(std::uint8_t kind, const std::uint8_t* code, std::uint32_t length, bool& ok, CodePlace place = {});
std::uint32_t evaluate_text_kind(std::uint8_t kind, char* buffer, const std::uint8_t* code, std::uint32_t length,
                                 bool& ok, CodePlace place = {});

// The variable element the last evaluation named last: how commands receive
// output variables. The prefix is 0 for a value, 1 for "`" and 2 for "#"
// (operands that push a reference, id * 2^32 + element index). The lvalue flag
// is set when the expression was a whole-variable target ("v").
std::uint32_t last_variable_id();
std::int64_t last_element_index();
std::uint8_t last_reference_prefix();
bool lvalue_flag();
// The indices of the last closed array access, in the order written.
std::uint32_t index_count();
const std::int64_t* index_list();

// Address mode: the declaring commands evaluate their target with it on. A
// variable at bracket depth 0 is then not read: "x" only records the id, and
// "x[3][4]" records the id and leaves 3 and 4 in the index list.
void set_address_mode(bool on);

// Link mode: variable operands fail at once and raise the not-constant flag.
void set_link_mode(bool on);
bool not_constant_flag();
void clear_not_constant_flag();

// Translation into cached programs is on by default; off, every evaluation is
// interpreted record by record. Lets tests compare the two.
void set_expression_translation(bool on);

}  // namespace kv

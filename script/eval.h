#pragma once
// The expression evaluator: postfix programs of (u8 operator, u16 operand
// length, operand bytes) evaluated to an integer, a real or a text.
#include <cstdint>

namespace kv {

std::int64_t evaluate_integer(const std::uint8_t* code, std::uint32_t length);
std::int64_t evaluate_real_as_integer(const std::uint8_t* code, std::uint32_t length);
double evaluate_integer_as_real(const std::uint8_t* code, std::uint32_t length);
double evaluate_real(const std::uint8_t* code, std::uint32_t length);
// Writes the text result and a NUL into buffer (4096 bytes); returns its length.
std::uint32_t evaluate_text(char* buffer, const std::uint8_t* code, std::uint32_t length);
std::uint32_t evaluate_text_real(char* buffer, const std::uint8_t* code, std::uint32_t length);

// Link mode: variable operands fail at once and raise the not-constant flag.
void set_link_mode(bool on);
bool not_constant_flag();
void clear_not_constant_flag();

}  // namespace kv

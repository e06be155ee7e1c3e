#pragma once
// The variable commands: declarations, assignment, variable information and
// the variable utilities (text conversions, substrings, array edits, reset).
// Their argument tables are described in docs/commands.md.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace kv {

// Our own code: a declaration that writes more than eight indices.
constexpr ErrorCode kErrorTooManyDimensions = 101190;

int cmd_declare_integer();  // 50
int cmd_declare_real();     // 25
int cmd_declare_text();     // 92
int cmd_assign();           // 53
int cmd_variable_info();    // 103
int cmd_var_utility();      // 102

// Shift-JIS text conversions of the utility command, character by character
// (a lead byte and its trail byte are one character; a lead byte at the very
// end stands alone and is copied unchanged).
std::string sjis_to_full_width(std::string_view s);
std::string sjis_to_half_width(std::string_view s);
std::string sjis_upper(std::string_view s, bool double_byte_too);
std::string sjis_lower(std::string_view s, bool double_byte_too);
// Number of characters.
std::int64_t sjis_length(std::string_view s);

// The assignment operators of ASSIGN on one element (0 assign ... 8 XOR; the
// real one takes assign, add, subtract, multiply, divide and the integer ones
// on truncated values). False when the element stays as it was: a divisor of
// 0, or an unknown operator.
bool apply_integer_operator(std::uint8_t op, std::int64_t& current, std::int64_t value);
bool apply_real_operator(std::uint8_t op, double& current, double value);

}  // namespace kv

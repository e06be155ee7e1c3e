#pragma once
// The operator bytes of compiled expressions: each record of an expression is
// (operator byte, u16 operand length, operand). The evaluator runs them and the
// script compiler writes them; both name them from here.
#include <cstdint>

namespace kv {

// Literals and variables (they push a value).
constexpr std::uint8_t kOpByte = 'B';      // integer literal, 1 byte
constexpr std::uint8_t kOpWord = 'W';      // integer literal, 2 bytes
constexpr std::uint8_t kOpInt = 'I';       // integer literal, 4 bytes
constexpr std::uint8_t kOpLong = 'L';      // integer literal, 8 bytes
constexpr std::uint8_t kOpReal = 'F';      // real literal, 8-byte double
constexpr std::uint8_t kOpText = 'M';      // text literal: delimiter, bytes, delimiter
constexpr std::uint8_t kOpVariable = 'H';  // a variable without index (element 0)
constexpr std::uint8_t kOpIndexed = 'V';   // a variable whose index follows, up to kOpClose
constexpr std::uint8_t kOpClose = ')';     // ends the index of kOpIndexed
constexpr std::uint8_t kOpTarget = 'v';    // a variable named as an assignment target
constexpr std::uint8_t kOpNothing = ',';   // separates indices; does nothing

// Operators.
constexpr std::uint8_t kOpNegate = 'R';
constexpr std::uint8_t kOpAdd = '+';  // also joins texts
constexpr std::uint8_t kOpSubtract = '-';
constexpr std::uint8_t kOpMultiply = '*';
constexpr std::uint8_t kOpDivide = '/';
constexpr std::uint8_t kOpModulo = '%';
constexpr std::uint8_t kOpEqual = '=';
constexpr std::uint8_t kOpNotEqual = '!';
constexpr std::uint8_t kOpLess = '<';
constexpr std::uint8_t kOpLessOrEqual = 'S';
constexpr std::uint8_t kOpGreater = '>';
constexpr std::uint8_t kOpGreaterOrEqual = 'Z';
constexpr std::uint8_t kOpAnd = '&';  // logical
constexpr std::uint8_t kOpOr = '|';   // logical
constexpr std::uint8_t kOpBitAnd = 'A';
constexpr std::uint8_t kOpBitOr = 'O';
constexpr std::uint8_t kOpBitXor = '^';
constexpr std::uint8_t kOpToText = 's';
constexpr std::uint8_t kOpToNumber = 'i';

}  // namespace kv

#pragma once
// System values: variable ids 0-999 whose values are engine and machine state
// rather than stored elements. Their records in the variable store give type
// and shape; the evaluator asks the getter of the record's type whenever such
// an id is read, with the element index it computed from the script's
// indices. An id a getter does not know reads 0, 0.0 or the empty text.
#include <cstdint>

#include "shell/core/errors.h"

namespace kv {

constexpr ErrorCode kErrorReadOnlySystemValue = 101150;

// The value an assignment writes; which field counts depends on the target.
struct SystemAssignValue {
    std::int64_t integer = 0;
    double real = 0.0;
    const char* text = "";
};

std::int64_t system_integer(std::uint32_t id, std::int64_t element);
double system_real(std::uint32_t id, std::int64_t element);
// Writes the text and its NUL into buffer (4096 bytes) and returns its length
// (at most 4095).
std::uint32_t system_text(std::uint32_t id, std::int64_t element, char* buffer);

// Element assignment to a system value with operator op (0 assign, 1 add, ...).
// Ids that are not writable are 101150 (result false).
bool system_assign(std::uint32_t id, std::int64_t element, std::uint8_t op, const SystemAssignValue& value);

}  // namespace kv

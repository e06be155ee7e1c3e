#pragma once
// The system values scripts read by name: id, type and shape. The script
// compiler writes a variable definition for every entry so that the runtime
// knows each value's type and dimensions. This is the one place that names
// system values; the full id table grows here.
#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

struct SystemValueName {
    std::string_view name;
    std::uint16_t id;
    std::uint8_t type;      // 1 integer, 2 real, 3 text
    std::uint32_t elements; // 0: a single value; otherwise a one-dimensional array of this size
};

std::span<const SystemValueName> system_value_names();
const SystemValueName* find_system_value(std::string_view name);

// Ids the compiler uses for subroutine parameters and returned values.
constexpr std::uint16_t kSysParamInt = 53, kSysParamReal = 54, kSysParamText = 55;
constexpr std::uint16_t kSysReturnedInt = 60, kSysReturnedReal = 61, kSysReturnedText = 62;

}  // namespace kv

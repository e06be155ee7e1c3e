// System value getters. The engine state they read (dates, timers, call
// frames, input, paths) is wired in with the task and input subsystems; until
// then every id reads as unknown and no id is writable.
#include "script/system_values.h"

namespace kv {

std::int64_t system_integer(std::uint32_t id, std::int64_t element) {
    static_cast<void>(id);
    static_cast<void>(element);
    return 0;
}

double system_real(std::uint32_t id, std::int64_t element) {
    static_cast<void>(id);
    static_cast<void>(element);
    return 0.0;
}

std::uint32_t system_text(std::uint32_t id, std::int64_t element, char* buffer) {
    static_cast<void>(id);
    static_cast<void>(element);
    buffer[0] = 0;
    return 0;
}

bool system_assign(std::uint32_t id, std::int64_t element, std::uint8_t op, const SystemAssignValue& value) {
    static_cast<void>(element);
    static_cast<void>(op);
    static_cast<void>(value);
    reportScriptErrorf(kErrorReadOnlySystemValue, 1, {id});
    return false;
}

}  // namespace kv

#include "script/system_value_names.h"

namespace kv {

namespace {

constexpr SystemValueName kNames[] = {
    {"date", 0, 1, 16},           // local date and time fields; 8-15: the same at engine start
    {"timer", 1, 1, 5},           // 0: system milliseconds; 1-4: engine timers
    {"pi", 10, 2, 0},
    {"debug", 11, 1, 0},
    {"loop_counter", 48, 1, 0},   // counter of the innermost open loop, from 1
    {"highest_system_id", 49, 1, 0},
    {"param_int", 53, 1, 16},     // parameters the current subroutine received
    {"param_real", 54, 2, 16},
    {"param_text", 55, 3, 16},
    {"param_given", 56, 1, 16},
    {"param_int_count", 57, 1, 0},
    {"param_real_count", 58, 1, 0},
    {"param_text_count", 59, 1, 0},
    {"returned_int", 60, 1, 16},  // values the last called subroutine returned
    {"returned_real", 61, 2, 16},
    {"returned_text", 62, 3, 16},
    {"returned_given", 63, 1, 16},
    {"returned_int_count", 64, 1, 0},
    {"returned_real_count", 65, 1, 0},
    {"returned_text_count", 66, 1, 0},
    {"task_int", 67, 1, 16},
    {"task_real", 68, 2, 16},
    {"task_text", 69, 3, 16},
    {"engine_version", 108, 1, 0},
    {"frame_count", 109, 1, 0},
    {"pass_count", 110, 1, 0},
    {"message_text", 122, 3, 0},
    {"set_value", 124, 1, 0},
    {"task_name", 125, 3, 0},
    {"char", 127, 3, 256},        // the one-byte text of byte k
};

}  // namespace

std::span<const SystemValueName> system_value_names() { return kNames; }

const SystemValueName* find_system_value(std::string_view name) {
    for (const SystemValueName& n : kNames) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

}  // namespace kv

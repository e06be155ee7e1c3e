#pragma once
// System values: variable ids 0-999 whose values are engine and machine state
// rather than stored elements. Their records in the variable store give type
// and shape; the evaluator asks the getter of the record's type whenever such
// an id is read, with the element index it computed from the script's
// indices. An id a getter does not know reads 0, 0.0 or the empty text. What
// every id means, and which ones scripts may write, is the table of
// script/system_ids.h (docs/system-values.md).
#include <cstdint>
#include <string>

#include "core/errors.h"

namespace kv {

constexpr ErrorCode kErrorReadOnlySystemValue = 101150;
constexpr ErrorCode kErrorIndirectType = 108230;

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
// Ids that are not writable are 101150; an indirect write (50, 51, 52) to an
// element of another type is 108230 (result false).
bool system_assign(std::uint32_t id, std::int64_t element, std::uint8_t op, const SystemAssignValue& value);

// Command results: the store helpers for ordinary variables, system_assign
// for system ids, and an indirection id (50-52, 70) whose reference names an
// ordinary variable stands for the referenced element.
bool store_result_number(std::uint32_t id, std::int64_t element, std::int64_t value);
bool store_result_real(std::uint32_t id, std::int64_t element, double value);
bool store_result_text(std::uint32_t id, std::int64_t element, const char* bytes, std::uint32_t length);
// 0, 0.0 or the empty text, whichever the destination's type takes.
bool store_result_zero(std::uint32_t id, std::int64_t element);
// The type of the destination (kTypeNone when it has no storage).
std::uint8_t result_type(std::uint32_t id, std::int64_t element);

// ---- engine timers (k = 1..4) ------------------------------------------------
// Elapsed milliseconds, computed in 32 bits: (running ? now : pause start) - base.
std::uint32_t engine_timer_elapsed(int k);
// The display-settings command's timer arguments (low byte of the value): 0
// pauses a running timer, 1 resumes a paused one; anything else changes nothing.
void control_engine_timer(int k, std::uint8_t value);
// The end of an inactivity pause: running timers do not count the paused time.
void add_pause_to_engine_timers(std::uint32_t paused_ms);
// All four timers running from now (engine start).
void start_engine_timers(std::uint32_t now);

// ---- current base paths of the named trees ------------------------------------
// The layer, sound and menu subsystems resolve their paths against these; the
// task tree's base path is always empty.
struct TreeBasePaths {
    std::string layer;
    std::string sound;
    std::string menu;
};
TreeBasePaths& tree_base_paths();

}  // namespace kv

#pragma once
// Argument decoding. Every command handler with arguments first decodes the
// current instruction's argument records: each is evaluated by the value type
// its command declares, checked by its declared range check, and made
// reachable through its declared position.
#include <cstdint>
#include <string>
#include <string_view>

#include "script/command_names.h"
#include "script/eval.h"

namespace kv {

constexpr int kMaxPositions = 100;

struct VariableTarget {
    std::uint32_t id = 0;
    std::int64_t element = 0;
    bool lvalue = false;
};

// 0 on success; -1 after reporting an error.
int decode_arguments(int slot);
// The same, but text arguments are always evaluated as plain texts (calls and returns,
// whose label argument reuses the evaluator-kind byte).
int decode_call_arguments(int slot);
inline int decode_arguments(Slot slot) { return decode_arguments(slot_number(slot)); }
inline int decode_call_arguments(Slot slot) { return decode_call_arguments(slot_number(slot)); }

bool argument_given(int position);
std::int64_t argument_int(int position);
const char* argument_text(int position);        // "" when absent
std::uint32_t argument_text_length(int position);
std::string argument_string(int position);     // the text as a string, "" when absent
const std::uint8_t* argument_raw(int position, std::uint32_t& length);  // expression bytes
CodePlace argument_place(int position);                                 // where they are, for the evaluator
std::uint8_t argument_operator(int position);
std::uint8_t argument_kind(int position);
VariableTarget argument_target(int position);

// Applies an assignment operator (0 assign, 1 add, 2 subtract, 3 multiply, 4 divide) to a property.
// A division by 0 keeps the current value.
std::int64_t apply_operator(std::uint8_t op, std::int64_t current, std::int64_t value);

// The range check of a check code; reports and returns false when v is outside it.
bool range_check(int slot, int position, int check_code, std::int64_t v);

}  // namespace kv

#pragma once
// The layer commands: LAYER_SET (slot 1), LAYER_IMAGE_OP (2), LAYER_DELETE (3),
// LAYER_QUERY (4), SET_OPTION_FLAGS (14) and the cell-strip commands LAYER_FILE_OP,
// LAYER_MISC and LAYER_INFO (109 to 111). Arguments: docs/commands.md and the
// command catalogue (script/catalogue.cpp).
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "script/command_names.h"

namespace kv::layer {


// Our own code: an argument whose operation this build does not carry out yet
// (command name, argument position).
constexpr ErrorCode kErrNotImplemented = 109010;

// Binds the commands above into the command table.
void add_layer_commands();

// The command option flags of slots 1 to 121 (SET_OPTION_FLAGS); all 0 at start.
std::uint8_t option_flag(int slot);
inline std::uint8_t option_flag(Slot slot) { return option_flag(slot_number(slot)); }
void reset_option_flags();

// The path a command names with a text argument and an optional number: "bg" with 5
// is "bg.5"; for a set path the number goes before the closing "/" ("bg/" with 5 is
// "bg.5/").
std::string numbered_path(std::string path, bool has_number, std::int64_t number);

int cmd_layer_set();
int cmd_layer_delete();
int cmd_layer_query();
int cmd_set_option_flags();
int cmd_layer_file_op();
int cmd_layer_misc();
int cmd_layer_info();

}  // namespace kv::layer

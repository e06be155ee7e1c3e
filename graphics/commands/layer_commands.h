#pragma once
// The layer commands: LAYER_SET (slot 1), LAYER_IMAGE_OP (2), LAYER_DELETE (3),
// LAYER_QUERY (4), SET_OPTION_FLAGS (14) and the cell-strip commands LAYER_FILE_OP,
// LAYER_MISC and LAYER_INFO (109 to 111). Arguments: docs/commands.md and the
// command catalogue (script/catalogue.cpp).
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/node_tree.h"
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

// The GPU device's part of LAYER_SET (TextureLevel, GpuSprite, CopyFrame, Present),
// called with the layer's node after its other properties are set, while the decoded
// arguments are still at hand: 0, or -1 after reporting. nullptr (no device): those
// arguments do nothing.
using GpuLayerHook = int (*)(NamedNode* node);
void set_gpu_layer_hook(GpuLayerHook hook);
// Loading an animated-character file (type .psb) into a layer, given the located file's
// name: 0 loaded, 1 the file could not be read, -1 no player could be made (reported).
// nullptr (no bridge): the file loads as a 2 x 2 picture like any image.
using CharacterLoader = int (*)(NamedNode* node, const std::string& found);
void set_character_loader(CharacterLoader loader);

int cmd_layer_set();
int cmd_layer_delete();
int cmd_layer_query();
int cmd_set_option_flags();
int cmd_layer_file_op();
int cmd_layer_misc();
int cmd_layer_info();

}  // namespace kv::layer

#pragma once
// The command catalogue: for each of the 121 command slots the engine's name
// and, per argument position, the name script authors use, the value type and
// the range check. The script compiler writes kvc.kbn from it, and the
// engine's tests read it so that names in messages match the compiled files.
#include <cstdint>
#include <string_view>
#include <vector>

#include "script/script_set.h"

namespace kv {

// How the compiler treats an argument beyond its value type.
enum class ArgUse : std::uint8_t {
    Plain,    // an expression of the value type
    Output,   // names the variable element that receives a result (&name)
    Real,     // raw: an expression the handler evaluates as a real
    Number,   // raw: an expression the handler evaluates as an integer or a real; the
              // record's kind tells which the expression is computed in
    Literal,  // raw: the bytes of a literal text (no expression)
    Target,   // raw: filled in by the compiler (jump targets, declaration targets)
};

struct CatalogueArg {
    std::string_view name;   // empty: the position is not used
    std::uint8_t valueType;  // 0 integer, 1 text, 2 raw
    std::uint8_t checkCode;  // range check of integer arguments
    ArgUse use;
};

struct CatalogueCommand {
    std::string_view name;
    std::vector<CatalogueArg> args;  // index = argument position
};

// Slot 0..120.
const CatalogueCommand& catalogue_command(int slot);
// The argument position of a name within a command (case-insensitive), or -1.
int catalogue_argument(int slot, std::string_view name);
// The slot of a command name (case-insensitive), or -1.
int catalogue_slot(std::string_view name);
// The command definitions of kvc.kbn, in slot order.
std::vector<CommandDef> catalogue_command_defs();

}  // namespace kv

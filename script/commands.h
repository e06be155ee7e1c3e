#pragma once
// The 121-slot command table. A command is its slot number; its name comes
// from the compiled command file and appears only in messages.
#include "script/script_set.h"

namespace kv {

// Fills every slot with the default handler, then installs the engine's handlers.
void register_command_handlers();
CommandHandler handler_for(int index);

// Installs a handler into a slot (subsystems while registering; tests).
void set_command_handler(int slot, CommandHandler handler);
inline void set_command_handler(Slot slot, CommandHandler handler) { set_command_handler(slot_number(slot), handler); }

// A command the compiled command file declares but this build does not provide.
constexpr std::int32_t kErrorCommandMissing = 900050;

// Reports that the running instruction's command is not available in this build
// (900050 with the command's name and slot) and returns -1.
int default_command_handler();

// A list of (slot, handler) that register_command_handlers installs after the defaults.
struct CommandBinding {
    constexpr CommandBinding(Slot s, CommandHandler h) : slot(slot_number(s)), handler(h) {}
    constexpr CommandBinding(int s, CommandHandler h) : slot(s), handler(h) {}  // tests' own slots
    int slot;
    CommandHandler handler;
};
void add_command_bindings(const CommandBinding* bindings, int count);

}  // namespace kv

namespace kv {
// Forgets the bindings added so far (tests build several engines in one process).
void clear_command_bindings();
}  // namespace kv

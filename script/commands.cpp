#include "script/commands.h"

#include <array>
#include <vector>

#include "shell/core/errors.h"

namespace kv {

namespace {

std::array<CommandHandler, kCommandSlots> g_table = [] {
    std::array<CommandHandler, kCommandSlots> t{};
    t.fill(default_command_handler);
    return t;
}();

std::vector<CommandBinding>& bindings() {
    static std::vector<CommandBinding> b;
    return b;
}

}  // namespace

int default_command_handler() {
    reportError(900050, 1);
    return -1;
}

void add_command_bindings(const CommandBinding* list, int count) {
    for (int i = 0; i < count; ++i) {
        bindings().push_back(list[i]);
        set_command_handler(list[i].slot, list[i].handler);
    }
}

void register_command_handlers() {
    g_table.fill(default_command_handler);
    for (const CommandBinding& b : bindings()) set_command_handler(b.slot, b.handler);
}

CommandHandler handler_for(int index) {
    if (index < 0 || index >= kCommandSlots) return default_command_handler;
    return g_table[static_cast<std::size_t>(index)];
}

void set_command_handler(int slot, CommandHandler handler) {
    if (slot < 0 || slot >= kCommandSlots) return;
    g_table[static_cast<std::size_t>(slot)] = handler != nullptr ? handler : default_command_handler;
}

}  // namespace kv

namespace kv {
void clear_command_bindings() { bindings().clear(); }
}  // namespace kv

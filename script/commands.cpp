#include "script/commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "script/decode.h"
#include "script/flow.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "script/task_commands.h"
#include "script/utility_commands.h"
#include "script/variable_commands.h"
#include "core/errors.h"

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

// A command slot without a handler: the compiled command file names a command this
// build does not have. The report names it (its name in the command file and its
// slot); the script position comes with every report made while an instruction runs.
int default_command_handler() {
    const Interpreter& in = interpreter();
    int slot = -1;
    if (in.current != nullptr && in.current->body != nullptr && in.currentInstruction < in.current->body->commands.size())
        slot = in.current->body->commands[in.currentInstruction];
    std::string_view name = command_name(slot);
    reportScriptErrorf(kErrorCommandMissing, 1, {name.empty() ? std::string_view("?") : name, slot});
    return -1;
}

void add_command_bindings(const CommandBinding* list, int count) {
    for (int i = 0; i < count; ++i) {
        auto& all = bindings();
        auto same = std::find_if(all.begin(), all.end(), [&](const CommandBinding& b) { return b.slot == list[i].slot; });
        if (same != all.end()) *same = list[i];
        else all.push_back(list[i]);
        set_command_handler(list[i].slot, list[i].handler);
    }
}

namespace {

int nop() { return 0; }

template <int Slot>
int decode_only() {
    return decode_arguments(Slot) != 0 ? -1 : 0;
}

// The script runtime's own commands; other subsystems add theirs with add_command_bindings.
constexpr CommandBinding kScriptCommands[] = {
    {0, nop},   {9, nop},   {51, nop},  {77, nop},  {80, nop},  {82, nop},  {83, nop},  {84, nop},
    {15, decode_only<15>}, {61, decode_only<61>}, {66, decode_only<66>}, {67, decode_only<67>},
    {68, decode_only<68>}, {76, decode_only<76>}, {88, decode_only<88>}, {99, decode_only<99>},
    {101, decode_only<101>},
    {11, cmd_block_test},  {13, cmd_end_program}, {42, cmd_jump},          {43, cmd_call},
    {44, cmd_block_begin}, {45, cmd_block_exit},  {46, cmd_block_break},   {47, cmd_block_restart},
    {48, cmd_block_end},   {52, cmd_label_exists}, {55, cmd_repeat_begin}, {56, cmd_repeat_break},
    {57, cmd_repeat_next}, {58, cmd_repeat_end},  {79, cmd_return},        {94, cmd_script_info},
    {104, cmd_wait},
    {25, cmd_declare_real}, {50, cmd_declare_integer}, {53, cmd_assign}, {92, cmd_declare_text},
    {102, cmd_var_utility}, {103, cmd_variable_info},
    {95, cmd_task_set},    {96, cmd_task_end},    {97, cmd_task_query},   {81, cmd_text_flush},
    {108, cmd_text_append}, {112, cmd_text_append_value},
    {5, cmd_clipboard_set}, {6, cmd_clipboard_get}, {7, cmd_file_read_fields}, {8, cmd_file_field_count},
    {98, cmd_file_read_lines}, {78, cmd_registry_read}, {60, cmd_math_function},
};

}  // namespace

void register_command_handlers() {
    g_table.fill(default_command_handler);
    for (const CommandBinding& b : kScriptCommands) set_command_handler(b.slot, b.handler);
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

/*
 * Keeps one table of command handlers indexed by slot, with every slot starting at
 * default_command_handler, which reports a missing command. Subsystems pass (slot, handler)
 * bindings to add_command_bindings, which installs them at once and also remembers them.
 * register_command_handlers resets the table, installs the script runtime's own kScriptCommands,
 * then replays the remembered bindings, so a remembered binding wins over a built-in one for the
 * same slot. handler_for and set_command_handler treat slots outside 0..kCommandSlots-1 as the
 * default handler or ignore them.
 */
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

// Filled during static initialization, so handler_for returns a callable default even before
// register_command_handlers runs; no entry is ever null.
std::array<CommandHandler, kCommandSlots> g_table = [] {
    std::array<CommandHandler, kCommandSlots> t{};
    t.fill(default_command_handler);
    return t;
}();

// A function-local static is constructed on first use, so the list is ready whenever
// add_command_bindings is first called.
std::vector<CommandBinding>& bindings() {
    static std::vector<CommandBinding> b;
    return b;
}

}  // namespace

// A command slot without a handler: the compiled command file names a command this
// build does not have. The report names it (its name in the command file and its
// slot); the script position comes with every report made while an instruction runs.
int default_command_handler() {
    // The slot is read only when a task, its body and an in-range instruction index exist;
    // otherwise it stays -1.
    const Interpreter& in = interpreter();
    int slot = -1;
    if (in.current != nullptr && in.current->body != nullptr && in.currentInstruction < in.current->body->commands.size())
        slot = in.current->body->commands[in.currentInstruction];
    std::string_view name = command_name(slot);
    // An empty name is reported as "?", and the slot number is reported with it.
    reportScriptErrorf(kErrorCommandMissing, 1, {name.empty() ? std::string_view("?") : name, slot});
    return -1;
}

// One slot keeps one remembered binding: a later binding for the same slot replaces the earlier
// one in place, so the replay in register_command_handlers installs the last handler given.
void add_command_bindings(const CommandBinding* list, int count) {
    for (int i = 0; i < count; ++i) {
        auto& all = bindings();
        auto same = std::find_if(all.begin(), all.end(), [&](const CommandBinding& b) { return b.slot == list[i].slot; });
        if (same != all.end()) *same = list[i];
        else all.push_back(list[i]);
        // Installed at once as well, so the handler works without another
        // register_command_handlers.
        set_command_handler(list[i].slot, list[i].handler);
    }
}

namespace {

// Accepts the instruction without decoding its arguments.
int nop() { return 0; }

// Decodes and range-checks the arguments, so bad values are still reported, and does nothing else.
template <Slot S>
int decode_only() {
    return decode_arguments(S) != 0 ? -1 : 0;
}

// The script runtime's own commands; other subsystems add theirs with add_command_bindings.
constexpr CommandBinding kScriptCommands[] = {
    {Slot::Nop0, nop},
    {Slot::Nop9, nop},
    {Slot::Marker, nop},
    {Slot::Nop77, nop},
    {Slot::Nop80, nop},
    {Slot::Nop82, nop},
    {Slot::Nop83, nop},
    {Slot::Nop84, nop},
    {Slot::DecodeOnly15, decode_only<Slot::DecodeOnly15>},
    {Slot::ArrayCompute, decode_only<Slot::ArrayCompute>},
    {Slot::DecodeOnly66, decode_only<Slot::DecodeOnly66>},
    {Slot::DecodeOnly67, decode_only<Slot::DecodeOnly67>},
    {Slot::DecodeOnly68, decode_only<Slot::DecodeOnly68>},
    {Slot::DecodeOnly76, decode_only<Slot::DecodeOnly76>},
    {Slot::DecodeOnly88, decode_only<Slot::DecodeOnly88>},
    {Slot::DecodeOnly99, decode_only<Slot::DecodeOnly99>},
    {Slot::DecodeOnly101, decode_only<Slot::DecodeOnly101>},
    {Slot::BlockTest, cmd_block_test},
    {Slot::EndProgram, cmd_end_program},
    {Slot::Jump, cmd_jump},
    {Slot::Call, cmd_call},
    {Slot::BlockBegin, cmd_block_begin},
    {Slot::BlockExit, cmd_block_exit},
    {Slot::BlockBreak, cmd_block_break},
    {Slot::BlockRestart, cmd_block_restart},
    {Slot::BlockEnd, cmd_block_end},
    {Slot::LabelExists, cmd_label_exists},
    {Slot::RepeatBegin, cmd_repeat_begin},
    {Slot::RepeatBreak, cmd_repeat_break},
    {Slot::RepeatNext, cmd_repeat_next},
    {Slot::RepeatEnd, cmd_repeat_end},
    {Slot::Return, cmd_return},
    {Slot::ScriptInfo, cmd_script_info},
    {Slot::Wait, cmd_wait},
    {Slot::DeclareReal, cmd_declare_real},
    {Slot::DeclareInt, cmd_declare_integer},
    {Slot::Assign, cmd_assign},
    {Slot::DeclareText, cmd_declare_text},
    {Slot::VarUtility, cmd_var_utility},
    {Slot::VariableInfo, cmd_variable_info},
    {Slot::TaskSet, cmd_task_set},
    {Slot::TaskEnd, cmd_task_end},
    {Slot::TaskQuery, cmd_task_query},
    {Slot::TextFlush, cmd_text_flush},
    {Slot::TextAppend, cmd_text_append},
    {Slot::TextAppendValue, cmd_text_append_value},
    {Slot::ClipboardSet, cmd_clipboard_set},
    {Slot::ClipboardGet, cmd_clipboard_get},
    {Slot::FileReadFields, cmd_file_read_fields},
    {Slot::FileFieldCount, cmd_file_field_count},
    {Slot::FileReadLines, cmd_file_read_lines},
    {Slot::RegistryRead, cmd_registry_read},
    {Slot::MathFunction, cmd_math_function},
};

}  // namespace

// Refilling first drops handlers set directly through set_command_handler; the order after that
// makes remembered bindings override built-in ones.
void register_command_handlers() {
    g_table.fill(default_command_handler);
    for (const CommandBinding& b : kScriptCommands) set_command_handler(b.slot, b.handler);
    for (const CommandBinding& b : bindings()) set_command_handler(b.slot, b.handler);
}

CommandHandler handler_for(int index) {
    // An index of -1 or kCommandSlots gets the default handler, which reports the command by the
    // current instruction's slot.
    if (index < 0 || index >= kCommandSlots) return default_command_handler;
    return g_table[static_cast<std::size_t>(index)];
}

void set_command_handler(int slot, CommandHandler handler) {
    if (slot < 0 || slot >= kCommandSlots) return;
    // A null handler restores the default, so the table never holds null; out-of-range slots are
    // ignored above.
    g_table[static_cast<std::size_t>(slot)] = handler != nullptr ? handler : default_command_handler;
}

}  // namespace kv

namespace kv {
// Only the remembered list is cleared; handlers already in the table stay until the next
// register_command_handlers refills it.
void clear_command_bindings() { bindings().clear(); }
}  // namespace kv

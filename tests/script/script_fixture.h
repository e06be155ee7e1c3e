#pragma once
// Builds small compiled script sets with the writer and loads them into a
// headless engine with a virtual clock.
#include <gtest/gtest.h>

#include "../shell/shell_fixture.h"
#include "archive/file_service.h"
#include "script/catalogue.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "core/errors.h"

namespace kv::testing {

// A command set whose slots are named "CMD<n>" with one integer argument "value".
inline std::vector<CommandDef> plain_commands() {
    std::vector<CommandDef> cmds(kCommandSlots);
    for (int i = 0; i < kCommandSlots; ++i) {
        cmds[static_cast<std::size_t>(i)].name = "CMD" + std::to_string(i);
        cmds[static_cast<std::size_t>(i)].args = {ArgDef{"value", 0, 0}};
    }
    return cmds;
}

inline kbn::Instruction op(std::uint8_t command, std::uint32_t line = 1) {
    kbn::Instruction i;
    i.command = command;
    i.line = line;
    return i;
}

class ScriptEngine : public HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        reset_script_set();
        clear_command_bindings();
        clear_error_table();
        file_sources().workFolder = dir_.string() + "/";
        tables_.commands = plain_commands();
        ASSERT_TRUE(create_task_tree());
    }
    void TearDown() override {
        destroy_task_tree();
        reset_script_set();
        clear_command_bindings();
        variable_hooks() = default_variable_hooks();
        HeadlessEngine::TearDown();
    }
    // The catalogue's definitions of these slots (names, argument positions, value
    // types and range checks), as the script compiler writes them.
    void use_catalogue(std::initializer_list<int> slots) {
        const std::vector<CommandDef> defs = catalogue_command_defs();
        for (int slot : slots) tables_.commands[static_cast<std::size_t>(slot)] = defs[static_cast<std::size_t>(slot)];
    }
    void bind(int slot, CommandHandler h) {
        CommandBinding b{slot, h};
        add_command_bindings(&b, 1);
    }
    // Writes the tables to the title folder and loads them; SYSTEM_START defaults to instruction 0 of script 0.
    bool load() {
        bool has_start = false;
        for (auto& l : tables_.labels) has_start |= l.name == "SYSTEM_START";
        if (!has_start && add_start_) tables_.labels.push_back({"SYSTEM_START", 0, 0, 0, 0});
        if (!kbn::write_script_set_to(tables_, dir_.string())) return false;
        return load_compiled_script_set();
    }
    kbn::ScriptSetTables tables_;
    bool add_start_ = true;
};

}  // namespace kv::testing

#pragma once
// A headless engine with a virtual clock, fresh for every test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "core/engine_state.h"
#include "shell/spine.h"

namespace kv::testing {

inline std::filesystem::path make_temp_dir(const std::string& tag) {
    auto base = std::filesystem::temp_directory_path() / ("kavrin-test-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base;
}

class HeadlessEngine : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        cwd_ = std::filesystem::current_path(ec);
        dir_ = make_temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "run");
        ::setenv("KAVRIN_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        reset_engine_state();
        spine_hooks() = SpineHooks{};
        platform::Options o;
        o.backend = platform::Backend::Headless;
        o.virtual_clock = true;
        std::string err;
        plat_ = platform::create(o, err);
        ASSERT_TRUE(plat_);
        engine().os = plat_.get();
        engine().headless = true;
    }
    void TearDown() override {
        set_lifecycle_probe(nullptr);
        spine_hooks() = SpineHooks{};
        engine().os = nullptr;
        plat_.reset();
        // The engine works in its title folder; go back before that folder is removed.
        std::error_code ec;
        std::filesystem::current_path(cwd_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    platform::Clock& clock() { return *plat_->clock; }

    // A title whose only task stays on its one instruction and yields every frame;
    // command 0 is bound to do that.
    static kbn::ScriptSetTables yielding_title() {
        clear_command_bindings();
        CommandBinding b{0, yield_forever};
        add_command_bindings(&b, 1);
        kbn::ScriptSetTables tables;
        tables.commands.resize(1);
        tables.commands[0].name = "YIELD";
        tables.scripts = {{"start.txt", 0, {kbn::Instruction{}}}};
        tables.labels = {{"SYSTEM_START", 0, 0, 0, 0}};
        return tables;
    }
    static int yield_forever() {
        set_task_pc(*interpreter().current, interpreter().currentInstruction);
        return 1;
    }

    std::filesystem::path dir_;
    std::filesystem::path cwd_;
    std::unique_ptr<platform::Platform> plat_;
};

}  // namespace kv::testing

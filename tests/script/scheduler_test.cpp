#include <gtest/gtest.h>

#include "core/errors.h"
#include "script/runtime.h"
#include "script_fixture.h"

namespace kv {
namespace {

std::vector<std::string> g_ran;

// Test commands.
int cmd_record() {
    g_ran.push_back(interpreter().currentNode->name);
    return 1;
}
int cmd_loop() {  // back to the first instruction
    interpreter().current->pc = 0;
    return 0;
}
int cmd_end_self() {
    free_node(interpreter().currentNode);
    return 1;
}
int cmd_wait_frame() {
    interpreter().current->waitFrames = 1;
    return 1;
}
int cmd_wait_50ms() {
    interpreter().current->waitDeadline = engine().os->clock->now_ms() + 50;
    return 1;
}
bool g_rerun_once = false;
int cmd_rerun_at_own_priority() {
    if (g_rerun_once) {
        g_rerun_once = false;
        request_rerun(interpreter().currentNode->priority);
    }
    return 0;
}

enum : std::uint8_t { kRecord = 1, kLoop = 2, kEndSelf = 3, kWaitFrame = 4, kWait50 = 5, kRerun = 6 };

class Scheduler : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        g_ran.clear();
        bind(kRecord, cmd_record);
        bind(kLoop, cmd_loop);
        bind(kEndSelf, cmd_end_self);
        bind(kWaitFrame, cmd_wait_frame);
        bind(kWait50, cmd_wait_50ms);
        bind(kRerun, cmd_rerun_at_own_priority);
        // Script 0: record, loop. Script 1: end self. Script 2: wait a frame, record, loop.
        // Script 3: wait 50 ms, record, loop. Script 4: rerun request, record, loop.
        tables_.scripts = {
            {"main.txt", 0, {testing::op(kRecord, 10), testing::op(kLoop, 11)}},
            {"end.txt", 0, {testing::op(kEndSelf)}},
            {"wait.txt", 0, {testing::op(kWaitFrame), testing::op(kRecord), testing::op(kLoop)}},
            {"waitms.txt", 0, {testing::op(kWait50), testing::op(kRecord), testing::op(kLoop)}},
            {"rerun.txt", 0, {testing::op(kRerun), testing::op(kRecord), testing::op(kLoop)}},
        };
        ASSERT_TRUE(load());
    }
    NamedNode* task(const std::string& path, std::int64_t priority, std::uint16_t script) {
        NamedNode* n = create_task(path, priority);
        EXPECT_NE(n, nullptr);
        EXPECT_TRUE(set_task_position(*task_of(n), script, 0));
        return n;
    }
    void pass() {
        ++script_runtime().interpreterPasses;
        run_root_pass();
    }
    // The frame step's loop: passes until no command asks for another one.
    void frame() {
        do {
            script_runtime().rerunRequested = 0;
            pass();
        } while (script_runtime().rerunRequested != 0);
    }
    std::vector<std::string> take_log() { return std::exchange(g_ran, {}); }
};

TEST_F(Scheduler, EqualPrioritiesRunInReverseOrderOfCreation) {
    task("a", 50, 0);
    task("b", 50, 0);
    task("c", 200, 0);
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"c", "SYSTEM", "b", "a"}));
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"c", "SYSTEM", "b", "a"}));
}

TEST_F(Scheduler, ATaskEndingItselfDoesNotSkipItsSibling) {
    task("a", 10, 0);
    task("b", 20, 1);
    task("c", 30, 0);
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "c", "a"}));
    EXPECT_EQ(find_task("b"), nullptr);
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "c", "a"}));
}

TEST_F(Scheduler, WaitsInFramesAndMilliseconds) {
    // The millisecond clock wraps at 2^32: a wait that crosses the wrap lasts as long as any other.
    for (std::uint32_t start : {0u, 0xFFFFFFFFu - 20u}) {
        SCOPED_TRACE(start);
        clock().sleep_ms(start - clock().now_ms());
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());  // no SYSTEM noise: only the tasks below run
        free_node(find_task("SYSTEM"));
        task("frame", 10, 2);
        task("ms", 20, 3);
        pass();  // both start waiting
        EXPECT_EQ(take_log(), std::vector<std::string>{});
        pass();  // a wait of one frame resumes in the next frame
        EXPECT_EQ(take_log(), std::vector<std::string>{"frame"});
        clock().sleep_ms(49);
        pass();  // "frame" loops back into its wait; 49 ms are not enough for "ms"
        EXPECT_EQ(take_log(), std::vector<std::string>{});
        clock().sleep_ms(1);
        pass();
        EXPECT_EQ(take_log(), (std::vector<std::string>{"ms", "frame"}));
    }
}

TEST_F(Scheduler, ADisabledGroupHidesItsSubtree) {
    NamedNode* g = create_task_group("g", 10);
    ASSERT_NE(g, nullptr);
    task("g/inner", 1, 0);
    task("outer", 5, 0);
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "inner", "outer"}));
    task_of(g)->enableB = 0;
    pass();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "outer"}));
}

TEST_F(Scheduler, RerunKeySkipsTasksAboveItInTheNextPass) {
    task("low", 10, 0);
    task("mid", 20, 4);
    task("high", 30, 0);
    g_rerun_once = true;
    frame();
    // Pass 1: everyone; mid asks for a rerun keyed at its own priority (20).
    // Pass 2: SYSTEM, the group and high are skipped; mid and low run again.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "high", "mid", "low", "mid", "low"}));
    EXPECT_EQ(script_runtime().rerunKey, 0);
    frame();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"SYSTEM", "high", "mid", "low"}));
}

TEST_F(Scheduler, RunningPastTheLastInstructionIsAnError) {
    destroy_task_tree();
    ASSERT_TRUE(create_task_tree());
    free_node(find_task("SYSTEM"));
    NamedNode* n = task("t", 1, 0);
    // One past the end of script 0, and far past it.
    for (std::uint32_t pc : {2u, 70000u}) {
        engine().quitRequested = 0;
        error_state().errorDialogShown = false;  // each report is written
        task_of(n)->pc = pc;
        ::testing::internal::CaptureStderr();
        pass();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("error 105030:"), std::string::npos) << err;
        EXPECT_NE(err.find("main.txt"), std::string::npos) << err;
        EXPECT_EQ(engine().quitRequested, 1);
    }
}

TEST_F(Scheduler, ErrorsInsideACommandNameTheScriptLine) {
    bind(7, [] {
        reportScriptErrorf(104060, 1, {"x.png"});
        return -1;
    });
    // Commands are bound when a body loads; script 5 is loaded after the binding.
    tables_.scripts.push_back({"err.txt", 0, {testing::op(kRecord, 3), testing::op(7, 42)}});
    destroy_task_tree();
    reset_script_set();
    ASSERT_TRUE(create_task_tree());
    ASSERT_TRUE(load());
    free_node(find_task("SYSTEM"));
    task("t", 1, 5);
    ::testing::internal::CaptureStderr();
    pass();
    pass();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "error 104060: err.txt:42: [x.png]ファイルが\\n存在しません。\n");
    EXPECT_EQ(error_state().errorFile, "err.txt");
    EXPECT_EQ(error_state().errorLine, 42);
}

}  // namespace
}  // namespace kv

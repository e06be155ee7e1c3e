#include <gtest/gtest.h>

#include <csignal>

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
    set_task_pc(*interpreter().current, 0);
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

// Between two commands the dispatch loop tests only the handler's result and one attention
// flag; each case is a command that changes something the loop must see before the next
// command runs. Script "probe.txt" is: the probe (line 1), a mark (line 2, goes on), a mark
// that yields (line 3), a jump back to the probe. Script "other.txt" is: a mark that yields
// (line 20), a jump back to it. The probe acts in the first pass only.
int (*g_attention_probe)() = nullptr;
std::vector<std::uint32_t> g_attention_marks;
int cmd_attention_probe() {
    return g_attention_probe != nullptr ? std::exchange(g_attention_probe, nullptr)() : 0;
}
int cmd_attention_mark() {
    const Interpreter& in = interpreter();
    g_attention_marks.push_back(in.current->body->lines[in.currentInstruction]);
    return 0;
}
int cmd_attention_mark_and_yield() {
    cmd_attention_mark();
    return 1;
}

TEST_F(Scheduler, WhatACommandChangesIsSeenBeforeTheNextCommand) {
    enum : std::uint8_t { kAttentionProbe = 8, kMark = 9, kMarkYield = 10 };
    bind(kAttentionProbe, cmd_attention_probe);
    bind(kMark, cmd_attention_mark);
    bind(kMarkYield, cmd_attention_mark_and_yield);
    const auto probe_script = static_cast<std::uint16_t>(tables_.scripts.size());
    const auto other_script = static_cast<std::uint16_t>(probe_script + 1);
    tables_.scripts.push_back({"probe.txt", 0,
                               {testing::op(kAttentionProbe, 1), testing::op(kMark, 2), testing::op(kMarkYield, 3),
                                testing::op(kLoop, 4)}});
    tables_.scripts.push_back({"other.txt", 0, {testing::op(kMarkYield, 20), testing::op(kLoop, 21)}});
    destroy_task_tree();
    reset_script_set();
    ASSERT_TRUE(create_task_tree());
    ASSERT_TRUE(load());
    static std::uint16_t s_other;
    s_other = other_script;

    using Marks = std::vector<std::uint32_t>;
    struct Case {
        const char* what;
        int (*probe)();
        Marks first;       // the marks of the pass in which the probe acts
        bool quits;        // the pass ends with a quit request
        bool ends;         // the task is gone afterwards
        bool moves;        // the task is in "other.txt" afterwards
        Marks second;      // the next pass (quit and pause lifted)
    };
    const Case cases[] = {
        {"a command that goes on", [] { return 0; }, {2, 3}, false, false, false, {2, 3}},
        {"only the low byte of the result counts", [] { return 0x100; }, {2, 3}, false, false, false, {2, 3}},
        {"a yield", [] { return 1; }, {}, false, false, false, {2, 3}},
        {"an error return", [] { return -1; }, {}, false, false, false, {2, 3}},
        {"a quit request", [] { request_quit(); return 0; }, {}, true, false, false, {2, 3}},
        {"a stop signal", [] { std::raise(SIGTERM); return 0; }, {}, true, false, false, {2, 3}},
        // The next command waits for the end of the pause (here: it yields, as the engine
        // does not run) and runs once the pause is over.
        {"the pause begins", [] { set_scripts_paused(true); return 0; }, {}, false, false, false, {2, 3}},
        {"the task ends itself", [] { free_node(interpreter().currentNode); return 0; }, {}, false, true, false, {}},
        {"a jump", [] { set_task_pc(*interpreter().current, 2); return 0; }, {3}, false, false, false, {2, 3}},
        {"another script", [] { return set_task_position(*interpreter().current, s_other, 0) ? 0 : -1; },
         {20}, false, false, true, {20}},
    };
    platform::catch_stop_signals(&engine().quitRequested, &engine().dispatchAttention);
    set_run_while_inactive(false);
    engine().running = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());
        free_node(find_task("SYSTEM"));
        NamedNode* n = task("t", 1, probe_script);
        g_attention_marks.clear();
        g_attention_probe = c.probe;
        ++script_runtime().interpreterPasses;
        const int quit = run_root_pass();
        EXPECT_EQ(g_attention_marks, c.first);
        EXPECT_EQ(quit != 0, c.quits);
        EXPECT_EQ(find_task("t") == nullptr, c.ends);
        if (!c.ends) {
            EXPECT_EQ(task_of(n)->scriptNumber, c.moves ? other_script : probe_script);
        }
        engine().quitRequested = 0;
        platform::clear_stop_signal();
        set_scripts_paused(false);
        g_attention_marks.clear();
        pass();
        EXPECT_EQ(g_attention_marks, c.second);
    }
    set_run_while_inactive(true);
    platform::catch_stop_signals(nullptr);
}

TEST_F(Scheduler, FallingOffTheLastInstructionIsAnErrorAtThatInstruction) {
    // A body whose last command goes on: the task runs into the stop after it.
    bind(9, cmd_attention_mark);
    tables_.scripts.push_back({"open.txt", 0, {testing::op(9, 5), testing::op(9, 6)}});
    destroy_task_tree();
    reset_script_set();
    ASSERT_TRUE(create_task_tree());
    ASSERT_TRUE(load());
    free_node(find_task("SYSTEM"));
    NamedNode* n = task("t", 1, static_cast<std::uint16_t>(tables_.scripts.size() - 1));
    g_attention_marks.clear();
    ::testing::internal::CaptureStderr();
    pass();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_attention_marks, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_NE(err.find("error 105030: open.txt:6:"), std::string::npos) << err;
    EXPECT_EQ(engine().quitRequested, 1);
    EXPECT_EQ(task_of(n)->pc, 2u);  // left on the stop, as when put there
}

}  // namespace
}  // namespace kv

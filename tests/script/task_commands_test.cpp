/*
 * Tests the task commands and the text buffer: priority arithmetic, creating, moving and ending
 * tasks, the state text that copies a task's block, call and repeat stacks onto another task, and
 * appending to and flushing the buffer. A log command bound to slot 30 records integers in
 * g_logged, so tests see which tasks ran and in what order. Most tests build one Program, register
 * its labels, then load it and drive root passes or run it whole. Error tables reset the engine
 * and rebuild the task tree before each case.
 */
#include "script/task_commands.h"

#include <gtest/gtest.h>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "core/errors.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/runtime.h"
#include "script/system_values.h"
#include "script/text_buffer.h"

namespace kv {
namespace {

using testing::arg_bytes;
using testing::arg_expr;
using testing::arg_int;
using testing::arg_text;
using testing::Program;

constexpr std::uint8_t kLogValue = 30;
std::vector<std::int64_t> g_logged;
// Decodes the arguments for its slot and records argument 0; on a decode failure it returns -1 and
// logs nothing, so g_logged shows exactly which log commands ran, in order.
int cmd_log_value() {
    if (decode_arguments(kLogValue) != 0) return -1;
    g_logged.push_back(argument_int(0));
    return 0;
}

class TaskCommands : public testing::CommandEngine {
protected:
    void SetUp() override {
        CommandEngine::SetUp();
        // g_logged and the text buffer are global, so both are cleared before each test.
        g_logged.clear();
        clear_text_buffer_now();
        use_catalogue({43, 44, 55, 81, 95, 96, 97, 104, 108, 112});
        bind(kLogValue, cmd_log_value);
    }
    void log(Program& p, std::int64_t v) { p.add(kLogValue, {arg_int(0, v)}); }
    // Expects path to name an existing task and returns that task by reference.
    static ScriptTask& task(const char* path) { return *task_of(find_task(path)); }
};

TEST_F(TaskCommands, PriorityArithmetic) {
    struct Case {
        std::int64_t base;
        std::uint8_t op;
        std::int64_t value;
        std::int64_t expected;
    } cases[] = {
        {3, 2, 5, 1},   {3, 1, 5, 8},   {3, 1, -5, -2},  {10, 4, 0, 10},  {10, 4, 3, 3},
        {2, 3, -1, 1},  {7, 0, -9, -9}, {0, 4, 0, 1},    {5, 0, 0x100000007, 7},
        {0x7FFFFFFF, 1, 1, INT32_MIN},  {INT32_MIN, 4, -1, INT32_MIN},
    };
    // Op 0 replaces the base and op 1 adds with 32-bit wrap (0x7FFFFFFF + 1 gives INT32_MIN),
    // while op 2 takes 5 from 3 yet ends at 1; the value 0x100000007 acts as 7, so only its low 32
    // bits count.
    for (const Case& c : cases)
        EXPECT_EQ(combine_task_priority(c.base, c.op, c.value), c.expected) << c.base << " op " << int(c.op) << " " << c.value;
}

TEST_F(TaskCommands, SetMovesPrioritiesAndRunNowTakesAKey) {
    Program p;
    // An existing task at priority 3 loses 5: it stays at 1 and moves before the others.
    p.add(95, {arg_text(0, "worker"), arg_int(3, 5, 2)});
    // A new task created with run-now: argument 3 is the re-run key, not its priority.
    p.add(95, {arg_text(0, "late"), arg_text(34, "LATE"), arg_int(3, 50), arg_int(37, 1), arg_int(4, 11),
               arg_int(14, 3)});
    log(p, 1);
    p.add(104, {arg_int(0, 1)});  // wait a frame
    p.end();
    std::uint32_t late = p.here();
    log(p, 2);
    p.add(104, {arg_int(0, 100)});
    std::uint32_t idle = p.here();
    p.add(104, {arg_int(0, 100)});
    tables_.labels.push_back({"LATE", late, 0, 0, 0});
    tables_.scripts = {p.script};
    ASSERT_TRUE(load());
    ASSERT_NE(create_task("other", 2), nullptr);
    // Both existing tasks are parked on a wait, so during the frame they only hold their
    // priorities.
    ASSERT_TRUE(set_task_position(task("other"), 0, idle));
    ASSERT_NE(create_task("worker", 3), nullptr);
    ASSERT_TRUE(set_task_position(task("worker"), 0, idle));
    // One frame: passes repeat while a re-run is requested.
    do {
        // The flag is cleared before each pass so only a request made during that pass triggers
        // another, and the pass counter advances as a new frame would.
        script_runtime().rerunRequested = 0;
        ++script_runtime().interpreterPasses;
        run_root_pass();
    } while (script_runtime().rerunRequested != 0);
    EXPECT_EQ(find_task("worker")->priority, 1);
    EXPECT_EQ(interpreter().root->firstChild, find_task("worker"));
    ASSERT_NE(find_task("late"), nullptr);
    EXPECT_EQ(find_task("late")->priority, 1);
    // Argument 4 landed in the new task's first integer parameter and argument 14 in its first
    // real parameter.
    EXPECT_EQ(task("late").paramInts[0], 11);
    EXPECT_DOUBLE_EQ(task("late").paramReals[0], 3.0);
    EXPECT_EQ(g_logged, (std::vector<std::int64_t>{1, 2}));  // the new task ran in the same frame
    EXPECT_FALSE(error_state().errorReported);
}

TEST_F(TaskCommands, EndingTheCurrentTaskYieldsAnotherContinues) {
    Program p;
    p.add(96, {arg_text(0, "victim")});
    log(p, 1);  // runs: ending another task continues
    p.add(95, {arg_text(0, "self"), arg_text(34, "SELF")});
    p.add(104, {arg_int(0, 1)});
    log(p, 3);
    p.end();
    std::uint32_t self = p.here();
    log(p, 2);
    p.add(96, {arg_text(0, "self")});
    log(p, 99);  // never runs: the task ended itself
    tables_.labels.push_back({"SELF", self, 0, 0, 0});
    tables_.scripts = {p.script};
    ASSERT_TRUE(load());
    ASSERT_NE(create_task("victim", 1), nullptr);
    // Victim is parked at self + 2, the log of 99, so a 99 in g_logged would show it ran before
    // being ended.
    ASSERT_TRUE(set_task_position(task("victim"), 0, self + 2));
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(g_logged, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(find_task("self"), nullptr);
    EXPECT_EQ(find_task("victim"), nullptr);
}

TEST_F(TaskCommands, EndAndSetErrors) {
    struct Case {
        std::uint8_t slot;
        std::vector<kbn::Arg> args;
        ErrorCode error;
    } cases[] = {
        {96, {arg_text(0, "SYSTEM")}, kErrorEndSystemTask},
        {96, {arg_text(0, ":/SYSTEM")}, kErrorEndSystemTask},
        {96, {}, kErrorEndSystemTask},
        {96, {arg_text(0, "nobody")}, kErrorNoSuchTask},
        {96, {arg_text(0, "grp/")}, kErrorTaskGroupName},
        {95, {arg_text(0, "nobody"), arg_int(1, 1)}, kErrorNoSuchTask},
        {95, {arg_text(0, "new"), arg_text(34, "NOWHERE")}, kErrorUnknownLabel},
        {95, {arg_text(0, "grp/"), arg_text(34, "NOWHERE")}, kErrorTaskGroupName},
    };
    // Ending SYSTEM by plain name, with the :/ prefix or with no name is refused; a trailing slash
    // marks a group name; setting an unknown task without a label and creating one at an unknown
    // label fail with different codes.
    for (const Case& c : cases) {
        reset_engine_state();
        engine().os = plat_.get();
        file_sources().workFolder = dir_.string() + "/";
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());
        Program p;
        p.add(c.slot, c.args);
        p.end();
        EXPECT_EQ(run(p), c.error) << int(c.slot) << " " << log_;
    }
}

TEST_F(TaskCommands, StateTextTakenWithQueryRestoresWithSet) {
    declare(1000, kTypeText);
    declare(1001, kTypeInteger);
    Program p;
    std::uint32_t block = p.here();
    // A block whose end is 8 opens here, then a repeat of count 3 ending at 9, then SUB is called,
    // so the query inside sees one record of each kind.
    p.add(44, {arg_int(0, 1), kbn::Arg{1, 0, 0, {}, true, 0}, kbn::Arg{2, 0, 0, {}, true, 8}});
    std::uint32_t repeat = p.here();
    p.add(55, {arg_int(0, 3), kbn::Arg{1, 0, 0, {}, true, 9}});
    p.add(43, {arg_text(0, "SUB")});
    p.end();
    std::uint32_t sub = p.here();
    // Command 97 with argument 19 set stores the state text into $1000 and with argument 17 set
    // the call depth into $1001; the task copy then starts from that text.
    p.add(97, {arg_expr(1, "$1000"), arg_int(19, 1)});
    p.add(97, {arg_expr(1, "$1001"), arg_int(17, 1)});
    p.add(95, {arg_text(0, "copy"), arg_text(34, "IDLE"), arg_expr(35, "$1000")});
    p.end();
    std::uint32_t idle = p.here();
    p.add(104, {arg_int(0, 100)});
    tables_.labels.push_back({"SUB", sub, 0, 0, 0});
    tables_.labels.push_back({"IDLE", idle, 0, 0, 0});
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(1001), 1);  // call depth
    const ScriptTask& s = task("SYSTEM");
    const ScriptTask& c = task("copy");
    // The copy resumes at the command after the query, with SYSTEM's block, call and repeat
    // records and the repeat counter at 1.
    EXPECT_EQ(c.pc, sub + 1);  // just after the query
    EXPECT_EQ(c.blockDepth, 1);
    EXPECT_EQ(c.callDepth, 1);
    EXPECT_EQ(c.repeatDepth, 1);
    EXPECT_EQ(c.blocks[0]->head, block);
    EXPECT_EQ(c.blocks[0]->end, 8u);
    EXPECT_EQ(c.calls[0]->returnIndex, s.calls[0]->returnIndex);
    EXPECT_EQ(c.calls[0]->savedBlockDepth, 1);
    EXPECT_EQ(c.calls[0]->savedRepeatDepth, 1);
    EXPECT_EQ(c.repeats[0]->body, repeat + 1);
    EXPECT_EQ(c.repeats[0]->end, 9u);
    EXPECT_EQ(c.repeats[0]->counter, 1);
    EXPECT_EQ(c.repeats[0]->count, 3);
    // Encoding the restored copy reproduces the queried text, so encoding and restoring
    // round-trip.
    EXPECT_EQ(task_state_text(c), text(1000));
}

TEST_F(TaskCommands, BadStateTextsRestoreNothing) {
    Program p;
    p.end();
    ASSERT_EQ(run(p), 0) << log_;
    ScriptTask source;
    source.blockDepth = 2;
    source.blocks[0] = std::make_unique<BlockRecord>(BlockRecord{1, 5, 9});
    source.repeatDepth = 1;
    source.repeats[0] = std::make_unique<RepeatRecord>(RepeatRecord{0, 3, 8, 2, -1});
    source.pc = 7;
    // The state text of a hand-built task with two block levels, one repeat and pc 7 is the base
    // for each corrupted variant.
    const std::string good = task_state_text(source);
    std::string deep = good;
    deep[8] = 'e';  // block depth 0x40 = 64
    deep[9] = 'a';
    std::string letter = good;
    // Position 12 gets a letter the format does not accept.
    letter[12] = 'z';
    std::string unknown = good;
    // The last eight characters name the script; an unknown name gives a different error from a
    // malformed text.
    unknown.replace(unknown.size() - 8, 8, "MAIN.TXX");
    struct Case {
        std::string text;
        ErrorCode error;
    } cases[] = {
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x09", 8) + good.substr(8), kErrorBadTaskState},
        {good.substr(0, 5), kErrorBadTaskState},
        {deep, kErrorBadTaskState},
        {letter, kErrorBadTaskState},
        {good.substr(0, good.size() - 1), kErrorBadTaskState},  // shorter than its name length
        {good.substr(0, 60), kErrorBadTaskState},
        {unknown, kErrorTaskStateScript},
    };
    for (const Case& c : cases) {
        ScriptTask t;
        error_state().errorReported = false;
        error_state().errorDialogShown = false;
        ::testing::internal::CaptureStderr();
        // Each failure must be reported on stderr with its code and leave the target task with
        // zero depths and pc 0.
        EXPECT_FALSE(restore_task_state(t, c.text, 95));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("error " + std::to_string(c.error)), std::string::npos) << err;
        EXPECT_EQ(t.blockDepth, 0);
        EXPECT_EQ(t.repeatDepth, 0);
        EXPECT_EQ(t.pc, 0u);
    }
    // Letter case of the script name does not matter.
    std::string upper = good;
    upper.replace(upper.size() - 8, 8, "MAIN.TXT");
    ScriptTask t;
    ASSERT_TRUE(restore_task_state(t, upper, 95));
    EXPECT_EQ(t.blockDepth, 2);
    EXPECT_EQ(t.blocks[0]->end, 9u);
    // The last RepeatRecord field, -1 in the source, comes back as the repeat count.
    EXPECT_EQ(t.repeats[0]->count, -1);
    EXPECT_EQ(t.pc, 7u);
}

TEST_F(TaskCommands, TextBufferAppendsFlushesAndResets) {
    Program p;
    p.add(108, {arg_bytes(0, "A\x82\xa0")});             // one single-byte and one double-byte character
    p.add(112, {arg_int(0, 42)});                        // kind 1: decimal
    p.add(112, {arg_text(0, "\xb1\t", 3)});              // half-width katakana and a tab: spaces
    p.add(81, {kbn::Arg{7, 2, 0, kbn::expr_int(5), false, 0}});  // TEXT_FLUSH: words of its first record
    p.add(104, {arg_int(0, 1)});
    p.end();
    tables_.scripts = {p.script};
    ASSERT_TRUE(load());
    ++script_runtime().interpreterPasses;
    ::testing::internal::CaptureStderr();
    run_root_pass();  // up to the flush, which yields
    ::testing::internal::GetCapturedStderr();
    const TextBuffer& b = text_buffer();
    // Text and classes both hold seven entries, one class per byte, and the flush leaves a reset
    // pending.
    EXPECT_EQ(std::string(b.text, b.textLength), "A\x82\xa0" "42  ");
    EXPECT_EQ(std::string(b.classes, b.classCount), "1211" "11" "E");
    EXPECT_TRUE(b.resetPending);
    // The flushing task records where it stopped in textUnit; the second word equals the size of
    // the flush's expression record.
    EXPECT_EQ(task("SYSTEM").textUnit[0], 0x20007u);
    EXPECT_EQ(task("SYSTEM").textUnit[1], kbn::expr_int(5).size());
    char value[kEvalTextSize];
    // Id 122 reads the buffer's text as a system value.
    system_text(122, 0, value);
    EXPECT_STREQ(value, "A\x82\xa0" "42  ");
    ++script_runtime().interpreterPasses;
    run_root_pass();  // the flushing task runs again: the buffer is cleared first
    // Lengths drop to 0 and resetPending clears once the pending reset is done.
    EXPECT_EQ(b.textLength, 0u);
    EXPECT_EQ(b.classCount, 0u);
    EXPECT_FALSE(b.resetPending);
}

TEST_F(TaskCommands, TextBufferLimits) {
    struct Case {
        std::uint32_t filled;
        kbn::Arg arg;
        std::uint8_t slot;
        ErrorCode error;
    } cases[] = {
        {8187, arg_bytes(0, "abc"), 108, 0},
        {8188, arg_bytes(0, "abc"), 108, kErrorTextBufferFull},
        {8187, arg_text(0, "ab", 3), 112, 0},
        {8188, arg_text(0, "ab", 3), 112, kErrorTextBufferFull},
        {0, arg_text(0, std::string(1025, 'x'), 3), 112, kErrorAppendedValueTooLong},
        {0, arg_text(0, std::string(1024, 'x'), 3), 112, 0},
    };
    // 8187 + 3 = 8190 bytes is accepted while 8188 + 3 = 8191 is rejected; a single appended text
    // may have 1024 bytes but not 1025.
    for (const Case& c : cases) {
        reset_engine_state();
        engine().os = plat_.get();
        file_sources().workFolder = dir_.string() + "/";
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());
        clear_text_buffer_now();
        // The buffer is cleared, then prefilled with c.filled bytes so the append meets the limit
        // exactly.
        text_buffer_set_text(std::string(c.filled, 'f'));
        Program p;
        p.add(c.slot, {c.arg});
        p.end();
        EXPECT_EQ(run(p), c.error) << c.filled << " " << log_;
        // Whether or not the append failed, the text stays below kTextBufferSize and
        // nul-terminated.
        EXPECT_LT(text_buffer().textLength, kTextBufferSize);
        EXPECT_EQ(text_buffer().text[text_buffer().textLength], 0);
    }
}

}  // namespace
}  // namespace kv

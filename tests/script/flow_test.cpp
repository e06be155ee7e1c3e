/*
 * Tests the script interpreter's control flow by building tiny programs in memory, writing them
 * out through the fixture's load and running root passes until the engine quits. The Asm helper
 * appends instructions and returns the index of each block or repeat opener, so its end target can
 * be patched once the closing instruction's index is known. The three test commands bound in SetUp
 * write into the global g_log and g_given vectors. SetUp clears both, so each test starts empty.
 * The tests then compare those logs, and the SYSTEM task's block, repeat and call depths, with the
 * expected flow.
 */
#include <gtest/gtest.h>

#include <map>

#include "archive/file_service.h"
#include "core/errors.h"
#include "script/decode.h"
#include "script/eval.h"
#include "script/runtime.h"
#include "script/variables.h"
#include "script_fixture.h"

namespace kv {
namespace {

using kbn::Arg;

// Test commands: LOG n appends n to a log; PROBE records which of positions 0-2 were given.
constexpr std::uint8_t kLog = 30, kProbe = 31, kChecked = 32;
// Values appended by cmd_log in execution order. This is the main record of which instructions ran
// and in what order.
std::vector<std::int64_t> g_log;
// One entry per PROBE run, holding whether positions 0, 1 and 2 were given to that instruction.
std::vector<std::vector<bool>> g_given;

int cmd_log() {
    // A nonzero decode result ends the command with -1 before anything is appended, so a failed
    // decode never logs.
    if (decode_arguments(kLog) != 0) return -1;
    g_log.push_back(argument_int(0));
    return 0;
}
int cmd_probe() {
    if (decode_arguments(kProbe) != 0) return -1;
    // Every position is asked about, including ones the instruction left out, so a position kept
    // over from an earlier decode would show up here.
    g_given.push_back({argument_given(0), argument_given(1), argument_given(2)});
    return 0;
}
// Only decoding is done, and its result is returned as is, so a range failure on the "volume"
// argument comes back through the decoder's error path.
int cmd_checked() { return decode_arguments(kChecked); }

// A tiny assembler over the script-set writer.
struct Asm {
    // run copies this script into the fixture tables, so changes to the Asm after run don't reach
    // the loaded program.
    kbn::Script script{"flow.txt", 0, {}};
    // Index the next added instruction will get; here() - 1 is the index of the one just added.
    std::uint32_t here() const { return static_cast<std::uint32_t>(script.instructions.size()); }
    kbn::Instruction& add(std::uint8_t command, std::vector<Arg> args = {}) {
        kbn::Instruction i;
        i.command = command;
        i.line = here() + 1;
        i.args = std::move(args);
        script.instructions.push_back(std::move(i));
        // The reference is used right away to add arguments, because a later add may reallocate
        // the vector and leave it dangling.
        return script.instructions.back();
    }
    // num, real and text wrap a constant expression at the given position, and target carries a
    // flag and an instruction index instead of an expression.
    static Arg num(std::uint8_t pos, std::int64_t v) { return Arg{pos, 1, 0, kbn::expr_int(v), false, 0}; }
    static Arg real(std::uint8_t pos, double v) { return Arg{pos, 7, 0, kbn::expr_real(v), false, 0}; }
    static Arg text(std::uint8_t pos, std::string_view s) { return Arg{pos, 1, 0, kbn::expr_text(s), false, 0}; }
    static Arg target(std::uint8_t pos, std::uint32_t t) { return Arg{pos, 0, 0, {}, true, t}; }
    void log(std::int64_t v) { add(kLog, {num(0, v)}); }
    void jump(std::string_view label) { add(42, {text(0, label)}); }
    void call(std::string_view label) { add(43, {text(0, label)}); }
    void ret() { add(79); }
    // BLOCK_BEGIN cond; the end target is patched by end_block.
    std::uint32_t begin_block(std::int64_t cond) {
        // Both targets start at 0. end_block fills position 2, and position 1 (the alternative)
        // stays 0 unless a test patches it, as FalseConditionsSkipToTheAlternativeOrTheEnd does.
        add(44, {num(0, cond), target(1, 0), target(2, 0)});
        return here() - 1;
    }
    void end_block(std::uint32_t begin) {
        // The end target is the index of the closing instruction added on the next line.
        script.instructions[begin].args[2].target = here();
        add(48);
    }
    std::uint32_t begin_repeat(std::int64_t count) {
        add(55, {num(0, count), target(1, 0)});
        return here() - 1;
    }
    void end_repeat(std::uint32_t begin) {
        // As with blocks, the end target points at the closing REPEAT instruction added next.
        script.instructions[begin].args[1].target = here();
        add(58);
    }
    void stop() {  // END_PROGRAM
        add(13);
    }
};

// Takes the catalogue definitions for the flow commands Asm emits, and keeps the plain one-integer
// definition for the other slots.
class Flow : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        g_log.clear();
        g_given.clear();
        auto& c = tables_.commands;
        // These are the slots Asm and the tests emit, so their arguments decode with the
        // catalogue's positions, types and range checks.
        use_catalogue({13, 42, 43, 44, 46, 48, 55, 56, 58, 79, 104});
        // PROBE gets three positions, none range-checked, in place of the single plain value
        // argument.
        c[kProbe].args = {ArgDef{"a", 0, 0}, ArgDef{"b", 0, 0}, ArgDef{"c", 0, 0}};
        c[kChecked].name = "CHECKED";
        // The third field is the range check code; 12 is the same code that
        // RangeChecksAtTheirBounds tests.
        c[kChecked].args = {ArgDef{"volume", 0, 12}};
        bind(kLog, cmd_log);
        bind(kProbe, cmd_probe);
        bind(kChecked, cmd_checked);
    }
    // Loads the program with SYSTEM_START at 0 and runs passes until the engine quits.
    void run(Asm& a, int max_passes = 50) {
        tables_.scripts = {a.script};
        // load adds a SYSTEM_START label at instruction 0 when none exists, so SYSTEM begins at
        // the program's first instruction.
        ASSERT_TRUE(load());
        // max_passes stops a program that never quits; each pass raises the pass counter before
        // running.
        for (int i = 0; i < max_passes && !engine().quitRequested; ++i) {
            ++script_runtime().interpreterPasses;
            run_root_pass();
        }
    }
    // Requires the SYSTEM task to exist; the result is dereferenced without a check.
    ScriptTask& system() { return *task_of(find_task("SYSTEM")); }
};

TEST_F(Flow, RangeChecksAtTheirBounds) {
    struct Case {
        int code;
        std::int64_t v;
        int error;  // 0 = accepted
    } cases[] = {
        {12, 0, 0},          {12, 256, 0},         {12, -1, 101000},      {12, 257, 101000},
        {24, -1, 0},         {24, 16777215, 0},    {24, 16777216, 101020}, {24, -2, 101020},
        {28, 0, 0},          {28, 3, 0},           {28, -1, 101220},      {28, 4, 101210},
        {1, 0, 0},           {1, -1, 101010},      {2, 0, 101010},        {25, 16777216, 101030},
        {3, 0x100000001, 0}, {23, 127, 101000},    {0, -5, 0},
    };
    // Each code is tested on both sides of its bounds. For example, code 12 accepts 0 and 256 and
    // rejects -1 and 257. Code 28 reports 101220 below its range but 101210 above it. Code 0
    // accepts -5.
    for (const Case& c : cases) {
        reset_engine_state();
        // The platform is set again after the reset, before range_check can report anything.
        engine().os = plat_.get();
        ::testing::internal::CaptureStderr();
        bool ok = range_check(kChecked, 0, c.code, c.v);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.error == 0) << "code " << c.code << " value " << c.v;
        if (c.error != 0) {
            EXPECT_NE(err.find("error " + std::to_string(c.error)), std::string::npos) << err;
        }
    }
}

TEST_F(Flow, RangeErrorsNameTheCommandAndArgument) {
    // The format takes the command name, argument name, value and both bounds. 300 on CHECKED's
    // volume (check 12) therefore gives "CHECKED volume 300 0-256" after the message prefix.
    tables_.errors = {{101000, "%s %s %d %d-%d"}};
    Asm a;
    a.add(kChecked, {Asm::num(0, 300)});
    a.stop();
    run(a);
    EXPECT_TRUE(error_state().errorText.ends_with("\n\nCHECKED volume 300 0-256")) << error_state().errorText;
}

TEST_F(Flow, AbsentOptionalArgumentsAreNotGivenEvenAfterAFullerDecode) {
    Asm a;
    a.add(kProbe, {Asm::num(0, 1), Asm::num(1, 2), Asm::num(2, 3)});
    // Only position 1 is given, right after an instruction that decoded all three, so positions 0
    // and 2 must read as absent.
    a.add(kProbe, {Asm::num(1, 2)});
    a.stop();
    run(a);
    ASSERT_EQ(g_given.size(), 2u);
    EXPECT_EQ(g_given[0], (std::vector<bool>{true, true, true}));
    EXPECT_EQ(g_given[1], (std::vector<bool>{false, true, false}));
}

TEST_F(Flow, RepeatCountsAndBreak) {
    Asm a;
    std::uint32_t r = a.begin_repeat(3);
    a.log(1);
    a.end_repeat(r);
    r = a.begin_repeat(0);
    a.log(2);
    a.end_repeat(r);
    // A count of -1 loops until REPEAT_BREAK runs, while the count 0 above skips its body, so 2 is
    // never logged.
    r = a.begin_repeat(-1);
    a.log(3);
    // Leave the endless repeat on its third turn: a block tests a counter kept in the log size.
    a.add(kProbe);
    // The probe runs just before this. On turns one and two it moves the pc past this instruction.
    a.add(56);  // REPEAT_BREAK (patched below to run only on the third turn)
    a.end_repeat(r);
    a.log(4);
    a.stop();
    // Replace the probe with a command that skips the break unless three 3s were logged.
    bind(kProbe, [] {
        std::size_t threes = std::count(g_log.begin(), g_log.end(), 3);
        if (threes < 3) set_task_pc(*interpreter().current, interpreter().current->pc + 1);  // skip the break
        return 0;
    });
    run(a);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{1, 1, 1, 3, 3, 3, 4}));
    // Leaving the repeat by a break must also undo its depth.
    EXPECT_EQ(system().repeatDepth, 0);
}

TEST_F(Flow, BreakingTwoBlocksOutLandsOnTheOuterEnd) {
    Asm a;
    std::uint32_t outer = a.begin_block(1);
    a.log(1);
    std::uint32_t inner = a.begin_block(1);
    a.log(2);
    // Breaking two levels leaves both the inner and the outer block, so 99 and 98 are never logged
    // and the next value is 3.
    a.add(46, {Asm::num(0, 2)});  // BLOCK_BREAK 2
    a.log(99);
    a.end_block(inner);
    a.log(98);
    a.end_block(outer);
    a.log(3);
    a.stop();
    run(a);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(system().blockDepth, 0);
}

TEST_F(Flow, FalseConditionsSkipToTheAlternativeOrTheEnd) {
    Asm a;
    std::uint32_t b = a.begin_block(0);
    a.log(1);
    a.end_block(b);
    std::uint32_t c = a.begin_block(0);
    a.log(2);
    std::uint32_t alt = a.here();
    a.log(3);
    a.end_block(c);
    // The second block's alternative is set to log(3), so its false condition skips only log(2).
    // The first block keeps alternative 0 and skips to its end.
    a.script.instructions[c].args[1].target = alt;
    a.stop();
    run(a);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(system().blockDepth, 0);
}

TEST_F(Flow, JumpOutOfThreeBlocksTakesTheLabelsStaticDepth) {
    Asm a;
    // Three blocks are opened and never closed before the jump.
    a.begin_block(1);
    a.begin_block(1);
    a.begin_block(1);
    a.jump("OUT");
    a.log(99);
    std::uint32_t out = a.here();
    a.log(1);
    a.stop();
    // The fields after the target are the script number, block depth and repeat depth. Depth 0
    // here means the jump must drop blockDepth from 3 to 0.
    tables_.labels.push_back({"OUT", out, 0, 0, 0});
    run(a);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(system().blockDepth, 0);
}

TEST_F(Flow, ReturnInsideAnOpenBlockKeepsItsDepth) {
    Asm a;
    a.call("SUB");
    a.log(2);
    a.stop();
    std::uint32_t sub = a.here();
    // The block opened inside SUB is still open when ret runs, and the return leaves its depth
    // counted at 1.
    a.begin_block(1);
    a.log(1);
    a.ret();
    tables_.labels.push_back({"SUB", sub, 0, 0, 0});
    run(a);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(system().blockDepth, 1);
    EXPECT_EQ(system().callDepth, 0);
}

TEST_F(Flow, The64thNestedCallFails) {
    Asm a;
    std::uint32_t rec = a.here();
    a.log(1);
    // Each level logs once and then calls itself, so the log size counts the levels that ran.
    a.call("REC");
    tables_.labels.push_back({"REC", rec, 0, 0, 0});
    ::testing::internal::CaptureStderr();
    run(a);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 101600:"), std::string::npos) << err;
    EXPECT_EQ(g_log.size(), 64u);  // depths 0..63 ran; the call from depth 63 failed
    EXPECT_EQ(system().callDepth, 63);
}

TEST_F(Flow, CallWithAll48ParametersAndReturnValues) {
    Asm a;
    auto& c = a.add(43, {Asm::text(0, "SUB")});
    // Position 0 holds the label, integers take 1-16, reals 17-32 and texts 33-48. For example, i
    // = 3 gives 30 at position 3, 3.5 at 19 and "t3" at 35.
    for (int i = 1; i <= 16; ++i) {
        c.args.push_back(Asm::num(static_cast<std::uint8_t>(i), i * 10));
        c.args.push_back(Asm::real(static_cast<std::uint8_t>(16 + i), i + 0.5));
        c.args.push_back(Asm::text(static_cast<std::uint8_t>(32 + i), "t" + std::to_string(i)));
    }
    c.paramWord = kbn::param_word(16, 16, 16);
    a.stop();
    std::uint32_t sub = a.here();
    // One value of each kind at positions 0, 16 and 32, matching param_word(1, 1, 1).
    auto& r = a.add(79, {Asm::num(0, 7), Asm::real(16, 2.25), Asm::text(32, "back")});
    r.paramWord = kbn::param_word(1, 1, 1);
    tables_.labels.push_back({"SUB", sub, 0, 0, 0});
    run(a);
    ScriptTask& t = system();
    // calls[1] is the frame the call entered, and it still holds what it received after the
    // return. calls[0] is the caller's frame, holding the returned values.
    const CallFrame& received = *t.calls[1];
    EXPECT_EQ(received.receivedInts.count, 16);
    EXPECT_EQ(received.receivedReals.count, 16);
    EXPECT_EQ(received.receivedTexts.count, 16);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_TRUE(received.receivedInts.present[i]);
        EXPECT_EQ(received.receivedInts.values[i], static_cast<std::int64_t>((i + 1) * 10));
        EXPECT_EQ(received.receivedReals.values[i], static_cast<double>(i + 1) + 0.5);
        EXPECT_EQ(received.receivedTexts.values[i], "t" + std::to_string(i + 1));
    }
    const CallFrame& caller = *t.calls[0];
    EXPECT_EQ(caller.returnedInts.count, 1);
    EXPECT_EQ(caller.returnedInts.values[0], 7);
    EXPECT_EQ(caller.returnedReals.values[0], 2.25);
    EXPECT_EQ(caller.returnedTexts.values[0], "back");
    EXPECT_EQ(caller.returnIndex, 1u);
    EXPECT_EQ(t.callDepth, 0);
}

TEST_F(Flow, WaitWithFramesAndMillisecondsUsesTheFrames) {
    Asm a;
    // The wait asks for 2 frames and also 5000 ms, and the clock never advances. So log(1) running
    // in pass 3 shows that the frames decide the wait and leave no deadline behind.
    a.add(104, {Asm::num(0, 2), Asm::num(1, 5000)});
    a.log(1);
    a.stop();
    tables_.scripts = {a.script};
    ASSERT_TRUE(load());
    for (int pass = 1; pass <= 3; ++pass) {
        ++script_runtime().interpreterPasses;
        run_root_pass();
        EXPECT_EQ(g_log.size(), pass == 3 ? 1u : 0u) << pass;
    }
    EXPECT_EQ(system().waitDeadline, 0u);
}

TEST_F(Flow, UnknownLabelAndReturnAtDepthZero) {
    Asm a;
    // No label named NOWHERE is in the table, so the jump reports 108180.
    a.jump("NOWHERE");
    ::testing::internal::CaptureStderr();
    run(a);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 108180:"), std::string::npos) << err;

    // A return at depth 0 ends an ordinary task; the others keep running.
    reset_engine_state();
    engine().os = plat_.get();
    file_sources().workFolder = dir_.string() + "/";
    destroy_task_tree();
    reset_script_set();
    ASSERT_TRUE(create_task_tree());
    Asm b;
    b.log(1);
    b.ret();
    tables_.scripts = {b.script};
    ASSERT_TRUE(load());
    // With SYSTEM freed, only worker (priority 5) and other (priority 1) run. Each logs 1 and its
    // depth-0 return ends it, so one pass removes both without an error.
    free_node(find_task("SYSTEM"));
    ASSERT_TRUE(set_task_position(*task_of(create_task("worker", 5)), 0, 0));
    ASSERT_TRUE(set_task_position(*task_of(create_task("other", 1)), 0, 0));
    ++script_runtime().interpreterPasses;
    run_root_pass();
    EXPECT_EQ(find_task("worker"), nullptr);
    EXPECT_EQ(find_task("other"), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::int64_t>{1, 1}));
    EXPECT_FALSE(error_state().errorReported);
}

}  // namespace
}  // namespace kv

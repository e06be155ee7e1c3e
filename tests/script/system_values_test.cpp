/*
 * Checks the system-value layer: the static table behind system_ids() and find_system_id, the
 * integer, real and text getters, and how scripts read and write these values while the engine
 * runs. The table test needs no engine, while the rest use the CommandEngine fixture, which builds
 * Program command lists, runs them and reads back declared variables. Cases that each need a fresh
 * engine reset engine state, reattach the platform and work folder and rebuild the task tree
 * before every run.
 */
#include "script/system_values.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <set>

#include "archive/file_service.h"
#include "command_fixture.h"
#include "core/input_state.h"
#include "script/eval.h"
#include "script/system_ids.h"

namespace kv {
namespace {

using testing::Program;

class SystemValues : public testing::CommandEngine {};

TEST(SystemIdTable, NamesAreUniqueSnakeCaseAndIdsAscend) {
    std::set<std::string> names;
    // Ids must strictly ascend, so the check starts below the lowest possible id, 0.
    int previous = -1;
    for (const SystemId& s : system_ids()) {
        std::string name(s.name);
        EXPECT_GT(static_cast<int>(s.id), previous) << name;
        previous = s.id;
        EXPECT_LE(s.id, kHighestSystemId);
        ASSERT_FALSE(name.empty()) << s.id;
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[0]))) << name;
        for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_') << name;
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        // The lookup must hand back the table entry itself, compared by address, not an equal
        // copy.
        EXPECT_EQ(find_system_id(s.id), &s);
    }
    // Every id with a fixed meaning has an entry, so the compiler can name it.
    for (int id : {0, 1, 4, 5, 6, 7, 10, 11, 12, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
                   65, 66, 67, 68, 69, 70, 103, 104, 105, 106, 107, 108, 109, 110, 111, 115, 116, 122, 123, 124, 125,
                   126, 127, 128, 129, 130, 131, 132})
        EXPECT_NE(find_system_id(static_cast<std::uint32_t>(id)), nullptr) << id;
    EXPECT_EQ(find_system_id(8), nullptr);  // reserved
    // Ids past the fixed ones resolve to generated indexed names, e.g. 281 + 123 = 404 gives
    // key_presses_226.
    EXPECT_STREQ(find_system_id(147)->name, "key_frames_0");
    EXPECT_STREQ(find_system_id(281 + 123)->name, "key_presses_226");
}

TEST_F(SystemValues, GettersFollowTheTable) {
    Program idle;
    idle.end();
    ASSERT_EQ(run(idle), 0) << log_;
    std::time_t now = std::time(nullptr);
    // Expected date values come from the same local clock: element 1 is tm_mon + 1 and element 0
    // is tm_year + 1900.
    const std::tm local = *std::localtime(&now);
    char buffer[kEvalTextSize];
    struct Case {
        std::uint32_t id;
        std::int64_t element;
        std::int64_t expected;
    } cases[] = {
        {0, 1, local.tm_mon + 1}, {0, 0, local.tm_year + 1900}, {0, 16, 0}, {0, -1, 0},
        {49, 0, 999},             {108, 0, 555},                {600, 0, 0}, {548, 0, 0},
        {8, 0, 0},                {147, 0, 0},                  {118, 0, 1}, {145, 0, 2500},
    };
    // Elements out of range (16, -1), reserved id 8 and ids 548 and 600 all read 0 rather than
    // failing.
    for (const Case& c : cases) EXPECT_EQ(system_integer(c.id, c.element), c.expected) << c.id << "[" << c.element << "]";
    EXPECT_DOUBLE_EQ(system_real(10, 0), 3.141592653589793);
    struct TextCase {
        std::uint32_t id;
        std::int64_t element;
        const char* expected;
    } texts[] = {{127, 65, "A"}, {127, 0, ""}, {127, 256, ""}, {130, 0, ""}, {12, 9, ""}, {999, 0, ""}};
    // system_text fills the caller's buffer: id 127 element 65 yields one character, while
    // elements 0 and 256, id 130, id 12 element 9 and unknown id 999 leave it empty.
    for (const TextCase& c : texts) {
        system_text(c.id, c.element, buffer);
        EXPECT_STREQ(buffer, c.expected) << c.id << "[" << c.element << "]";
    }
}

TEST_F(SystemValues, CallParametersBeyondTheCountReadZero) {
    for (std::uint16_t id = 1000; id <= 1005; ++id) declare(id, kTypeInteger);
    use_catalogue({43, 79});
    Program p;
    auto& call = p.add(43, {testing::arg_text(0, "SUB"), testing::arg_int(1, 10), testing::arg_int(2, 20),
                            testing::arg_int(3, 30)});
    call.paramWord = kbn::param_word(3, 0, 0);
    p.assign("$1004", "$60[ 0 ]");  // returned value
    p.end();
    std::uint32_t sub = p.here();
    // Reads past the parameter count give 0 for both $53 and $56, while $53[ 2 ] is the third
    // passed value, 30.
    p.assign("$1000", "$53[ 5 ]");
    p.assign("$1001", "$56[ 5 ]");
    p.assign("$1002", "$53[ 2 ]");
    p.assign("$1003", "$57");
    // The sum, 10 + 5 = 15, is what command 79 hands back, and the caller reads it from $60[ 0 ].
    p.assign("$53[ 0 ]", "5", 1);  // add 5 to the received parameter
    auto& ret = p.add(79, {testing::arg_expr(0, "$53[ 0 ]")});
    ret.paramWord = kbn::param_word(1, 0, 0);
    tables_.labels.push_back({"SUB", sub, 0, 0, 0});
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(1000), 0);
    EXPECT_EQ(integer(1001), 0);
    EXPECT_EQ(integer(1002), 30);
    EXPECT_EQ(integer(1003), 3);
    EXPECT_EQ(integer(1004), 15);
}

TEST_F(SystemValues, WritesToReadOnlyAndIndirectTypes) {
    declare(1000, kTypeInteger);
    declare(1001, kTypeReal);
    declare(1002, kTypeText);
    struct Case {
        std::string target;
        std::string value;
        ErrorCode error;
    } cases[] = {
        {"$109", "1", kErrorReadOnlySystemValue},
        {"$0[ 1 ]", "1", kErrorReadOnlySystemValue},
        {"$51[ `$1000 ]", "1.5", kErrorIndirectType},
        {"$50[ `$1002 ]", "1", kErrorIndirectType},
        {"$50[ `$1000 ]", "7", 0},
        {"$51[ `$1001 ]", "2.5", 0},
        {"$52[ `$1002 ]", "\"xy\"", 0},
        {"$145", "100", 0},
    };
    // Each case runs on a freshly reset engine and task tree, so one failed write cannot affect
    // the next.
    for (const Case& c : cases) {
        reset_engine_state();
        engine().os = plat_.get();
        file_sources().workFolder = dir_.string() + "/";
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());
        Program p;
        p.assign(c.target, c.value);
        p.end();
        EXPECT_EQ(run(p), c.error) << c.target << " " << log_;
    }
    // The successful write to $145 landed in the input state's cursor delay, which the getter test
    // reads as 2500 before any write.
    EXPECT_EQ(input_state().cursorHideDelay, 100);
    // The writes of the successful cases landed in the referenced elements (store reloaded per run).
    Program p;
    p.assign("$50[ `$1000 ]", "7");
    // Mode 2 turns the stored 7 into 4, and mode 1 on text appends, so "xy" becomes "xyz".
    p.assign("$50[ `$1000 ]", "3", 2);
    p.assign("$51[ `$1001 ]", "2.5", 0, 2);
    p.assign("$52[ `$1002 ]", "\"xy\"");
    p.assign("$52[ `$1002 ]", "\"z\"", 1);
    p.end();
    reset_engine_state();
    engine().os = plat_.get();
    file_sources().workFolder = dir_.string() + "/";
    destroy_task_tree();
    ASSERT_TRUE(create_task_tree());
    ASSERT_EQ(run(p), 0) << log_;
    EXPECT_EQ(integer(1000), 4);
    EXPECT_DOUBLE_EQ(real(1001), 2.5);
    EXPECT_EQ(text(1002), "xyz");
}

TEST_F(SystemValues, TimersPauseAndResumeUnderTheVirtualClock) {
    start_engine_timers(clock().now_ms());
    clock().sleep_ms(100);
    EXPECT_EQ(system_integer(1, 1), 100);
    control_engine_timer(2, 0);  // pause timer 2 at 100
    clock().sleep_ms(50);
    control_engine_timer(2, 0);  // pausing again changes nothing
    EXPECT_EQ(system_integer(1, 2), 100);
    // Id 111 keeps counting through timer 2's pause: 100 + 50 = 150.
    EXPECT_EQ(system_integer(111, 0), 150);
    control_engine_timer(2, 1);  // resume: the paused 50 ms do not count
    clock().sleep_ms(10);
    // Timer 2 resumes from 100 and adds only the 10 ms since: 110.
    EXPECT_EQ(system_integer(1, 2), 110);
    control_engine_timer(2, 7);  // other values change nothing
    EXPECT_EQ(system_integer(1, 2), 110);
    // An inactivity pause of 1000 ms: running timers skip it.
    control_engine_timer(3, 0);
    clock().sleep_ms(1000);
    // Timer 1 had 100 + 50 + 10 = 160 and stays there, since the reported 1000 ms pause is taken
    // off running timers.
    add_pause_to_engine_timers(1000);
    EXPECT_EQ(system_integer(1, 1), 160);
    EXPECT_EQ(system_integer(1, 2), 110);
    EXPECT_EQ(system_integer(1, 3), 160);  // paused before: its own pause covers it
    // Element 0 reads the virtual clock's absolute time rather than an elapsed count.
    EXPECT_EQ(system_integer(1, 0), static_cast<std::int64_t>(clock().now_ms()));
    EXPECT_EQ(system_integer(1, 5), 0);
}

}  // namespace
}  // namespace kv

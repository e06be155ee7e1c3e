/*
 * Tests the DISPLAY_RESET script command. Each run rebuilds the task tree and loads a script
 * holding one DISPLAY_RESET instruction followed by op 13. It then resets the engine to a fixed
 * starting point and runs up to five root passes. Afterwards state() reads back the screensaver
 * block, run-while-inactive, window 0's logical and client size and the four engine timers. A
 * second test checks how a new size is fitted and letterboxed in full screen.
 */
#include "shell/display_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "../script/script_fixture.h"
#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/title_config.h"
#include "script/runtime.h"
#include "script/system_values.h"
#include "shell/presentation.h"
#include "shell/spine.h"
#include "shell/windows.h"

namespace kv {
namespace {

// The same slot number serves as catalogue entry, binding and instruction opcode.
constexpr int kSlotDisplayReset = slot_number(Slot::DisplayReset);
namespace pos = arg::DisplayReset;

// One command argument: a position from arg::DisplayReset and the integer it is given.
struct A {
    int position;
    std::int64_t value;
};

// What DISPLAY_RESET leaves behind.
struct State {
    int blockScreenSaver;
    bool runWhileInactive;
    int logicalW, logicalH;  // window 0 and the title's screen size
    int clientW, clientH;    // window 0's client area
    // Index k holds timer k+1, 1 running and 0 paused.
    std::array<int, 4> timersRunning;
};

class DisplayReset : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        // The catalogue is limited to this one command, which is bound to its handler before
        // window 0 is created at 640 x 480.
        use_catalogue({kSlotDisplayReset});
        bind(kSlotDisplayReset, cmd_display_reset);
        init_window_records();
        title_config().screenWidth = 640;
        title_config().screenHeight = 480;
        init_display_size();
        ASSERT_TRUE(create_main_window());
        pump_messages();
    }

    // Runs one DISPLAY_RESET with `args` from the same starting point every time: a 640 x 480
    // window, the screensaver blocked (1), scripts running while inactive, window 0 active or
    // not, the four timers running (or all paused).
    void run(const std::vector<A>& args, bool active, bool timers_paused) {
        // The task tree and script set are rebuilt and the quit request cleared, so nothing from
        // the previous case is still loaded or stops the passes.
        destroy_task_tree();
        reset_script_set();
        engine().quitRequested = 0;
        ASSERT_TRUE(create_task_tree());
        kbn::Instruction i = testing::op(static_cast<std::uint8_t>(kSlotDisplayReset));
        for (const A& a : args)
            i.args.push_back(kbn::Arg{static_cast<std::uint8_t>(a.position), 1, 0, kbn::expr_int(a.value), false, 0});
        tables_.scripts = {{"reset.txt", 0, {i, testing::op(13)}}};
        ASSERT_TRUE(load());
        EngineWindow& w0 = engine_windows()[0];
        // The starting state is set after load and before the passes, so every case begins from
        // the same screensaver, inactive flag, window focus and 640 x 480 size; refit_display
        // recomputes the presentation from that size.
        presentation().blockScreenSaver = 1;
        script_runtime().runWhileInactive = true;
        w0.active = active;
        title_config().screenWidth = w0.logicalWidth = 640;
        title_config().screenHeight = w0.logicalHeight = 480;
        os().windows->set_client_size(0, 640, 480);
        refit_display();
        // The timers start at the platform clock's current time, then each of timers 1 to 4 is
        // paused (0) or resumed (1).
        start_engine_timers(os().clock->now_ms());
        for (int k = 1; k <= 4; ++k) control_engine_timer(k, timers_paused ? 0 : 1);
        // At most five passes, stopping early once a quit is requested.
        for (int k = 0; k < 5 && !engine().quitRequested; ++k) run_root_pass();
    }

    // Besides reading the state back, this asserts that the title's screen size always equals
    // window 0's logical size.
    static State state() {
        const EngineWindow& w0 = engine_windows()[0];
        State s{presentation().blockScreenSaver, script_runtime().runWhileInactive, w0.logicalWidth, w0.logicalHeight,
                0, 0, {}};
        os().windows->client_size(0, s.clientW, s.clientH);
        for (std::size_t k = 0; k < 4; ++k) s.timersRunning[k] = frame_clock().timerRunning[k];
        EXPECT_EQ(title_config().screenWidth, s.logicalW);
        EXPECT_EQ(title_config().screenHeight, s.logicalH);
        return s;
    }
};

// Values use their low byte: 0x102 blocks with 2 and 0x100 gives 0. Width and height apply only
// together and only when both are positive. A timer pauses on 0 and resumes on 1, e.g. Timer4
// 0x101 resumes; other values leave it alone. Run-while-inactive is ignored while window 0 is
// inactive.
TEST_F(DisplayReset, EveryArgument) {
    struct Case {
        const char* what;
        std::vector<A> args;
        bool active, paused;
        State want;
    };
    const std::array<int, 4> running{1, 1, 1, 1}, paused{0, 0, 0, 0};
    const Case cases[] = {
        {"nothing given changes nothing", {}, true, false, {1, true, 640, 480, 640, 480, running}},
        {"screensaver: the low byte", {{pos::BlockScreensaver, 0x102}}, true, false,
         {2, true, 640, 480, 640, 480, running}},
        {"screensaver: a low byte of 0 lets it run", {{pos::BlockScreensaver, 0x100}}, true, false,
         {0, true, 640, 480, 640, 480, running}},
        {"run while inactive: the low byte, window 0 active", {{pos::RunInactive, 0x100}}, true, false,
         {1, false, 640, 480, 640, 480, running}},
        {"run while inactive: ignored while window 0 is not active", {{pos::RunInactive, 0}}, false, false,
         {1, true, 640, 480, 640, 480, running}},
        {"a new logical size: engine, window 0 and its client area", {{pos::Width, 320}, {pos::Height, 200}}, true,
         false, {1, true, 320, 200, 320, 200, running}},
        {"width alone is not used", {{pos::Width, 320}}, true, false, {1, true, 640, 480, 640, 480, running}},
        {"height alone is not used", {{pos::Height, 200}}, true, false, {1, true, 640, 480, 640, 480, running}},
        {"a height of 0 is not used", {{pos::Width, 320}, {pos::Height, 0}}, true, false,
         {1, true, 640, 480, 640, 480, running}},
        {"a negative width is not used", {{pos::Width, -320}, {pos::Height, 200}}, true, false,
         {1, true, 640, 480, 640, 480, running}},
        {"timers pause with 0 (the low byte)", {{pos::Timer1, 0}, {pos::Timer3, 0x100}}, true, false,
         {1, true, 640, 480, 640, 480, {0, 1, 0, 1}}},
        {"timers resume with 1 (the low byte)", {{pos::Timer2, 1}, {pos::Timer4, 0x101}}, true, true,
         {1, true, 640, 480, 640, 480, {0, 1, 0, 1}}},
        {"other timer values do nothing", {{pos::Timer1, 2}, {pos::Timer2, 2}}, true, true,
         {1, true, 640, 480, 640, 480, paused}},
        {"everything at once",
         {{pos::BlockScreensaver, 0}, {pos::RunInactive, 0}, {pos::Width, 800}, {pos::Height, 600}, {pos::Timer4, 0}},
         true, false, {0, false, 800, 600, 800, 600, {1, 1, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.args, c.active, c.paused);
        const State s = state();
        EXPECT_EQ(s.blockScreenSaver, c.want.blockScreenSaver);
        EXPECT_EQ(s.runWhileInactive, c.want.runWhileInactive);
        EXPECT_EQ(s.logicalW, c.want.logicalW);
        EXPECT_EQ(s.logicalH, c.want.logicalH);
        EXPECT_EQ(s.clientW, c.want.clientW);
        EXPECT_EQ(s.clientH, c.want.clientH);
        // In a window, the presentation's width follows the client width.
        EXPECT_EQ(presentation().displayWidth, c.want.clientW);
        EXPECT_EQ(s.timersRunning, c.want.timersRunning);
    }
}

// The expectations treat the height as the limiting edge. For a 1920 x 1080 client the picture
// becomes 1440 x 1080 with letterboxX (1920 - 1440) / 2 = 240.
TEST_F(DisplayReset, InFullScreenTheNewSizeIsFittedIntoTheClientArea) {
    // The client area stays the screen's; the 320 x 240 picture is fitted into it (scaling
    // fit: the largest 4:3 size) and centred.
    ASSERT_TRUE(setScreenMode(1));
    pump_messages();
    int cw = 0, ch = 0;
    ASSERT_TRUE(os().windows->client_size(0, cw, ch));
    // The same rebuild as run(), but without resetting the window, so full screen stays in effect.
    destroy_task_tree();
    reset_script_set();
    ASSERT_TRUE(create_task_tree());
    kbn::Instruction i = testing::op(static_cast<std::uint8_t>(kSlotDisplayReset));
    i.args.push_back(kbn::Arg{pos::Width, 1, 0, kbn::expr_int(320), false, 0});
    i.args.push_back(kbn::Arg{pos::Height, 1, 0, kbn::expr_int(240), false, 0});
    tables_.scripts = {{"reset.txt", 0, {i, testing::op(13)}}};
    ASSERT_TRUE(load());
    for (int k = 0; k < 5 && !engine().quitRequested; ++k) run_root_pass();
    int after_w = 0, after_h = 0;
    ASSERT_TRUE(os().windows->client_size(0, after_w, after_h));
    // The client area keeps the screen's size while window 0's logical width becomes 320.
    EXPECT_EQ(after_w, cw);
    EXPECT_EQ(after_h, ch);
    EXPECT_EQ(engine_windows()[0].logicalWidth, 320);
    EXPECT_EQ(presentation().displayHeight, ch);
    EXPECT_EQ(presentation().displayWidth, ch * 4 / 3);
    EXPECT_EQ(presentation().letterboxX, (cw - ch * 4 / 3) / 2);
}

}  // namespace
}  // namespace kv

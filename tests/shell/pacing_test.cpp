/*
 * Checks frame pacing and the frame step on a headless engine whose clock only moves when the
 * engine sleeps. The fixture gives every test fresh engine state, so nothing carries over between
 * tests. paceFrame returns whether the next draw is skipped and moves the virtual clock. runFrame
 * runs task passes through the spine_hooks, then draws. The hook lambdas capture nothing, so they
 * report through the file-scope counters below.
 */
#include <gtest/gtest.h>

#include "core/engine_state.h"
#include "core/frame_clock.h"
#include "script/runtime.h"
#include "shell/frame_loop.h"
#include "shell/spine.h"
#include "shell_fixture.h"

namespace kv {
namespace {

using Pacing = testing::HeadlessEngine;

TEST_F(Pacing, SixtyFramesPerSecondCarriesTheFraction) {
    // An empty frame takes no time, so each pacing sleeps exactly one period.
    const std::uint32_t expected[] = {16, 17, 16, 17, 17, 16, 17, 17, 16};
    // The nine steps add up to 149 ms, and each is a whole number of milliseconds. The sequence
    // pins down exactly where the extra millisecond of a 1000/60 period lands.
    restartPacing();
    for (std::uint32_t want : expected) {
        std::uint32_t before = clock().now_ms();
        // A frame that is not late never skips the next draw.
        EXPECT_FALSE(paceFrame());
        EXPECT_EQ(clock().now_ms() - before, want);
        // frameTime is stamped with the clock at the moment pacing ends.
        EXPECT_EQ(frame_loop().frameTime, clock().now_ms());
    }
}

TEST_F(Pacing, SkipsTheNextDrawOnlyForModerateLateness) {
    struct Case { std::uint32_t late_ms; std::int32_t skip_switch; bool skip; } cases[] = {
        {60, 1, true},    // three periods late
        {40, 1, false},   // less than three periods
        {300, 1, false},  // 250 ms or more is forgiven
        {60, 0, false},   // skipping switched off
        {60, 2, false},   // only bit 0 of the switch counts
        {60, 3, true},
    };
    for (const auto& c : cases) {
        // Clearing the accumulator keeps the fraction carried by the previous case from shifting
        // this case's lateness.
        frame_loop().frameAccumulator = 0;
        frame_clock().frameSkipEnabled = c.skip_switch;
        restartPacing();
        // One full period of work plus the lateness, so the frame ends exactly late_ms behind its
        // deadline.
        clock().sleep_ms(16 + c.late_ms);  // the frame's work took this long
        EXPECT_EQ(paceFrame(), c.skip) << c.late_ms << " ms late, switch " << c.skip_switch;
    }
}

TEST_F(Pacing, FrameRateCommandChangesOnlyWhatItIsGiven) {
    // Arguments are (rate given, rate, skip given, skip). Only the parts flagged as given are
    // applied, so here the rate stays at its default of 60.
    frame_rate_set(false, 0, true, 0);
    EXPECT_EQ(frame_clock().frameRate, 60);
    EXPECT_EQ(frame_clock().frameSkipEnabled, 0);
    frame_rate_set(true, 30, false, 0);
    EXPECT_EQ(frame_clock().frameRate, 30);
    EXPECT_EQ(frame_clock().frameSkipEnabled, 0);
    // A rate below 1 would divide by zero: the previous rate stays.
    frame_rate_set(true, 0, false, 0);
    frame_rate_set(true, -5, false, 0);
    EXPECT_EQ(frame_clock().frameRate, 30);
    // At 30 fps the first pacing sleeps 1000/30 rounded down to 33 ms, which shows the rejected 0
    // and -5 left the rate at 30.
    restartPacing();
    std::uint32_t before = clock().now_ms();
    paceFrame();
    EXPECT_EQ(clock().now_ms() - before, 33u);
}

int g_reruns_left = 0;
int g_passes = 0;
int g_composed_after_passes = -1;

TEST_F(Pacing, FrameStepRerunsPassesUntilNoCommandAsks) {
    g_reruns_left = 3;
    g_passes = 0;
    g_composed_after_passes = -1;
    spine_hooks().run_task_pass = [] {
        ++g_passes;
        // The post-decrement is true for 3, 2 and 1, so the flag is set three times and the frame
        // needs four passes in all.
        if (g_reruns_left-- > 0) script_runtime().rerunRequested = 1;
        return 0;
    };
    spine_hooks().compose_window = [](int w) {
        if (w == 0) g_composed_after_passes = g_passes;
        return true;
    };
    // runFrame keeps running passes while a pass leaves rerunRequested set, and counts each pass
    // in interpreterPasses. It advances frameCount once per frame, not once per pass.
    EXPECT_FALSE(runFrame());
    EXPECT_EQ(g_passes, 4);
    EXPECT_EQ(script_runtime().interpreterPasses, 4u);
    EXPECT_EQ(g_composed_after_passes, 4);  // drawing comes after the last pass
    EXPECT_EQ(frame_clock().frameCount, 1u);
}

TEST_F(Pacing, QuitFromAPassEndsTheFrameBeforeDrawing) {
    g_composed_after_passes = -1;
    spine_hooks().run_task_pass = [] { return 1; };
    spine_hooks().compose_window = [](int) {
        g_composed_after_passes = 0;
        return true;
    };
    // A pass returning 1 makes runFrame return true and set quitRequested before any window is
    // composed.
    EXPECT_TRUE(runFrame());
    EXPECT_EQ(g_composed_after_passes, -1);
    EXPECT_EQ(engine().quitRequested, 1);
}

TEST_F(Pacing, SkippedFrameNeitherComposesNorPresents) {
    g_composed_after_passes = -1;
    spine_hooks().compose_window = [](int) {
        g_composed_after_passes = 1;
        return true;
    };
    // Forcing a skip makes this frame draw nothing. Because the virtual clock shows the frame on
    // time, pacing then clears the flag again.
    frame_loop().skipNextDraw = true;
    EXPECT_FALSE(runFrame());
    EXPECT_EQ(g_composed_after_passes, -1);
    EXPECT_FALSE(frame_loop().skipNextDraw);  // this frame was on time
}

}  // namespace
}  // namespace kv

/*
 * Drives keyboard, mouse, wheel, focus and cursor handling on a headless 640 x 480 window from
 * scripted timed events. run_to repeats the input half of a frame: feed the events scripted for
 * the next frame, pump messages, sample input, count the frame, advance the virtual clock 100 ms,
 * store the frame time, then process input. The per-key frame counters read positive while held
 * and negative while released, both growing by one each frame. The last test checks how malformed
 * event lines are reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/title_config.h"
#include "script/system_ids.h"
#include "script/system_values.h"
#include "shell/frame_loop.h"
#include "shell/input.h"
#include "shell/presentation.h"
#include "shell/user_settings.h"
#include "shell/windows.h"
#include "shell_fixture.h"

namespace kv {
namespace {

// Window 0 of 640 x 480 on the headless desktop; frames run the input step only,
// with the virtual clock advancing 100 ms per frame.
class Input : public testing::HeadlessEngine {
protected:
    // Window records and display size are set up before the main window is created, so it opens at
    // 640 x 480.
    void SetUp() override {
        HeadlessEngine::SetUp();
        init_window_records();
        title_config().screenWidth = 640;
        title_config().screenHeight = 480;
        init_display_size();
        ASSERT_TRUE(create_main_window());
    }
    void TearDown() override {
        // The event script is cleared so its events cannot reach a later test.
        set_input_script({});
        HeadlessEngine::TearDown();
    }
    void script(const std::string& text) {
        std::vector<TimedEvent> events;
        std::string error;
        ASSERT_TRUE(parse_input_script(text, events, error)) << error;
        set_input_script(std::move(events));
    }
    // Runs frame steps up to `last`.
    void run_to(std::uint64_t last) {
        // Events are fed for frameCount + 1, the frame about to be counted, so a line "1 key ..."
        // takes effect in the first call of run_to(1).
        while (frame_clock().frameCount < last) {
            feed_input_script(frame_clock().frameCount + 1);
            pump_messages();
            sampleInput();
            ++frame_clock().frameCount;
            clock().sleep_ms(100);
            frame_loop().frameTime = clock().now_ms();
            processInput();
        }
    }
    // Counters are indexed by key code; the tests read 0 for any keyboard key, 1 and 2 for mouse
    // buttons, 5 for the wheel and 16 for either shift.
    static std::int64_t frames(int key) { return input_state().frames[static_cast<std::size_t>(key)]; }
};

TEST_F(Input, AKeyHeldThreeFramesCountsUpThenDown) {
    script("1 key 65 down\n4 key 65 up\n");
    // The key's system value reads the same counter.
    std::uint32_t id = 0;
    // The key's system value id is its index in kInputKeys added to kFirstKeyFramesId.
    for (int i = 0; i < kInputKeyCount; ++i)
        if (kInputKeys[i] == 65) id = kFirstKeyFramesId + static_cast<std::uint32_t>(i);
    std::vector<std::int64_t> seen, any;
    for (std::uint64_t f = 1; f <= 5; ++f) {
        run_to(f);
        seen.push_back(system_integer(id, 0));
        any.push_back(frames(0));
    }
    // Down at frame 1 gives 1, 2, 3; up at frame 4 gives -1, then -2.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, -1, -2}));
    EXPECT_EQ(any, seen);  // key 0: any keyboard key
    EXPECT_EQ(input_state().presses[65], 1);
    EXPECT_EQ(system_integer(id + (kFirstKeyPressesId - kFirstKeyFramesId), 0), 1);
    EXPECT_EQ(input_state().lastKey, 65);
}

TEST_F(Input, EitherShiftKeyHoldsTheGenericShift) {
    script("1 key 160 down\n2 key 161 down\n3 key 160 up\n4 key 161 up\n");
    std::vector<std::int64_t> seen;
    for (std::uint64_t f = 1; f <= 4; ++f) {
        run_to(f);
        seen.push_back(frames(16));
    }
    // The counter keeps rising while either of codes 160 and 161 is down and turns to -1 only at
    // frame 4, when both are up.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, -1}));
}

TEST_F(Input, WithoutAnActiveWindowEveryKeyCountsDown) {
    script("1 key 13 down\n2 focus none\n");
    run_to(1);
    EXPECT_EQ(frames(13), 1);
    EXPECT_EQ(frames(65), -1);
    run_to(3);
    EXPECT_EQ(input_state().activeWindow, -1);
    // Without focus, key 13 counts released from frame 2 on, reaching -2 at frame 3.
    EXPECT_EQ(frames(13), -2);  // still held on the keyboard, but no window has the focus
    EXPECT_EQ(frames(65), -3);
}

TEST_F(Input, TheWheelReadsOneInItsFrameAndMinusOneAfter) {
    script("1 mouse 100 100\n2 wheel 120\n");
    run_to(2);
    EXPECT_EQ(frames(5), 1);
    // The wheel reads 1 only in frame 2, with its raw delta 120 in the mouse system value.
    EXPECT_EQ(frames(6), -2);
    EXPECT_EQ(system_integer(kFirstMouseId + 4, 0), 120);
    run_to(3);
    EXPECT_EQ(frames(5), -1);
}

// Letterbox numbers: 1080 lines give a 1440-wide picture at x = (1920 - 1440) / 2 = 240, so
// desktop (960, 540) maps to (720 * 640 / 1440, 540 * 480 / 1080) = (320, 240).
TEST_F(Input, ClicksOutsideTheLetterboxedPictureAreIgnoredButAHeldButtonStaysHeld) {
    // Full screen on the 1920 x 1080 desktop: the picture is 1440 x 1080 at x 240.
    user_settings().changeResolution = false;
    ASSERT_TRUE(setScreenMode(1));
    pump_messages();
    EXPECT_EQ(presentation().displayWidth, 1440);
    EXPECT_EQ(presentation().letterboxX, 240);
    script("1 mouse 100 500\n1 button 1 down\n3 button 1 up\n"
           "4 mouse 960 540\n4 button 2 down\n6 mouse 50 50\n");
    run_to(2);
    EXPECT_LE(frames(1), 0);
    EXPECT_EQ(engine_windows()[0].farOutside, 1);
    run_to(4);
    EXPECT_EQ(engine_windows()[0].mouseX, 320);
    EXPECT_EQ(engine_windows()[0].mouseY, 240);
    EXPECT_EQ(engine_windows()[0].outside, 0);
    EXPECT_EQ(frames(2), 1);
    run_to(6);
    EXPECT_EQ(engine_windows()[0].farOutside, 1);
    // Button 2 went down inside the picture and keeps counting after the pointer leaves at frame
    // 6.
    EXPECT_EQ(frames(2), 3);
    EXPECT_EQ(input_state().presses[1], 0);
}

TEST_F(Input, TheCursorHidesAfterItsDelayAndMovementShowsIt) {
    // The move in frame 1 restarts the idle time at frame 2 (200 ms).
    script("1 mouse 10 10\n40 mouse 20 20\n");
    // frameTime at frame 27 is 2700 ms, 2500 ms after the idle restart at 200 ms; frame 28 is past
    // the delay.
    run_to(27);  // 2500 ms later: not yet past the delay
    EXPECT_EQ(input_state().cursorVisible, 1);
    run_to(28);
    EXPECT_EQ(input_state().cursorVisible, 0);
    EXPECT_FALSE(plat_->windows->cursor_shown());
    run_to(40);
    EXPECT_EQ(input_state().cursorVisible, 1);
    EXPECT_TRUE(plat_->windows->cursor_shown());
}

TEST_F(Input, BadInputLinesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1 key 300 down", "input line 1: key VK down|up (VK 1-255)"},
        {"# note\n\n0 key 13 down", "input line 3: expected FRAME EVENT ..."},
        {"5 button 3 down", "input line 1: button 1|2|4 down|up"},
        {"5 mouse 1", "input line 1: mouse X Y [WINDOW]"},
        {"5 close 4", "input line 1: close [WINDOW]"},
        {"5 jump", "input line 1: unknown event 'jump'"},
        {"5 drop", "input line 1: drop PATH"},
    };
    for (const Case& c : cases) {
        std::vector<TimedEvent> events;
        std::string error;
        EXPECT_FALSE(parse_input_script(c.text, events, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::vector<TimedEvent> events;
    std::string error;
    // Events come back ordered by frame, so the wheel at frame 3 is first; two drops in the same
    // frame share one drop.
    ASSERT_TRUE(parse_input_script("7 drop /tmp/a b.png\n3 wheel -120\n7 drop /tmp/c/\n", events, error));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].frame, 3u);
    EXPECT_EQ(events[1].event.text, "/tmp/a b.png");
    EXPECT_EQ(events[1].event.code, 1);  // starts a new drop
    EXPECT_EQ(events[2].event.code, 0);  // same drop

    // A text is everything after the one blank that follows its word: a typed space, blanks
    // at either end, an ended composition.
    ASSERT_TRUE(parse_input_script("4 text  \n5 text  a b \n6 compose\n7 compose \n8 menu choose  Save\n", events, error))
        << error;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].event.text, " ");
    EXPECT_EQ(events[1].event.text, " a b ");
    EXPECT_EQ(events[2].event.kind, platform::EventKind::TextEditing);
    EXPECT_EQ(events[2].event.text, "");
    EXPECT_EQ(events[3].event.text, "");
    EXPECT_EQ(events[4].event.text, " Save");
    // One blank and nothing after it leaves no text, while two blanks give a single space.
    EXPECT_FALSE(parse_input_script("4 text \n", events, error));
    EXPECT_EQ(error, "input line 1: text TEXT");
}

}  // namespace
}  // namespace kv

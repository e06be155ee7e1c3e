/*
 * Exercises the shell's window layer on a headless engine: the fixture sets a 640 x 480 title,
 * builds the window records and the main window, and each test then posts platform events or
 * presents canvases and checks the engine window records, the presentation state and the picture
 * the headless backend keeps. Events reach the shell only through drain, which feeds each queued
 * event to window_procedure, so a test must post and then drain before it checks. The covered
 * behaviour is the close button's modes, dropped files, display fitting, full screen scaling, the
 * menu strip and hidden windows. CloseQuestion instead runs engine_main end to end with scripted
 * input and a given answer to the close question.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_windows.h"
#include "core/frame_clock.h"
#include "core/input_state.h"
#include "core/title_config.h"
#include "graphics/soft/scale.h"
#include "menu/menu.h"
#include "menu/menu_draw.h"
#include "script/commands.h"
#include "script/kbn_writer.h"
#include "script/tasks.h"
#include "shell/input.h"
#include "shell/present.h"
#include "shell/presentation.h"
#include "shell/system_function.h"
#include "shell/windows.h"
#include "shell_fixture.h"

namespace kv {
namespace {

class Windows : public testing::HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        init_window_records();
        // The screen size has to be in title_config before init_display_size and
        // create_main_window read it; every test below relies on a 640 x 480 logical size.
        title_config().screenWidth = 640;
        title_config().screenHeight = 480;
        init_display_size();
        ASSERT_TRUE(create_main_window());
        pump_messages();
    }
    // A picture with a different value in every pixel.
    static std::vector<std::uint32_t> pattern(int w, int h) {
        // Both sides are widened to size_t before multiplying, so the pixel count is computed in
        // size_t rather than int.
        std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // The top byte is always opaque and the low bits vary with the index, so a shifted,
        // cropped or wrongly scaled copy compares unequal to the source buffer.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        return p;
    }
    // Takes every waiting event; true when the quit message was among them.
    bool drain() {
        platform::Event ev;
        bool quit = false;
        while (plat_->windows->next_event(ev)) quit = !window_procedure(ev) || quit;
        return quit;
    }
};

TEST_F(Windows, CloseModesDecideWhatTheCloseButtonDoes) {
    // Mode 0 only reports; mode 2 quits at once; mode 3 closes a sub window and goes on.
    engine_windows()[0].closeMode = 0;
    // The second field is the engine window index; mode 0 only counts the request in
    // presentation().closeRequested and leaves the window open.
    plat_->windows->post_event({platform::EventKind::CloseRequested, 0, 0, 0, 0, {}});
    EXPECT_FALSE(drain());
    EXPECT_EQ(presentation().closeRequested, 1);
    EXPECT_TRUE(plat_->windows->is_open(0));
    EXPECT_EQ(engine().quitRequested, 0);

    // Opening the platform window alone does not fill the engine record, so hasHandle and state
    // are set by hand; after the close with mode 3 the record's state reads -1 and the engine
    // keeps running.
    ASSERT_TRUE(plat_->windows->open(2, {"sub", 128, 128, true, false}));
    engine_windows()[2].hasHandle = true;
    engine_windows()[2].state = 1;
    engine_windows()[2].closeMode = 3;
    plat_->windows->post_event({platform::EventKind::CloseRequested, 2, 0, 0, 0, {}});
    EXPECT_FALSE(drain());
    EXPECT_FALSE(plat_->windows->is_open(2));
    EXPECT_EQ(engine_windows()[2].state, -1);
    EXPECT_EQ(engine().quitRequested, 0);

    // Mode 2 comes last because it closes window 0, which no later step could use.
    engine_windows()[0].closeMode = 2;
    plat_->windows->post_event({platform::EventKind::CloseRequested, 0, 0, 0, 0, {}});
    EXPECT_TRUE(drain());
    EXPECT_FALSE(plat_->windows->is_open(0));
    EXPECT_EQ(engine().quitRequested, 1);
}

TEST_F(Windows, DroppedFilesReplaceTheListAndFoldersEndInABackslash) {
    // This first drop is drained on its own, so the next batch has to replace it: /old.png must
    // not appear in the list that follows.
    plat_->windows->post_event({platform::EventKind::DropFile, 0, 1, 0, 0, "/old.png"});
    drain();
    plat_->windows->post_event({platform::EventKind::DropFile, 0, 1, 0, 0, "/data/a.png"});
    plat_->windows->post_event({platform::EventKind::DropFile, 0, 0, 0, 0, "/data/pictures/"});
    drain();
    // The folder path's trailing slash comes back as a backslash, while the file path is
    // unchanged.
    EXPECT_EQ(dropped_files(), (std::vector<std::string>{"/data/a.png", "/data/pictures\\"}));
    EXPECT_EQ(input_state().droppedFileCount, 2);
}

TEST_F(Windows, DisplaySizeFollowsTheScalingMode) {
    struct Case {
        int mode, area_w, area_h, want_w, want_h;
    };
    // Traced: mode 0 keeps 640 x 480; mode 1 keeps the aspect, 1080 / 480 = 2.25 gives 1440 x
    // 1080, and in 800 x 1200 the width limits, 800 / 640 = 1.25 gives 800 x 600; mode 2 follows
    // the width, 1920 / 640 = 3 gives 1920 x 1440 even past the area; mode 3 takes the area as it
    // is.
    const Case cases[] = {
        {0, 1920, 1080, 640, 480},  {1, 1920, 1080, 1440, 1080}, {1, 800, 1200, 800, 600},
        {2, 1920, 1080, 1920, 1440}, {3, 1920, 1080, 1920, 1080},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        fit_display(c.mode, 640, 480, c.area_w, c.area_h, w, h);
        EXPECT_EQ(w, c.want_w) << "mode " << c.mode;
        EXPECT_EQ(h, c.want_h) << "mode " << c.mode;
    }
}

TEST_F(Windows, AWindowAtItsLogicalSizeGetsItsCanvasUnscaled) {
    const auto canvas = pattern(640, 480);
    // The last argument marks the canvas as changed; the second call passes false, and the present
    // count stays at 1.
    present_engine_window(0, canvas.data(), 640, 480, true);
    const platform::Picture* p = platform::headless_picture(*plat_, 0);
    ASSERT_EQ(p->width, 640);
    EXPECT_EQ(p->pixels, canvas);
    // An unchanged picture costs nothing.
    present_engine_window(0, canvas.data(), 640, 480, false);
    EXPECT_EQ(p->presents, 1u);
}

TEST_F(Windows, FullScreenPicksTheSmallestFittingModeAndCentresTheBilinearPicture) {
    // 16:9 modes of at least 640 x 480 on the 1920 x 1080 display: 1280 x 720 is the smallest.
    ASSERT_TRUE(setScreenMode(1));
    pump_messages();
    EXPECT_EQ(platform::headless_view(*plat_, 0).mode, platform::ScreenMode::ModeFullScreen);
    const auto canvas = pattern(640, 480);
    // Scaling 480 rows to 720 is a factor of 1.5, so 640 columns become 960, and the left offset
    // is (1280 - 960) / 2 = 160.
    present_engine_window(0, canvas.data(), 640, 480, true);
    const platform::Picture* p = platform::headless_picture(*plat_, 0);
    ASSERT_EQ(p->width, 960);
    ASSERT_EQ(p->height, 720);
    std::vector<std::uint32_t> want(960 * 720);
    soft::scale_bilinear(want.data(), 960, 720, canvas.data(), 640, 480);
    EXPECT_EQ(p->pixels, want);
    EXPECT_EQ(platform::headless_view(*plat_, 0).present_x, 160);
    EXPECT_EQ(platform::headless_view(*plat_, 0).present_y, 0);
    EXPECT_FALSE(setScreenMode(1));  // already full screen
    ASSERT_TRUE(setScreenMode(0));
    pump_messages();
    // Back in a window the display is the logical 640 wide again with no horizontal letterbox.
    EXPECT_EQ(presentation().displayWidth, 640);
    EXPECT_EQ(presentation().letterboxX, 0);
}

// With a display, a menu bar takes a strip above the picture: the windowed client area
// grows by its height, the picture is shown below it, and the pointer over the picture
// keeps the picture's coordinates (the strip's rows are negative).
TEST_F(Windows, AMenuBarGrowsTheWindowedClientAreaByItsStrip) {
    // With headless still set, this test would not see the menu strip it checks below.
    engine().headless = false;  // the headless backend stands in for a display
    menu::reset_menus();
    const int bar = menu::menu_look().barHeight;
    menu::MenuTable& t = menu::menu_system().tables[static_cast<int>(menu::Table::Bar)];
    t.menus.resize(1);
    t.menus[0].items.push_back(menu::BuiltItem{false, "Game", true, false, 0, -1});
    sync_menu_strip();
    drain();
    int cw = 0, ch = 0;
    ASSERT_TRUE(plat_->windows->client_size(0, cw, ch));
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480 + bar);
    EXPECT_EQ(menu_strip_height(), bar);
    EXPECT_EQ(presentation().displayHeight, 480);
    EXPECT_EQ(presentation().letterboxY, bar);

    const auto canvas = pattern(640, 480);
    present_engine_window(0, canvas.data(), 640, 480, true);
    const platform::Picture* p = platform::headless_picture(*plat_, 0);
    ASSERT_EQ(p->width, 640);
    ASSERT_EQ(p->height, 480 + bar);
    // The last pixel of the strip rows is the bar colour made opaque; the canvas then starts
    // exactly at row bar, unchanged.
    EXPECT_EQ(p->pixels[static_cast<std::size_t>(640 * bar - 1)], 0xFF000000u | menu::menu_look().bar);
    EXPECT_TRUE(std::equal(canvas.begin(), canvas.end(), p->pixels.begin() + 640 * bar));

    // A caption changed by the scripts shows in the next frame.
    engine_windows()[0].repaintPending = false;
    t.menus[0].items[0].caption = "Play";
    sync_menu_strip();
    EXPECT_TRUE(engine_windows()[0].repaintPending);

    const struct {
        int cx, cy;
        std::int64_t x, y;
    } points[] = {{10, bar + 5, 10, 5}, {10, 5, 10, 5 - bar}, {639, 0, 639, -bar}, {0, bar + 479, 0, 479}};
    for (const auto& pt : points) {
        std::int64_t x = 0, y = 0;
        client_to_logical(0, pt.cx, pt.cy, x, y);
        EXPECT_EQ(x, pt.x) << pt.cx << "," << pt.cy;
        EXPECT_EQ(y, pt.y) << pt.cx << "," << pt.cy;
    }

    // Full screen has no strip; back in a window the strip is there again.
    ASSERT_TRUE(setScreenMode(1));
    pump_messages();
    drain();
    // In full screen the strip height is 0 although the bar table still holds its menu.
    EXPECT_EQ(menu_strip_height(), 0);
    ASSERT_TRUE(setScreenMode(0));
    pump_messages();
    drain();
    sync_menu_strip();
    EXPECT_EQ(menu_strip_height(), bar);

    // The bar goes: the client area is the picture's again.
    menu::clear_table(static_cast<int>(menu::Table::Bar));
    sync_menu_strip();
    drain();
    ASSERT_TRUE(plat_->windows->client_size(0, cw, ch));
    EXPECT_EQ(ch, 480);
    EXPECT_EQ(presentation().letterboxY, 0);
    EXPECT_EQ(presentation().displayHeight, 480);
    menu::reset_menus();
}

TEST_F(Windows, AHiddenWindowShowsBlack) {
    // The canvas is white, so black pixels in the picture can only come from the hidden window's
    // blank.
    const std::vector<std::uint32_t> white(640 * 480, 0xFFFFFFFFu);
    engine_windows()[0].visible = false;
    present_engine_window(0, white.data(), 640, 480, true);
    const platform::Picture* p = platform::headless_picture(*plat_, 0);
    EXPECT_EQ(p->width, 644);  // 640 - 640 mod 4 + 4
    EXPECT_EQ(p->height, 480);
    EXPECT_EQ(p->pixels, std::vector<std::uint32_t>(644 * 480, 0xFF000000u));
    // Blank in every frame, changed or not.
    present_engine_window(0, white.data(), 640, 480, false);
    // The unchanged second call still presents, unlike the visible case, where the count stayed at
    // 1.
    EXPECT_EQ(p->presents, 2u);
}

// ---- the whole engine with headless input ------------------------------------

class CloseQuestion : public testing::HeadlessEngine {
protected:
    void SetUp() override {
        HeadlessEngine::SetUp();
        // The scripts are written into the fixture's directory, and input.txt asks for the close
        // button in frame 3 of a 10 frame run.
        ASSERT_TRUE(kbn::write_script_set_to(yielding_title(), dir_.string()));
        std::ofstream((dir_ / "input.txt").string()) << "# the close button in frame 3\n3 close\n";
    }
    void TearDown() override {
        clear_command_bindings();
        HeadlessEngine::TearDown();
    }
    // Runs the engine's own main with a virtual clock, the input file and the answer to the close
    // question, and keeps its stderr in log_ for the checks.
    int run(const char* answer) {
        const std::string input = (dir_ / "input.txt").string();
        const std::string title = dir_.string();
        const char* argv[] = {"kavrin",  "--headless", "--virtual-clock", "--frames", "10",
                              "--input", input.c_str(), "--answer",       answer,     title.c_str()};
        ::testing::internal::CaptureStderr();
        int rc = engine_main(10, argv);
        log_ = ::testing::internal::GetCapturedStderr();
        // engine().os is pointed back at the fixture's platform after engine_main returns, so the
        // checks and TearDown that follow work on it.
        engine().os = plat_.get();
        return rc;
    }
    std::string log_;
};

TEST_F(CloseQuestion, AnsweredNoKeepsRunningAndYesQuits) {
    // Answering no runs all 10 frames and logs the question as a message line; engine state is
    // reset before the second run.
    EXPECT_EQ(run("no"), 0);
    EXPECT_EQ(frame_clock().frameCount, 10u);
    EXPECT_NE(log_.find("message: "), std::string::npos);
    reset_engine_state();
    EXPECT_EQ(run("yes"), 0);
    // Answering yes ends the run soon after the close in frame 3, so fewer than 5 frames are
    // counted.
    EXPECT_LT(frame_clock().frameCount, 5u);
}

}  // namespace
}  // namespace kv

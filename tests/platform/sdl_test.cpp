#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "graphics/soft/scale.h"
#include "platform/platform.h"

// SDL and the display drivers it loads keep allocations until the process ends;
// leak checking is for our own code, which the other test programs cover.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kv::platform {
namespace {

// A real SDL window (offscreen driver in ctest, X11 under xvfb-run in CI).
TEST(Sdl, SdlWindowOpensPresentsBlackAndCloses) {
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->windows->open(0, {"Kavrin test", 64, 48, true, false}));
    std::vector<std::uint32_t> black(64 * 48, 0xFF000000u);
    p->windows->present(0, black.data(), 64, 48);
    Event e;
    while (p->windows->next_event(e)) {
    }
    p->windows->close(0);
    EXPECT_FALSE(p->windows->is_open(0));
}

// Without a display that can show them (the offscreen driver of ctest), message boxes
// and the error dialog write their caption and text to stderr as headless runs do, and
// the quit question answers yes so that the window can always be closed.
TEST(Sdl, DialogsThatCannotBeShownGoToStderr) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::string(driver) != "offscreen") GTEST_SKIP() << "a display shows the dialogs";
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(p->dialogs->message_box("Cap", "line1\nline2", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(p->dialogs->message_box("Quit", "End the run?", Buttons::YesNo), Answer::Yes);
    EXPECT_FALSE(p->dialogs->error_dialog("KAVRIN Debug Info.", "[x]\nmissing", 104060, true, true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "message: Cap: line1\\nline2\nmessage: Quit: End the run?\nerror 104060: [x]\\nmissing\n");
}

// The picture the window shows, read back from the renderer, is the engine's canvas
// exactly: once 1:1 and once scaled by the engine's bilinear scaler into a larger
// client area at a letterbox offset, with black around it.
TEST(Sdl, TheWindowShowsTheEnginesCanvasPixelForPixel) {
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->windows->open(0, {"Kavrin screenshot", 160, 120, true, false}));
    Event e;
    while (p->windows->next_event(e)) {
    }
    int cw = 0, ch = 0;
    ASSERT_TRUE(p->windows->client_size(0, cw, ch));
    ASSERT_GE(cw, 160);
    ASSERT_GE(ch, 120);
    std::vector<std::uint32_t> canvas(64 * 48);
    for (std::size_t i = 0; i < canvas.size(); ++i)
        canvas[i] = 0xFF000000u | static_cast<std::uint32_t>((i * 2654435761u) >> 8);
    auto check = [&](const std::vector<std::uint32_t>& picture, int w, int h, int x, int y) {
        p->windows->present(0, picture.data(), w, h, x, y);
        std::vector<std::uint32_t> shot;
        int sw = 0, sh = 0;
        ASSERT_TRUE(p->windows->screenshot(0, shot, sw, sh));
        ASSERT_EQ(sw, cw);
        ASSERT_EQ(sh, ch);
        for (int row = 0; row < sh; ++row)
            for (int col = 0; col < sw; ++col) {
                const bool inside = col >= x && col < x + w && row >= y && row < y + h;
                const std::uint32_t want =
                    inside ? picture[static_cast<std::size_t>(row - y) * static_cast<std::size_t>(w) +
                                     static_cast<std::size_t>(col - x)]
                           : 0xFF000000u;
                ASSERT_EQ(shot[static_cast<std::size_t>(row) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(col)] |
                              0xFF000000u,
                          want)
                    << col << "," << row;
            }
    };
    check(canvas, 64, 48, 0, 0);
    std::vector<std::uint32_t> scaled(128 * 96);
    kv::soft::scale_bilinear(scaled.data(), 128, 96, canvas.data(), 64, 48);
    check(scaled, 128, 96, (cw - 128) / 2, (ch - 96) / 2);
}

// Shaping, the drag test, flashing and a cursor from a picture on a real window.
// Under X11 (xvfb-run) the first shape replaces the window by a shaped one, which
// must still show the engine's picture pixel for pixel; where the driver has neither
// shaped windows nor hit-testing (the offscreen driver of ctest) both are refused
// and the window goes on as it was.
TEST(Sdl, ShapingAndDragTestingKeepTheWindowShowingItsPicture) {
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool x11 = driver != nullptr && std::string(driver) == "x11";
    ASSERT_TRUE(p->windows->open(0, {"Kavrin shape", 64, 48, true, false}));
    Event e;
    while (p->windows->next_event(e)) {
    }
    int cw = 0, ch = 0;
    ASSERT_TRUE(p->windows->client_size(0, cw, ch));
    EXPECT_EQ(p->windows->set_drag_test(0, [](int, int x, int) { return x < 8; }), x11);
    std::vector<std::uint8_t> mask(64 * 48);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 64 >= 32 ? 1 : 0;
    EXPECT_EQ(p->windows->set_shape(0, mask.data(), 64, 48), x11);
    EXPECT_EQ(p->windows->set_shape(0, mask.data(), 64, 48), x11);  // a shaped window is shaped again in place
    ASSERT_TRUE(p->windows->is_open(0));
    while (p->windows->next_event(e)) {
    }
    int cw2 = 0, ch2 = 0;
    ASSERT_TRUE(p->windows->client_size(0, cw2, ch2));
    EXPECT_EQ(cw2, cw);
    EXPECT_EQ(ch2, ch);
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
    for (std::size_t i = 0; i < canvas.size(); ++i)
        canvas[i] = 0xFF000000u | static_cast<std::uint32_t>((i * 2654435761u) >> 8);
    p->windows->present(0, canvas.data(), cw, ch);
    std::vector<std::uint32_t> shot;
    int sw = 0, sh = 0;
    ASSERT_TRUE(p->windows->screenshot(0, shot, sw, sh));
    ASSERT_EQ(shot.size(), canvas.size());
    for (std::uint32_t& px : shot) px |= 0xFF000000u;
    EXPECT_EQ(shot, canvas);
    // SDL parks a shaped window off the desktop until it is shaped; ours stays where it was,
    // also after a resize (which drops the system's shape, so the window is shaped again).
    const Rect before = p->windows->outer_rect(0);
    EXPECT_GT(before.x, -500);
    p->windows->set_client_size(0, 80, 60);
    EXPECT_EQ(p->windows->outer_rect(0).x, before.x);
    EXPECT_EQ(p->windows->outer_rect(0).y, before.y);
    p->windows->flash(0, FlashMode::Briefly);
    p->windows->flash(0, FlashMode::Cancel);
    const std::vector<std::uint32_t> cursor(8 * 8, 0x80FF0000u);
    if (x11) {
        EXPECT_TRUE(p->windows->set_image_cursor(cursor.data(), 8, 8, 3, 3));
    }
    EXPECT_EQ(p->windows->set_drag_test(0, nullptr), x11);
    p->windows->close(0);
}


// The SDL sound output through SDL's disk driver (it writes what the device would play to
// a file, here without waiting between buffers): the callback runs our mixer, whose
// capture holds the same samples the device got, and a playing tone is heard.
TEST(SdlAudio, TheDeviceGetsTheMixOfTheCallback) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kavrin-sdl-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string device_file = (dir / "device.raw").string(), capture = (dir / "capture.wav").string();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", device_file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    Options o;
    o.backend = Backend::Sdl;
    std::string err;
    auto p = create(o, err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->audio);
    ASSERT_TRUE(p->audio->open(capture, err)) << err;
    EXPECT_EQ(p->audio->output_rate(), 48000);  // a capture fixes the rate
    PcmFormat f;
    f.rate = 44100;
    auto v = p->audio->create_voice(f);
    ASSERT_TRUE(v);
    std::uint8_t *p1 = nullptr, *p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    ASSERT_TRUE(v->lock(0, v->size(), p1, n1, p2, n2));
    for (std::uint32_t i = 0; i + 4 <= n1; i += 4) {  // a square wave of 441 Hz at a quarter of full scale
        const std::int16_t s = (i / 4) % 100 < 50 ? 8192 : -8192;
        std::memcpy(p1 + i, &s, 2);
        std::memcpy(p1 + i + 2, &s, 2);
    }
    v->unlock();
    ASSERT_TRUE(v->play_looping());
    // Until the device has taken a tenth of a second (at most two seconds of waiting).
    std::uint32_t play = 0, write = 0;
    for (int i = 0; i < 2000 && (play < 4410 * 4 || play > v->size() / 2); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(v->cursors(play, write));
    }
    EXPECT_GE(play, 4410u * 4);
    v.reset();
    p->audio->close();

    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::vector<char> device = read(device_file), wav = read(capture);
    ASSERT_GT(wav.size(), 44u);
    const std::vector<char> mixed(wav.begin() + 44, wav.end());
    ASSERT_GE(device.size(), 4800u * 4);
    // The device plays silence of its own while paused (before the output starts), so the
    // two agree from the tone's first sample on, for as long as both go.
    auto first_sound = [](const std::vector<char>& bytes) {  // the frame (4 bytes) it is in
        const auto at = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
        return at == bytes.end() ? at : bytes.begin() + ((at - bytes.begin()) & ~std::ptrdiff_t{3});
    };
    const auto at_device = first_sound(device), at_mixed = first_sound(mixed);
    ASSERT_NE(at_device, device.end());
    ASSERT_NE(at_mixed, mixed.end());
    const auto common = std::min(device.end() - at_device, mixed.end() - at_mixed);
    EXPECT_GE(common, 4410 * 4);
    EXPECT_TRUE(std::equal(at_device, at_device + common, at_mixed));
    // The tone is there: its level (RMS) is near a quarter of full scale.
    double sum = 0;
    const auto samples = static_cast<std::size_t>(common / 2);
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, &*at_device + 2 * i, 2);
        sum += static_cast<double>(s) * s;
    }
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(samples)), 8192, 1200);
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::unsetenv("SDL_DISKAUDIODELAY");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv::platform

// The movie rectangle of both ways of playing, with and without letterbox and with scaling
// mode 2, and the two volume laws.
#include <gtest/gtest.h>

#include "video/movie_geometry.h"

namespace kv::video {
namespace {

TEST(MovieGeometry, Rectangles) {
    MovieScreen plain;  // 640 x 480 shown at 1280 x 960, no letterbox
    plain.logicalWidth = 640;
    plain.logicalHeight = 480;
    plain.displayWidth = 1280;
    plain.displayHeight = 960;
    MovieScreen boxed = plain;  // 640 x 480 shown at 1440 x 1080 with bars of 240 left and right
    boxed.displayWidth = 1440;
    boxed.displayHeight = 1080;
    boxed.letterboxX = 240;
    MovieScreen mode2 = boxed;  // scaling mode 2 on a 1920 x 1080 screen mode
    mode2.scalingMode = 2;
    mode2.screenWidth = 1920;
    mode2.screenHeight = 1080;
    MovieScreen tall = mode2;  // a screen mode taller than the logical shape: bars above and below
    tall.screenWidth = 1024;
    tall.screenHeight = 1024;
    MovieScreen unsized = plain;  // no logical size: nothing is scaled
    unsized.logicalWidth = 0;
    unsized.logicalHeight = 0;
    const struct {
        const char* what;
        const MovieScreen& screen;
        MovieRect graph, control;
    } cases[] = {
        {"scaled twice", plain, {20, 40, 640, 480}, {10, 20, 640, 480}},
        {"letterbox", boxed, {262, 45, 720, 540}, {250, 20, 720, 540}},
        {"scaling mode 2, wide screen", mode2, {262, 45, 720, 540}, {250, 20, 720, 540}},
        {"scaling mode 2, tall screen", tall, {262, 45, 720, 540}, {10, 148, 512, 384}},
        {"no logical size", unsized, {10, 20, 320, 240}, {10, 20, 320, 240}},
    };
    for (const auto& c : cases) {
        const MovieRect g = movie_rect_filter_graph(c.screen, 10, 20, 320, 240);
        const MovieRect m = movie_rect_media_control(c.screen, 10, 20, 320, 240);
        EXPECT_EQ((std::vector<std::int64_t>{g.left, g.top, g.width, g.height}),
                  (std::vector<std::int64_t>{c.graph.left, c.graph.top, c.graph.width, c.graph.height}))
            << c.what;
        EXPECT_EQ((std::vector<std::int64_t>{m.left, m.top, m.width, m.height}),
                  (std::vector<std::int64_t>{c.control.left, c.control.top, c.control.width, c.control.height}))
            << c.what;
    }
}

TEST(MovieGeometry, VolumeLaws) {
    const struct {
        std::int64_t volume;
        std::int32_t graph, control, controlAttenuation;
    } cases[] = {{256, 0, 1000, 0},          {128, -1204, 500, -602}, {64, -2408, 250, -1204},
                 {1, -9632, 3, -5045},       {0, -10000, 0, -10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(movie_volume_filter_graph(c.volume), c.graph) << c.volume;
        EXPECT_EQ(movie_volume_media_control(c.volume), c.control) << c.volume;
        // The mixer plays the media control interface's volume as an amplitude of 1000.
        EXPECT_EQ(attenuation_of_media_control_volume(c.control), c.controlAttenuation) << c.volume;
    }
}

}  // namespace
}  // namespace kv::video

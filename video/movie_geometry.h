#pragma once
// Where a movie over the window goes and how loud it plays, for the two ways of playing
// chosen by the user setting videoMethod (0 media control interface, 1 filter graph).
#include <cstdint>

namespace kv::video {

struct MovieRect {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
};

// What the window says about its picture: the logical size, the displayed size and its
// letterbox offset, the scaling mode and the screen mode's size.
struct MovieScreen {
    std::int64_t logicalWidth = 0, logicalHeight = 0;
    std::int64_t displayWidth = 0, displayHeight = 0;
    std::int64_t letterboxX = 0, letterboxY = 0;
    int scalingMode = 0;
    std::int64_t screenWidth = 0, screenHeight = 0;
};

// videoMethod 1: the movie's logical rectangle scaled by the displayed size over the logical
// size and moved by the letterbox (a logical size of 0 leaves that axis unscaled).
MovieRect movie_rect_filter_graph(const MovieScreen& s, std::int64_t x, std::int64_t y, std::int64_t w,
                                  std::int64_t h);
// videoMethod 0: the same inside the displayed area, or, with scaling mode 2, inside the
// largest area of the logical shape centred on the screen mode.
MovieRect movie_rect_media_control(const MovieScreen& s, std::int64_t x, std::int64_t y, std::int64_t w,
                                   std::int64_t h);

// The movie volume (0..256) as each way takes it: hundredths of a decibel,
// trunc(4000 x log10(volume / 256)) within -10000..0 (0 is -10000), for videoMethod 1;
// volume x 1000 / 256 for videoMethod 0.
std::int32_t movie_volume_filter_graph(std::int64_t volume);
std::int32_t movie_volume_media_control(std::int64_t volume);
// The attenuation the mixer plays the media control interface's volume (0..1000, linear
// in amplitude) with: trunc(2000 x log10(volume / 1000)) hundredths of a decibel within
// -10000..0.
std::int32_t attenuation_of_media_control_volume(std::int32_t volume);

}  // namespace kv::video

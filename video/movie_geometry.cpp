// The movie rectangle and volume laws of the two ways of playing a movie over the window.
#include "video/movie_geometry.h"

#include <algorithm>
#include <cmath>

namespace kv::video {

// Example: logical 640 x 480 shown at 1280 x 960 with a letterbox of (0, 60), and a movie at (10,
// 20) of 100 x 50, gives left 20, top 100, width 200 and height 100.
MovieRect movie_rect_filter_graph(const MovieScreen& s, std::int64_t x, std::int64_t y, std::int64_t w,
                                  std::int64_t h) {
    // The ratios are in double only for the position; a zero logical size falls back to 1.0, so
    // that axis keeps logical units.
    const double fx = s.logicalWidth != 0 ? static_cast<double>(s.displayWidth) / static_cast<double>(s.logicalWidth) : 1.0;
    const double fy =
        s.logicalHeight != 0 ? static_cast<double>(s.displayHeight) / static_cast<double>(s.logicalHeight) : 1.0;
    MovieRect r;
    // The sum is truncated toward zero by the cast, so a position of 20.7 lands on 20.
    r.left = static_cast<std::int64_t>(static_cast<double>(s.letterboxX) + fx * static_cast<double>(x));
    r.top = static_cast<std::int64_t>(static_cast<double>(s.letterboxY) + fy * static_cast<double>(y));
    // The size uses integer arithmetic, multiplying before dividing: 101 * 1280 / 640 gives 202,
    // and 33 * 100 / 640 gives 5, not 5.15.
    r.width = s.logicalWidth != 0 ? w * s.displayWidth / s.logicalWidth : w;
    r.height = s.logicalHeight != 0 ? h * s.displayHeight / s.logicalHeight : h;
    return r;
}

MovieRect movie_rect_media_control(const MovieScreen& s, std::int64_t x, std::int64_t y, std::int64_t w,
                                   std::int64_t h) {
    std::int64_t areaW = s.displayWidth, areaH = s.displayHeight;
    std::int64_t originX = s.letterboxX, originY = s.letterboxY;
    // Scaling mode 2 ignores the displayed area and its letterbox and works out its own area and
    // centring from the screen mode.
    if (s.scalingMode == 2) {
        const std::int64_t sw = s.screenWidth, sh = s.screenHeight;
        // lw falls back to 1 so the divisions below never divide by zero; lh has no such fallback
        // and is checked where it divides.
        const std::int64_t lw = s.logicalWidth != 0 ? s.logicalWidth : 1, lh = s.logicalHeight;
        // Compares the screen height with the height the logical shape would have at the full
        // screen width. Screen 1920 x 1080, logical 640 x 480: 1080 is not above 1440, so the area
        // is 1440 x 1080, with origin (240, 0).
        if (static_cast<double>(sh) > static_cast<double>(lh) * static_cast<double>(sw) / static_cast<double>(lw)) {
            areaW = sw;
            areaH = lh * sw / lw;
        } else {
            areaW = lh != 0 ? sh * lw / lh : sh;
            areaH = sh;
        }
        originX = (sw - areaW) / 2;
        originY = (sh - areaH) / 2;
    }
    MovieRect r;
    // Unlike the filter graph law, the position is added in logical units without scaling; only
    // the size is scaled.
    r.left = originX + x;
    r.top = originY + y;
    r.width = s.logicalWidth != 0 ? w * areaW / s.logicalWidth : w;
    r.height = s.logicalHeight != 0 ? h * areaH / s.logicalHeight : h;
    return r;
}

std::int32_t movie_volume_filter_graph(std::int64_t volume) {
    if (volume <= 0) return -10000;
    // Volume 128 gives trunc(4000 x -0.30103), which is -1204; volume 1 gives -9632; a volume
    // above 256 gives a positive value, which is clamped to 0.
    const double cb = std::trunc(4000.0 * std::log10(static_cast<double>(volume) / 256.0));
    return static_cast<std::int32_t>(std::clamp(cb, -10000.0, 0.0));
}

// 128 gives 500 and 256 gives 1000; the clamp only matters for volumes far outside 0..256.
std::int32_t movie_volume_media_control(std::int64_t volume) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(volume * 1000 / 256, INT32_MIN, INT32_MAX));
}

std::int32_t attenuation_of_media_control_volume(std::int32_t volume) {
    if (volume <= 0) return -10000;
    // Volume 500 gives trunc(2000 x -0.30103), which is -602; 1000 and above give 0.
    const double cb = std::trunc(2000.0 * std::log10(static_cast<double>(volume) / 1000.0));
    return static_cast<std::int32_t>(std::clamp(cb, -10000.0, 0.0));
}

}  // namespace kv::video

/*
 * Plans how an image is cut into power-of-two texture tiles, and converts BGRA pixels to 4 bits a
 * channel. plan_tiles calls cut once across and once down. Each tile is the smallest power of two
 * that holds what remains, capped by the tightest limit, until nothing remains or the count passes
 * kMaxTilesPerSide.
 */
#include "graphics/gpu/tiles.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kv::gpu {

namespace {

// Gives the smallest power of two from 16 up that is at least both arguments, stopping at 8192;
// rest 700 gives 1024, and rest 5 gives 16.
int power_of_two_for(int rest, int at_least) {
    int p = 16;
    while (p < 8192 && (p < rest || p < at_least)) p *= 2;
    return p;
}

// One direction: false when the 32nd tile would be needed.
bool cut(int size, int floor, int limit_a, int limit_b, int limit_c, std::vector<int>& out, int& rest) {
    out.clear();
    rest = size;
    // Limits of zero or below become 1. For size 700 with limit 256 the edges are 256, 256, 256,
    // and rest ends at -68. A size of 0 still gets one tile.
    const int limit = std::max(1, std::min({limit_a, limit_b, limit_c}));
    do {
        const int edge = std::min(power_of_two_for(rest, floor), limit);
        out.push_back(edge);
        rest -= edge;
        if (static_cast<int>(out.size()) > kMaxTilesPerSide) return false;
    } while (rest > 0);
    return true;
}

}  // namespace

TilePlanResult plan_tiles(int width, int height, const TileLimits& limits, TilePlan& out) {
    int rest = 0;
    // Narrow images get a floor of 512, so width 300 with a limit of 512 becomes one tile of 512.
    const int floor = width < 512 ? 512 : 0;
    if (!cut(width, floor, limits.maxTextureWidth, limits.tileWidth, limits.callerWidth, out.widths, rest))
        return TilePlanResult::TooManyAcross;
    if (!cut(height, 0, limits.maxTextureHeight, limits.tileHeight, limits.callerHeight, out.heights, out.rest))
        return TilePlanResult::TooManyDown;
    return TilePlanResult::Ok;
}

void to_rgba4444(const std::uint8_t* bgra, int stride, int w, int h, bool dither, std::uint16_t* out) {
    if (w <= 0 || h <= 0) return;
    // Errors still to be added, in sixteenths, for this row and the next; one pixel of
    // margin on either side so that the edges need no tests.
    const std::size_t row = (static_cast<std::size_t>(w) + 2) * 4;
    std::vector<int> errors(2 * row, 0);
    int* here = errors.data();
    int* below = here + row;
    for (int y = 0; y < h; ++y) {
        std::fill(below, below + row, 0);
        const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) * 4;
        std::uint16_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x, p += 4) {
            const int channels[4] = {p[2], p[1], p[0], p[3]};
            unsigned packed = 0;
            for (int c = 0; c < 4; ++c) {
                const std::size_t at = (static_cast<std::size_t>(x) + 1) * 4 + static_cast<std::size_t>(c);
                const int want = std::clamp(channels[c] + (dither ? (here[at] + 8) >> 4 : 0), 0, 255);
                // Rounds to the nearest of 16 levels, each worth 17. For want 200, q is 12, which
                // shows as 204, so e is -4 and the right neighbour gets -28 sixteenths.
                const int q = (want * 15 + 127) / 255;
                packed |= static_cast<unsigned>(q) << (12 - 4 * c);
                if (!dither) continue;
                const int e = want - q * 17;
                here[at + 4] += e * 7;
                below[at - 4] += e * 3;
                below[at] += e * 5;
                below[at + 4] += e;
            }
            o[x] = static_cast<std::uint16_t>(packed);
        }
        // The swap makes the row that was filled the current one; the old row is cleared at the
        // start of the next.
        std::swap(here, below);
    }
}

}  // namespace kv::gpu

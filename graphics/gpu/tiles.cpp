#include "graphics/gpu/tiles.h"

#include <algorithm>

namespace kv::gpu {

namespace {

int power_of_two_for(int rest, int at_least) {
    int p = 16;
    while (p < 8192 && (p < rest || p < at_least)) p *= 2;
    return p;
}

// One direction: false when the 32nd tile would be needed.
bool cut(int size, int floor, int limit_a, int limit_b, int limit_c, std::vector<int>& out, int& rest) {
    out.clear();
    rest = size;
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
    const int floor = width < 512 ? 512 : 0;
    if (!cut(width, floor, limits.maxTextureWidth, limits.tileWidth, limits.callerWidth, out.widths, rest))
        return TilePlanResult::TooManyAcross;
    if (!cut(height, 0, limits.maxTextureHeight, limits.tileHeight, limits.callerHeight, out.heights, out.rest))
        return TilePlanResult::TooManyDown;
    return TilePlanResult::Ok;
}

}  // namespace kv::gpu

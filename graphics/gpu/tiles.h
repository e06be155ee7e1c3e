#pragma once
// How a GPU layer's image is cut into texture tiles.
#include <cstdint>
#include <vector>

namespace kv::gpu {

// At most this many tiles across and down: the 32nd refuses the image.
inline constexpr int kMaxTilesPerSide = 31;

struct TileLimits {
    int maxTextureWidth = 256, maxTextureHeight = 256;  // what the device allows
    int tileWidth = 512, tileHeight = 256;              // the engine's tile limits
    int callerWidth = 512, callerHeight = 256;          // what the uploading command asks for
};

enum class TilePlanResult { Ok, TooManyAcross, TooManyDown };

struct TilePlan {
    std::vector<int> widths, heights;
    int rest = 0;  // the height still to be covered when TooManyDown
};

// Tile edges: each the smallest power of two from 16 to 8192 that holds what remains of the
// image, limited by the three limits of its direction; an image narrower than 512 gets one
// tile of 512 (limits permitting). The count is tested after each tile, the last included.
TilePlanResult plan_tiles(int width, int height, const TileLimits& limits, TilePlan& out);

// 16-bit tiles: w x h BGRA pixels (rows `stride` pixels apart) to 4 bits a channel, packed
// red, green, blue, alpha from the top bits down (GL's UNSIGNED_SHORT_4_4_4_4). With
// `dither` each channel's rounding error is spread over the neighbours to the right and
// below (Floyd-Steinberg), so that smooth gradients do not band.
void to_rgba4444(const std::uint8_t* bgra, int stride, int w, int h, bool dither, std::uint16_t* out);

}  // namespace kv::gpu

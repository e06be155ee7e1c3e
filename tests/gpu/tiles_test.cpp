// How GPU layers are cut into texture tiles.
#include <gtest/gtest.h>

#include "graphics/gpu/tiles.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv::gpu {
namespace {

struct TileCase {
    const char* what;
    int width, height;
    int maxTexture;  // the device's limit, both ways
    int callerWidth, callerHeight;
    TilePlanResult result;
    std::vector<int> widths, heights;  // checked when Ok
};

TEST(GpuTiles, EdgesFollowTheLimits) {
    const std::vector<int> sixteen31(31, 16);
    const TileCase cases[] = {
        {"300 wide: one tile of 512", 300, 100, 4096, 512, 256, TilePlanResult::Ok, {512}, {128}},
        {"1000 wide: 512 and 512", 1000, 256, 4096, 512, 256, TilePlanResult::Ok, {512, 512}, {256}},
        {"a small device limits the tile", 300, 100, 256, 512, 256, TilePlanResult::Ok, {256, 256}, {128}},
        {"heights: 300 high is 256 and 64", 600, 300, 4096, 512, 256, TilePlanResult::Ok, {512, 128}, {256, 64}},
        {"1 x 1 gets the smallest tiles", 1, 1, 4096, 512, 256, TilePlanResult::Ok, {512}, {16}},
        {"31 tiles across are accepted", 31 * 16, 8, 4096, 16, 256, TilePlanResult::Ok, sixteen31, {16}},
        {"32 tiles across are refused", 31 * 16 + 1, 8, 4096, 16, 256, TilePlanResult::TooManyAcross, {}, {}},
        {"31 tiles down are accepted", 8, 31 * 16, 4096, 512, 16, TilePlanResult::Ok, {512}, sixteen31},
        {"32 tiles down are refused", 8, 31 * 16 + 1, 4096, 512, 16, TilePlanResult::TooManyDown, {}, {}},
    };
    for (const TileCase& c : cases) {
        TileLimits limits;
        limits.maxTextureWidth = limits.maxTextureHeight = c.maxTexture;
        limits.callerWidth = c.callerWidth;
        limits.callerHeight = c.callerHeight;
        TilePlan plan;
        EXPECT_EQ(plan_tiles(c.width, c.height, limits, plan), c.result) << c.what;
        if (c.result != TilePlanResult::Ok) continue;
        EXPECT_EQ(plan.widths, c.widths) << c.what;
        EXPECT_EQ(plan.heights, c.heights) << c.what;
    }
}

// 16-bit tiles: each channel rounds to the nearest of the 16 levels (multiples of 17);
// with dithering, a flat colour between two levels becomes a mix of the two whose mean is
// the colour, and full and empty values stay exact.
TEST(GpuTiles, SixteenBitPixelsRoundOrDither) {
    constexpr int kSize = 32;
    auto flat = [](std::uint32_t argb) { return std::vector<std::uint32_t>(kSize * kSize, argb); };
    auto convert = [](const std::vector<std::uint32_t>& px, bool dither) {
        std::vector<std::uint16_t> out(px.size());
        to_rgba4444(reinterpret_cast<const std::uint8_t*>(px.data()), kSize, kSize, kSize, dither, out.data());
        return out;
    };
    auto level = [](std::uint16_t p, int channel) { return (p >> (12 - 4 * channel) & 15) * 17; };  // r, g, b, a
    // Rounded: 0x20 -> 0x22, 0x40 -> 0x44, 0xE0 -> 0xDD, alpha 0xFF exact.
    for (std::uint16_t p : convert(flat(0xFF2040E0u), false)) ASSERT_EQ(p, 0x24DFu);
    // Dithered: the mean of every channel is the colour's, within a level's hundredth.
    const std::vector<std::uint16_t> mixed = convert(flat(0x802040E0u), true);
    const int want[4] = {0x20, 0x40, 0xE0, 0x80};
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        int lowest = 255, highest = 0;
        for (std::uint16_t p : mixed) {
            sum += level(p, c);
            lowest = std::min(lowest, level(p, c));
            highest = std::max(highest, level(p, c));
        }
        EXPECT_NEAR(sum / static_cast<double>(mixed.size()), want[c], 0.5) << "channel " << c;
        EXPECT_LE(highest - lowest, 17) << "channel " << c << ": only the two nearest levels";
    }
    for (std::uint16_t p : convert(flat(0xFFFFFFFFu), true)) ASSERT_EQ(p, 0xFFFFu);
    for (std::uint16_t p : convert(flat(0x00000000u), true)) ASSERT_EQ(p, 0x0000u);
    // Rows `stride` pixels apart: only the first w of each row are read.
    std::vector<std::uint32_t> two_rows = {0xFFFFFFFFu, 0xFF000000u, 0xFF000000u, 0xFFFFFFFFu};
    std::uint16_t out[2] = {};
    to_rgba4444(reinterpret_cast<const std::uint8_t*>(two_rows.data()), 2, 1, 2, false, out);
    EXPECT_EQ(out[0], 0xFFFFu);
    EXPECT_EQ(out[1], 0x000Fu);
}

}  // namespace
}  // namespace kv::gpu

// Mesa (llvmpipe and its LLVM) keeps allocations until the process ends; leak checking
// under AddressSanitizer is for our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libGLESv2\nleak:libEGL\n";
}

// How GPU layers are cut into texture tiles.
#include <gtest/gtest.h>

#include "graphics/gpu/tiles.h"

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

}  // namespace
}  // namespace kv::gpu

// Mesa (llvmpipe and its LLVM) keeps allocations until the process ends; leak checking
// under AddressSanitizer is for our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libGLESv2\nleak:libEGL\n";
}

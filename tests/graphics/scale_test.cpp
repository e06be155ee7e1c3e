/*
 * Checks the software scalers against a reference written out per byte. scale_bilinear must equal
 * reference_bilinear byte for byte on several size pairs, both on the caller alone and split into
 * bands over a WorkerPool. Its four corners must equal the source corners. scale_nearest must pick
 * the pixels given by 16.16 fixed-point steps, banded or not. noise gives each case a repeatable
 * source, and sharpen_fraction is checked on its own against the remap the reference uses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graphics/pixel/workers.h"
#include "graphics/soft/scale.h"

namespace kv::soft {
namespace {

// Fills w*h pixels from a linear congruential recurrence in unsigned 32-bit arithmetic, where
// wraparound is defined. The same seed always gives the same image, and all four bytes of a pixel
// vary, so every channel is exercised.
std::vector<std::uint32_t> noise(int w, int h, std::uint32_t seed) {
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (auto& v : p) {
        seed = seed * 1664525u + 1013904223u;
        v = seed;
    }
    return p;
}

// The scaling written out per byte, straight from its description.
std::vector<std::uint32_t> reference_bilinear(const std::vector<std::uint32_t>& src, int sw, int sh, int dw, int dh) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh));
    // Maps destination index k to a source position in 8.8 fixed point, k*256*(s-1)/(d-1), with
    // both spans scaled by 100. The first and last destination pixels land exactly on the first
    // and last source pixels. For s=7 and d=13, k=12 gives 12*256*600/1200 = 1536: pixel 6,
    // fraction 0. A one-pixel destination divides by 100 instead of zero, so k=0 maps to 0.
    auto pos = [](int k, int s, int d) {
        const std::int64_t span = std::int64_t{s} * 100 - 100;
        return std::int64_t{k} * 256 * span / (d == 1 ? 100 : std::int64_t{d} * 100 - 100);
    };
    // Stretches the 0..255 fraction by 1.25 around 128, then clamps and truncates. Fractions near
    // either end snap to one pixel and the middle blends more steeply: 200 gives 72*1.25+128 =
    // 218, and 26 gives 0.5, which truncates to 0.
    auto remap = [](int f) {
        double v = (f - 128) * 1.25 + 128;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return static_cast<std::uint32_t>(v);
    };
    // Reads byte number byte of a source pixel. x and y are clamped to the last column and row, so
    // the right and lower neighbours of an edge pixel are the edge pixel itself; positions from
    // pos are never negative.
    auto px = [&](int x, int y, int byte) {
        x = x < sw ? x : sw - 1;
        y = y < sh ? y : sh - 1;
        return (src[static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(x)] >>
                (8 * byte)) & 255u;
    };
    for (int j = 0; j < dh; ++j) {
        const std::int64_t sy = pos(j, sh, dh);
        const int y0 = static_cast<int>(sy >> 8);
        const std::uint32_t fy = remap(static_cast<int>(sy & 255));
        for (int k = 0; k < dw; ++k) {
            const std::int64_t sx = pos(k, sw, dw);
            const int x0 = static_cast<int>(sx >> 8);
            const std::uint32_t fx = remap(static_cast<int>(sx & 255));
            std::uint32_t v = 0;
            for (int b = 0; b < 4; ++b) {
                // Each channel is blended across x on both rows, then across y, truncating with
                // >>8 after each pass. Because the comparison is byte for byte, a scaler that
                // rounded at other points would not match.
                const std::uint32_t top = (px(x0, y0, b) * (256 - fx) + px(x0 + 1, y0, b) * fx) >> 8;
                const std::uint32_t bottom = (px(x0, y0 + 1, b) * (256 - fx) + px(x0 + 1, y0 + 1, b) * fx) >> 8;
                v |= ((top * (256 - fy) + bottom * fy) >> 8) << (8 * b);
            }
            out[static_cast<std::size_t>(j) * static_cast<std::size_t>(dw) + static_cast<std::size_t>(k)] = v;
        }
    }
    return out;
}

// The expected values follow the reference's remap: 128 stays 128, and 230 gives 255.5, which is
// clamped to 255.
TEST(Scale, SharpeningRemapsTheFraction) {
    EXPECT_EQ(sharpen_fraction(0), 0);
    EXPECT_EQ(sharpen_fraction(26), 0);   // 0.5
    EXPECT_EQ(sharpen_fraction(27), 1);   // 1.75
    EXPECT_EQ(sharpen_fraction(128), 128);
    EXPECT_EQ(sharpen_fraction(200), 218);
    EXPECT_EQ(sharpen_fraction(230), 255);
    EXPECT_EQ(sharpen_fraction(255), 255);
}

TEST(Scale, BilinearMatchesItsDescriptionAlsoInBands) {
    pixel::WorkerPool pool;
    ASSERT_TRUE(pool.start(3));
    struct Size {
        int sw, sh, dw, dh;
    };
    // The pairs cover growing, shrinking, unequal axes and an identity size. 5x4 to 1x1 takes
    // pos's divide-by-100 branch. From 1x1, every neighbour clamps to the single source pixel.
    const Size sizes[] = {{7, 5, 13, 11}, {64, 48, 96, 72}, {33, 17, 20, 9}, {5, 4, 1, 1}, {1, 1, 4, 3}, {9, 9, 9, 9}};
    for (const Size& s : sizes) {
        const auto src = noise(s.sw, s.sh, static_cast<std::uint32_t>(s.sw * 31 + s.dh));
        const auto want = reference_bilinear(src, s.sw, s.sh, s.dw, s.dh);
        // Both outputs start filled with a marker value, so any pixel the scaler leaves unwritten
        // shows up as a mismatch.
        std::vector<std::uint32_t> one(want.size(), 0xDEADBEEFu), banded(want.size(), 0xDEADBEEFu);
        scale_bilinear(one.data(), s.dw, s.dh, src.data(), s.sw, s.sh);
        scale_bilinear(banded.data(), s.dw, s.dh, src.data(), s.sw, s.sh, &pool);
        EXPECT_EQ(one, want) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
        EXPECT_EQ(banded, want) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
}

TEST(Scale, BilinearCornersTakeTheSourceCorners) {
    const int sw = 40, sh = 30, dw = 97, dh = 61;
    const auto src = noise(sw, sh, 7);
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(dw) * dh);
    scale_bilinear(dst.data(), dw, dh, src.data(), sw, sh);
    auto S = [&](int x, int y) { return src[static_cast<std::size_t>(y) * sw + static_cast<std::size_t>(x)]; };
    auto D = [&](int x, int y) { return dst[static_cast<std::size_t>(y) * dw + static_cast<std::size_t>(x)]; };
    // pos maps index 0 and the last index onto the first and last source pixels with fraction 0,
    // and remap(0) is 0, so each corner comes out unblended.
    EXPECT_EQ(D(0, 0), S(0, 0));
    EXPECT_EQ(D(dw - 1, 0), S(sw - 1, 0));
    EXPECT_EQ(D(0, dh - 1), S(0, sh - 1));
    EXPECT_EQ(D(dw - 1, dh - 1), S(sw - 1, sh - 1));
}

TEST(Scale, NearestTakesTheSteppedSourcePixels) {
    pixel::WorkerPool pool;
    ASSERT_TRUE(pool.start(2));
    const int sw = 10, sh = 6, dw = 25, dh = 7;
    const auto src = noise(sw, sh, 3);
    std::vector<std::uint32_t> one(static_cast<std::size_t>(dw) * dh), banded(one.size());
    scale_nearest(one.data(), dw, dh, src.data(), sw, sh);
    scale_nearest(banded.data(), dw, dh, src.data(), sw, sh, &pool);
    // The expected source index is (k*stepX)>>16, the stepped mapping. For sw=10 and dw=25, stepX
    // is 26214, so k=24 gives 629136>>16 = 9, the last column.
    const std::int64_t stepX = (std::int64_t{sw} << 16) / dw, stepY = (std::int64_t{sh} << 16) / dh;
    for (int j = 0; j < dh; ++j)
        for (int k = 0; k < dw; ++k) {
            const auto want = src[static_cast<std::size_t>((j * stepY) >> 16) * sw + static_cast<std::size_t>((k * stepX) >> 16)];
            ASSERT_EQ(one[static_cast<std::size_t>(j) * dw + static_cast<std::size_t>(k)], want) << k << "," << j;
        }
    EXPECT_EQ(banded, one);
}

}  // namespace
}  // namespace kv::soft

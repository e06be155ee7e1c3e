// The row routines: the scalar reference against the formulas, every SIMD table
// against the scalar one, byte for byte, and the masked, halve and union-over
// routines of every table against formulas written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graphics/pixel/pixel_ops.h"

namespace kv::pixel {
namespace {

using u8 = std::uint8_t;
using Px = std::array<int, 4>;  // b, g, r, a

const PixelOps& scalar() { return pixel_ops_for(Isa::Scalar); }

// Runs fn on rows built from the given pixels and returns the destination pixels.
std::vector<Px> apply(RowFn fn, const std::vector<Px>& d, const std::vector<Px>& s, int a) {
    std::vector<u8> db(d.size() * 4), sb(s.size() * 4);
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            db[4 * i + c] = static_cast<u8>(d[i][c]);
            sb[4 * i + c] = static_cast<u8>(s[i][c]);
        }
    fn(db.data(), sb.data(), static_cast<int>(d.size()), a);
    std::vector<Px> out(d.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int c = 0; c < 4; ++c) out[i][c] = db[4 * i + c];
    return out;
}

// ---- the reference against the formulas -------------------------------------

TEST(PixelRows, PairPathAndExactLastPixel) {
    // Three equal pixel pairs: the first two take the pair form, the odd last one the exact form.
    const Px d{200, 10, 99, 30}, s{20, 240, 77, 100};
    const std::vector<Px> out = apply(scalar()[Prim::Over], {d, d, d}, {s, s, s}, 256);
    for (int c = 0; c < 4; ++c) {
        const int pair = (d[c] * (256 - 100) + s[c] * 101) >> 8;
        const int exact = (d[c] * 155 + s[c] * 100) / 255;
        EXPECT_EQ(out[0][c], pair) << c;
        EXPECT_EQ(out[1][c], pair) << c;
        EXPECT_EQ(out[2][c], exact) << c;
    }
    // Multiply: (d * (s + 1)) >> 8 in pairs, d * s / 255 for the last pixel.
    const Px m1{255, 128, 3, 255}, m2{255, 200, 250, 254};
    const std::vector<Px> mul = apply(scalar()[Prim::Multiply], {m1, m1, m1}, {m2, m2, m2}, 256);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(mul[0][c], (m1[c] * (m2[c] + 1)) >> 8);
        EXPECT_EQ(mul[2][c], m1[c] * m2[c] / 255);
    }
}

TEST(PixelRows, PrimitiveFormulas) {
    struct Case {
        Prim prim;
        int a;
        Px d, s, expect;  // one pixel of a two-pixel row (pair path)
    };
    const Case cases[] = {
        {Prim::Fade, 128, {0, 255, 100, 7}, {255, 0, 200, 9}, {127, 127, 150, 8}},
        {Prim::Fade, 256, {0, 255, 100, 7}, {255, 0, 200, 9}, {255, 0, 200, 9}},
        {Prim::Fade, 0, {0, 255, 100, 7}, {255, 0, 200, 9}, {0, 255, 100, 7}},
        {Prim::Over, 256, {10, 20, 30, 40}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {Prim::Over, 256, {10, 20, 30, 40}, {200, 100, 50, 0}, {10, 20, 30, 40}},
        // e = (128 * 200) >> 8 = 100: ((d * 156) >> 8) + ((101 * s) >> 8)
        {Prim::OverOpacity, 128, {100, 0, 255, 0}, {0, 255, 100, 200},
         {(100 * 156) >> 8, (101 * 255) >> 8, ((255 * 156) >> 8) + ((101 * 100) >> 8), (101 * 200) >> 8}},
        {Prim::Add, 256, {200, 0, 100, 255}, {100, 0, 100, 1}, {255, 0, 200, 255}},
        {Prim::AddOpacity, 128, {200, 0, 100, 0}, {100, 255, 100, 1}, {250, 127, 150, 0}},
        // colour: d + ((min(255, d + s) - d) * 129 >> 8); alpha stays
        {Prim::AddAlpha, 256, {200, 0, 100, 9}, {100, 255, 50, 128},
         {200 + ((55 * 129) >> 8), (255 * 129) >> 8, 100 + ((50 * 129) >> 8), 9}},
        {Prim::AddAlphaOpacity, 256, {200, 0, 100, 9}, {100, 255, 50, 128},
         {200 + ((55 * 129) >> 8), (255 * 129) >> 8, 100 + ((50 * 129) >> 8), 9}},
        {Prim::Subtract, 256, {0, 255, 100, 50}, {255, 0, 150, 10}, {255, 0, 50, 0}},
        {Prim::Screen, 256, {100, 0, 255, 10}, {100, 255, 0, 20},
         {200 - ((100 * 101) >> 8), 255, 255, 30 - ((10 * 21) >> 8)}},
        {Prim::Lighten, 256, {1, 200, 3, 4}, {4, 100, 2, 1}, {4, 200, 3, 4}},
        {Prim::Darken, 256, {1, 200, 3, 4}, {4, 100, 2, 1}, {1, 100, 2, 1}},
        {Prim::LinearBurn, 256, {255, 100, 200, 0}, {255, 100, 100, 0}, {255, 0, 45, 0}},
        {Prim::LinearLight, 256, {255, 10, 100, 0}, {255, 128, 10, 200}, {255, 10, 0, 144}},
        // Union over: da' = 128 + 128 - 64 = 192, w = 128 * 256 / 192 = 170
        {Prim::UnionOver, 256, {0, 255, 100, 128}, {255, 0, 100, 128},
         {(255 * 170) >> 8, 255 + ((-255 * 170) >> 8), 100, 192}},
        // An opaque source covers: w = 256
        {Prim::UnionOver, 256, {9, 9, 9, 9}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        // Two transparent pixels stay as they are (no division by a zero alpha).
        {Prim::UnionOver, 256, {9, 8, 7, 0}, {1, 2, 3, 0}, {9, 8, 7, 0}},
        {Prim::UnionOverOpacity, 0, {9, 8, 7, 0}, {1, 2, 3, 200}, {9, 8, 7, 0}},
        {Prim::UnionOverScaled, 0, {9, 8, 7, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}},
    };
    for (const Case& c : cases) {
        const std::vector<Px> out = apply(scalar()[c.prim], {c.d, c.d}, {c.s, c.s}, c.a);
        EXPECT_EQ(out[0], c.expect) << "primitive " << static_cast<int>(c.prim) << " a " << c.a;
    }
}

TEST(PixelRows, ByteRoutines) {
    const PixelOps& o = scalar();
    std::vector<u8> buf(40, 0xEE);
    o.fill_pixels(buf.data() + 4, 0x11223344u, 3);
    EXPECT_EQ(buf[3], 0xEE);
    EXPECT_EQ((std::vector<u8>(buf.begin() + 4, buf.begin() + 8)), (std::vector<u8>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(buf[15], 0x11);
    EXPECT_EQ(buf[16], 0xEE);
    o.zero(buf.data(), 2);
    o.fill_bytes(buf.data() + 2, 7, 1);
    EXPECT_EQ(buf[0] + buf[1] + buf[2], 7);
    o.copy(buf.data() + 20, buf.data() + 4, 8);
    EXPECT_EQ(buf[20], 0x44);
    o.zero(nullptr, 0);  // empty rows touch nothing

    // Halve: the per-byte average of a 2 x 2 block, rounded down.
    const u8 r0[8] = {0, 1, 2, 255, 4, 1, 2, 255};
    const u8 r1[8] = {1, 1, 3, 255, 4, 0, 2, 254};
    u8 half[4];
    o.halve(half, r0, r1, 1);
    EXPECT_EQ((std::vector<u8>(half, half + 4)), (std::vector<u8>{2, 0, 2, 254}));

    const u8 p[4] = {0, 255, 100, 50}, q[4] = {255, 0, 100, 150};
    u8 out[4];
    o.cross_fade(out, p, q, 1, 128);
    EXPECT_EQ((std::vector<u8>(out, out + 4)), (std::vector<u8>{127, 127, 100, 100}));
}

TEST(PixelTables, ModeValues) {
    struct Case {
        BlendMode mode;
        int s, d, expect;
    };
    const Case cases[] = {
        {BlendMode::Normal, 77, 3, 77},        {BlendMode::Add, 200, 100, 255},
        {BlendMode::Subtract, 255, 0, 255},    {BlendMode::Subtract, 0, 255, 0},
        {BlendMode::Multiply, 255, 200, 200},  {BlendMode::Multiply, 128, 128, 64},
        {BlendMode::Divide, 100, 0, 255},      {BlendMode::Divide, 0, 0, 0},
        {BlendMode::Divide, 100, 200, 127},    {BlendMode::Screen, 0, 77, 77},
        {BlendMode::Screen, 255, 10, 255},     {BlendMode::Lighten, 3, 9, 9},
        {BlendMode::Darken, 3, 9, 3},          {BlendMode::Difference, 10, 200, 190},
        {BlendMode::Exclusion, 255, 255, 0},   {BlendMode::Exclusion, 0, 90, 90},
        {BlendMode::Overlay, 77, 128, 77},     {BlendMode::Overlay, 255, 64, 128},
        {BlendMode::Overlay, 255, 255, 255},   {BlendMode::ColourDodge, 255, 1, 255},
        {BlendMode::ColourDodge, 0, 100, 100}, {BlendMode::ColourBurn, 255, 255, 255},
        {BlendMode::ColourBurn, 0, 254, 0},    {BlendMode::LinearBurn, 100, 100, 0},
        {BlendMode::HardLight, 128, 33, 33},   {BlendMode::HardLight, 64, 255, 128},
        {BlendMode::SoftLight, 128, 90, 90},   {BlendMode::VividLight, 0, 200, 0},
        {BlendMode::VividLight, 255, 3, 255},  {BlendMode::VividLight, 192, 64, 129},
        {BlendMode::LinearLight, 128, 10, 10}, {BlendMode::LinearLight, 255, 200, 255},
        {BlendMode::PinLight, 0, 50, 0},       {BlendMode::PinLight, 255, 50, 255},
        {BlendMode::PinLight, 100, 150, 150},
    };
    const PixelTables& t = pixel_tables();
    for (const Case& c : cases) {
        EXPECT_EQ(mode_table(static_cast<int>(c.mode))[c.s][c.d], c.expect)
            << "mode " << static_cast<int>(c.mode) << " s " << c.s << " d " << c.d;
    }
    EXPECT_EQ(t.reciprocal[1][255], 65280);  // needs the unsigned 16-bit range
    EXPECT_EQ(t.signed256[256][511], 256);
    EXPECT_EQ(t.signed255[128][0], -128);
    EXPECT_EQ(t.satSub[255 + 10 - 3], 7);
}

TEST(PixelBlend, SubtractWhiteOverBlackIsWhite) {
    const Px white{255, 255, 255, 255}, black{0, 0, 0, 255};
    const RowFn f = scalar().blend(false, static_cast<int>(BlendMode::Subtract), 256);
    // All four bytes take max(0, s - d), so the alpha bytes of two opaque pixels give 0.
    EXPECT_EQ(apply(f, {black}, {white}, 256)[0], (Px{255, 255, 255, 0}));
    EXPECT_EQ(apply(f, {white}, {black}, 256)[0], (Px{0, 0, 0, 0}));
}

TEST(PixelBlend, VariantFormulas) {
    const int m = static_cast<int>(BlendMode::Overlay);
    const Px d{10, 128, 250, 33}, s{200, 77, 5, 99};
    auto f = [&](int c) { return static_cast<int>(mode_table(m)[s[c]][d[c]]); };
    // Opaque, partial opacity: d - ((a * (d - f) + 255) >> 8) on all four bytes.
    const std::vector<Px> op = apply(scalar().blend(false, m, 100), {d}, {s}, 100);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(op[0][c], d[c] - ((100 * (d[c] - f(c)) + 255) >> 8)) << c;
    // Alpha, full opacity: pair path (sa + 1) >> 8, last pixel sa / 255; alpha byte kept.
    const std::vector<Px> af = apply(scalar().blend(true, m, 256), {d, d, d}, {s, s, s}, 256);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(af[0][c], d[c] + (((f(c) - d[c]) * 100) >> 8)) << c;
        EXPECT_EQ(af[2][c], d[c] + (f(c) - d[c]) * 99 / 255) << c;
    }
    EXPECT_EQ(af[0][3], 33);
    EXPECT_EQ(af[2][3], 33);
    // Alpha, partial opacity: weight (a * sa + a) >> 8.
    const std::vector<Px> ap = apply(scalar().blend(true, m, 200), {d}, {s}, 200);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ap[0][c], d[c] + (((f(c) - d[c]) * ((200 * 99 + 200) >> 8)) >> 8)) << c;
    // Opacity 128, mode 0, no pixel alpha: each byte the average.
    const std::vector<Px> avg = apply(scalar().blend(false, 0, 128), {Px{0, 100, 255, 255}}, {Px{255, 200, 0, 0}}, 128);
    EXPECT_EQ(avg[0], (Px{127, 150, 127, 127}));
    // Modes outside 0..18 draw as normal.
    EXPECT_EQ(scalar().blend(true, 200, 256), scalar().alpha[0][0]);
    EXPECT_EQ(scalar().blend_masked(false, -1), scalar().opaqueMasked[0]);
}

TEST(MaskWeights, ProgressSoftnessAndAlpha) {
    MaskWeights w;
    build_mask_weights(w, 128, 256, 256);  // hard edge half way
    for (int m = 0; m < 256; ++m) EXPECT_EQ(w.w[m], m >= 128 ? 256 : 0) << m;
    build_mask_weights(w, 0, 256, 256);
    for (int m = 0; m < 256; ++m) EXPECT_EQ(w.w[m], 0) << m;
    build_mask_weights(w, 256, 256, 256);
    for (int m = 0; m < 256; ++m) EXPECT_EQ(w.w[m], 256) << m;
    build_mask_weights(w, 256, 256, 128);
    EXPECT_EQ(w.w[0], 128);
    // Soft edge: e = c * (k >> 1) + c + ((m * k) >> 1) - 128 * k, W = e + 1 below 256.
    build_mask_weights(w, 128, 2, 256);
    for (int m = 0; m < 256; ++m) {
        const int e = 128 * 1 + 128 + m - 256;
        EXPECT_EQ(w.w[m], e < 256 ? e + 1 : 256) << m;
    }
    // Out-of-range inputs are limited to 0..256; weights never go negative.
    build_mask_weights(w, 9999, -5, 300);
    for (int m = 0; m < 256; ++m) {
        EXPECT_GE(w.w[m], 0);
        EXPECT_LE(w.w[m], 256);
    }
}

TEST(PixelBlend, MaskedRows) {
    MaskWeights w;
    build_mask_weights(w, 128, 256, 256);
    // Mask blue bytes 0 and 255: the first pixel is left alone, the second drawn.
    const u8 mask[8] = {0, 255, 255, 255, 255, 0, 0, 0};
    u8 d[8] = {10, 20, 30, 40, 10, 20, 30, 40};
    const u8 s[8] = {200, 100, 0, 128, 200, 100, 0, 128};
    scalar().blend_masked(false, 0)(d, s, mask, 2, w);
    EXPECT_EQ((std::vector<u8>(d, d + 8)), (std::vector<u8>{10, 20, 30, 40, 200, 100, 0, 40}));
    // With pixel alpha: weight W * sa >> 16 for mode 0, W * (sa + 1) >> 16 for the others.
    u8 e[8] = {10, 20, 30, 40, 10, 20, 30, 40};
    scalar().blend_masked(true, 0)(e, s, mask, 2, w);
    EXPECT_EQ(e[4], 10 + ((190 * 256 * 128) >> 16));
    EXPECT_EQ(e[6], 30 + ((-30 * 256 * 128) >> 16));
    EXPECT_EQ(e[7], 40);
    u8 f[8] = {10, 20, 30, 40, 10, 20, 30, 40};
    scalar().blend_masked(true, static_cast<int>(BlendMode::Lighten))(f, s, mask, 2, w);
    EXPECT_EQ(f[4], 10 + ((190 * 256 * 129) >> 16));
    EXPECT_EQ(f[0], 10);
}

// ---- SIMD against the reference ----------------------------------------------

std::vector<Isa> simd_tables() {
    std::vector<Isa> out;
    if (cpu_features().sse2) out.push_back(Isa::Sse2);
    if (cpu_features().avx2) out.push_back(Isa::Avx2);
    // The AVX2 table with the over routines in AVX-512 (VL, VBMI).
    if (cpu_features().avx2 && cpu_features().avx512vl && cpu_features().avx512vbmi) out.push_back(Isa::Avx512);
    return out;
}

// Random bytes with many transparent and opaque alphas and extreme colours;
// rows are copied from places in it that move with every use.
const std::vector<u8>& random_pool() {
    static const std::vector<u8> pool = [] {
        std::mt19937 rng(12345);
        std::vector<u8> p(1 << 16);
        for (u8& x : p) {
            const auto r = static_cast<unsigned>(rng());
            x = static_cast<u8>(r % 8 == 0 ? 0 : (r % 8 == 1 ? 255 : r >> 8));
        }
        return p;
    }();
    return pool;
}

void randomise(std::vector<u8>& buf, std::mt19937& rng) {
    const std::vector<u8>& pool = random_pool();
    const std::size_t at = rng() % (pool.size() - buf.size());
    std::memcpy(buf.data(), pool.data() + at, buf.size());
}

constexpr int kMaxLen = 67;
constexpr int kOffsets = 32;
constexpr std::size_t kBufBytes = kMaxLen * 4 + kOffsets + 16;

// Calls run(is_ref, dst, src, mask, n) on every length 0..67 and every destination
// offset 0..31 (the source and mask offsets vary with it), once for the reference
// (a table or a formula) and once for the routine under test, and compares whole
// buffers, so stray writes show too.
template <class Run>
void compare_rows(const std::string& what, Run run, std::mt19937& rng) {
    std::vector<u8> d0(kBufBytes), s0(kBufBytes), m0(kBufBytes), ref, got;
    for (int n = 0; n <= kMaxLen; ++n) {
        for (int off = 0; off < kOffsets; ++off) {
            randomise(d0, rng);
            randomise(s0, rng);
            randomise(m0, rng);
            const int soff = (off * 7 + 3) % kOffsets, moff = (off * 13 + 5) % kOffsets;
            ref = d0;
            got = d0;
            run(true, ref.data() + off, s0.data() + soff, m0.data() + moff, n);
            run(false, got.data() + off, s0.data() + soff, m0.data() + moff, n);
            if (ref != got) {
                ADD_FAILURE() << what << ": length " << n << ", offset " << off;
                return;
            }
        }
    }
}

TEST(PixelSimd, EveryRoutineMatchesTheReference) {
    const std::vector<Isa> isas = simd_tables();
    if (isas.empty()) GTEST_SKIP() << "no SIMD table on this processor";
    const int opacities[] = {256, 255, 128, 77, 1, 0};
    std::mt19937 rng(12345);
    const PixelOps& ref = scalar();
    for (Isa isa : isas) {
        const PixelOps& simd = pixel_ops_for(isa);
        ASSERT_EQ(simd.isa, isa);
        const std::string name = isa_name(isa);
        auto row = [&](const std::string& what, RowFn r, RowFn g, int a) {
            compare_rows(name + " " + what + " a=" + std::to_string(a),
                         [&](bool is_ref, u8* d, const u8* s, const u8*, int n) { (is_ref ? r : g)(d, s, n, a); },
                         rng);
        };
        for (int p = 0; p < kPrimCount; ++p)
            for (int a : opacities) row("primitive " + std::to_string(p), ref.prim[p], simd.prim[p], a);
        for (int m = 0; m < kBlendModes; ++m) {
            const std::string mode = "mode " + std::to_string(m);
            row("opaque full " + mode, ref.opaque[m][0], simd.opaque[m][0], 256);
            row("alpha full " + mode, ref.alpha[m][0], simd.alpha[m][0], 256);
            for (int a : opacities) {
                row("opaque partial " + mode, ref.opaque[m][1], simd.opaque[m][1], a);
                row("alpha partial " + mode, ref.alpha[m][1], simd.alpha[m][1], a);
            }
        }
        for (int a : opacities) {
            compare_rows(name + " cross-fade a=" + std::to_string(a),
                         [&](bool is_ref, u8* d, const u8* s, const u8* k, int n) {
                             (is_ref ? ref : simd).cross_fade(d, s, k, n, a);
                         },
                         rng);
        }
        compare_rows(name + " fill pixels",
                     [&](bool is_ref, u8* d, const u8*, const u8*, int n) {
                         (is_ref ? ref : simd).fill_pixels(d, 0x80FF0102u, n);
                     },
                     rng);
        // Masked draws of every mode: hard and soft edges, a wipe not begun (all weights 0)
        // and finished (all 256), alpha 0, and a table of random weights.
        struct Weights {
            const char* what;
            int progress, softness, alpha;
        };
        const Weights weights[] = {{"soft edge", 100, 64, 256}, {"hard edge", 128, 256, 256}, {"not begun", 0, 256, 256},
                                   {"finished", 256, 256, 256},  {"alpha 0", 180, 64, 0},      {"weight 1", 128, 2, 200},
                                   {"random", -1, 0, 0}};
        for (const Weights& wc : weights) {
            MaskWeights w;
            if (wc.progress >= 0) {
                build_mask_weights(w, wc.progress, wc.softness, wc.alpha);
            } else {
                for (std::int32_t& x : w.w) x = static_cast<std::int32_t>(rng() % 257);
            }
            // Mode 0 (the wipe) with every table of weights, the other modes with a soft edge and
            // random weights (a finished wipe of every mode is drawn over every byte pair below).
            const std::string table = wc.what;
            const bool every_mode = table == "soft edge" || table == "random";
            const int modes = every_mode ? kBlendModes : 1;
            for (int m = 0; m < modes; ++m) {
                for (bool has_alpha : {false, true}) {
                    compare_rows(name + " masked mode " + std::to_string(m) + (has_alpha ? " alpha, " : " opaque, ") +
                                     wc.what,
                                 [&](bool is_ref, u8* d, const u8* s, const u8* k, int n) {
                                     (is_ref ? ref : simd).blend_masked(has_alpha, m)(d, s, k, n, w);
                                 },
                                 rng);
                }
            }
        }
        compare_rows(name + " halve",
                     [&](bool is_ref, u8* d, const u8* s, const u8* k, int n) {
                         (is_ref ? ref : simd).halve(d, s, k, n / 2);
                     },
                     rng);
        for (int i = 0; i < 6; ++i) {
            const int a_dst = opacities[i], a_src = opacities[(i + 2) % 6];
            compare_rows(name + " union over a_dst=" + std::to_string(a_dst) + " a_src=" + std::to_string(a_src),
                         [&](bool is_ref, u8* d, const u8* s, const u8*, int n) {
                             (is_ref ? ref : simd).union_over_two(d, s, n, a_dst, a_src);
                         },
                         rng);
        }
    }
}

// Sources made of runs: transparent, opaque and varied alpha, each run 1 to 90 pixels
// long, so whole blocks of one kind and blocks where a run ends inside occur on every
// row; rows up to 300 pixels at shifting offsets. The routines that treat transparent
// and opaque runs apart must still give the reference's bytes.
TEST(PixelSimd, RunsOfTransparentAndOpaquePixelsMatchTheReference) {
    const std::vector<Isa> isas = simd_tables();
    if (isas.empty()) GTEST_SKIP() << "no SIMD table on this processor";
    std::mt19937 rng(777);
    constexpr int kMaxPixels = 300;
    std::vector<u8> src(kMaxPixels * 4 + 64), dst(kMaxPixels * 4 + 64), mask(kMaxPixels * 4 + 64), ref, got;
    for (int row = 0; row < 400; ++row) {
        const int n = 1 + static_cast<int>(rng() % kMaxPixels);
        const int off = static_cast<int>(rng() % 16) * 4 + static_cast<int>(rng() % 2);
        for (u8& x : src) x = static_cast<u8>(rng());
        for (u8& x : dst) x = static_cast<u8>(rng());
        for (u8& x : mask) x = static_cast<u8>(rng());
        for (int i = 0; i < kMaxPixels;) {
            const int len = 1 + static_cast<int>(rng() % 90), kind = static_cast<int>(rng() % 3);
            for (int k = i; k < std::min(kMaxPixels, i + len); ++k) {
                if (kind < 2) src[4 * static_cast<std::size_t>(k) + 3] = kind == 0 ? 0 : 255;
            }
            i += len;
        }
        for (Isa isa : isas) {
            const PixelOps& simd = pixel_ops_for(isa);
            auto check = [&](const std::string& what, auto draw) {
                ref = dst;
                got = dst;
                draw(scalar(), ref.data() + off);
                draw(simd, got.data() + off);
                ASSERT_EQ(ref, got) << isa_name(isa) << " " << what << ", row " << row << ", " << n << " pixels";
            };
            check("over", [&](const PixelOps& o, u8* d) { o[Prim::Over](d, src.data(), n, 256); });
            for (int a : {256, 200, 0}) {
                check("over at opacity " + std::to_string(a),
                      [&](const PixelOps& o, u8* d) { o[Prim::OverOpacity](d, src.data(), n, a); });
            }
            MaskWeights w;
            build_mask_weights(w, 120, 64, 256);
            for (int m = 0; m < kBlendModes; ++m) {
                check("alpha masked mode " + std::to_string(m),
                      [&](const PixelOps& o, u8* d) { o.blend_masked(true, m)(d, src.data(), mask.data(), n, w); });
            }
        }
    }
}

// Every pair of source and destination bytes once, in every mode: the SIMD forms that
// compute f(d, s) instead of looking it up must give the mode table's value for all of
// them. Drawn through a finished wipe (every weight 256) from an opaque source, with and
// without pixel alpha, and without a mask in every variant (opaque or alpha source, full
// and partial opacity), the alpha source once opaque and once with alphas that vary.
TEST(PixelSimd, DrawsOfEveryModeCoverEveryBytePair) {
    const std::vector<Isa> isas = simd_tables();
    if (isas.empty()) GTEST_SKIP() << "no SIMD table on this processor";
    constexpr int kPairs = 256 * 256;
    std::vector<u8> src(kPairs * 4), dst(kPairs * 4), mask(kPairs * 4, 255), ref, got;
    for (int i = 0; i < kPairs; ++i) {
        for (int c = 0; c < 3; ++c) {
            src[4 * static_cast<std::size_t>(i) + c] = static_cast<u8>(i >> 8);
            dst[4 * static_cast<std::size_t>(i) + c] = static_cast<u8>(i & 255);
        }
        src[4 * static_cast<std::size_t>(i) + 3] = 255;
        dst[4 * static_cast<std::size_t>(i) + 3] = 7;
    }
    std::vector<u8> varied = src;  // the same colours, alpha changing from pixel to pixel
    for (int i = 0; i < kPairs; ++i) varied[4 * static_cast<std::size_t>(i) + 3] = static_cast<u8>(i * 37 + (i >> 8));
    MaskWeights w;
    build_mask_weights(w, 256, 256, 256);
    struct Unmasked {
        const char* what;
        bool has_alpha;
        int partial, a;
        const std::vector<u8>* source;
    };
    const Unmasked unmasked[] = {
        {"opaque full", false, 0, 256, &src},          {"opaque a=200", false, 1, 200, &src},
        {"opaque a=256", false, 1, 256, &src},         {"alpha full", true, 0, 256, &src},
        {"alpha full, varied", true, 0, 256, &varied}, {"alpha a=256, varied", true, 1, 256, &varied},
        {"alpha a=99, varied", true, 1, 99, &varied},
    };
    for (Isa isa : isas) {
        const PixelOps& simd = pixel_ops_for(isa);
        for (int m = 0; m < kBlendModes; ++m) {
            for (bool has_alpha : {false, true}) {
                ref = dst;
                got = dst;
                scalar().blend_masked(has_alpha, m)(ref.data(), src.data(), mask.data(), kPairs, w);
                simd.blend_masked(has_alpha, m)(got.data(), src.data(), mask.data(), kPairs, w);
                EXPECT_EQ(ref, got) << isa_name(isa) << " masked mode " << m << (has_alpha ? " alpha" : " opaque");
            }
            for (const Unmasked& u : unmasked) {
                ref = dst;
                got = dst;
                const RowFn r = (u.has_alpha ? scalar().alpha : scalar().opaque)[m][u.partial];
                const RowFn g = (u.has_alpha ? simd.alpha : simd.opaque)[m][u.partial];
                r(ref.data(), u.source->data(), kPairs, u.a);
                g(got.data(), u.source->data(), kPairs, u.a);
                EXPECT_EQ(ref, got) << isa_name(isa) << " mode " << m << " " << u.what;
            }
        }
    }
}

// ---- every table against per-pixel formulas ------------------------------------
// The masked, halve and union-over routines of every table (the scalar reference
// included) are also held to a formula written here, pixel by pixel.

std::vector<Isa> every_table() {
    std::vector<Isa> out{Isa::Scalar};
    const std::vector<Isa> simd = simd_tables();
    out.insert(out.end(), simd.begin(), simd.end());
    return out;
}

// A masked draw: the mask pixel's blue byte picks the weight w; at most 1 leaves the
// pixel alone. Colour bytes move towards the mode's f(s, d) by w / 256 (opaque
// source) or w * sa / 65536 (w * (sa + 1) for modes other than normal); alpha stays.
void masked_formula(int mode, bool has_alpha, u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    for (int i = 0; i < n; ++i) {
        u8* p = d + 4 * i;
        const u8* q = s + 4 * i;
        const int w = W.w[m[4 * i]];
        if (w <= 1) continue;
        for (int c = 0; c < 3; ++c) {
            const int towards = mode_table(mode)[q[c]][p[c]] - p[c];
            const int moved = has_alpha ? (towards * w * (mode == 0 ? q[3] : q[3] + 1)) >> 16 : (towards * w) >> 8;
            p[c] = static_cast<u8>(p[c] + moved);
        }
    }
}

// n output pixels, each byte the rounded-down mean of its 2 x 2 block.
void halve_formula(u8* out, const u8* r0, const u8* r1, int n) {
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const int left = 8 * i + c, right = left + 4;
            out[4 * i + c] = static_cast<u8>((r0[left] + r0[right] + r1[left] + r1[right]) / 4);
        }
}

// Union over: the alphas (each scaled by its factor / 256) unite as da + sa - da sa / 255;
// the colour moves towards the source by sa / union (in 256ths), and two transparent
// pixels stay as they are.
void union_formula(u8* d, const u8* s, int n, int a_dst, int a_src) {
    a_dst = std::clamp(a_dst, 0, 256);
    a_src = std::clamp(a_src, 0, 256);
    for (int i = 0; i < n; ++i) {
        u8* p = d + 4 * i;
        const u8* q = s + 4 * i;
        const int da = p[3] * a_dst / 256, sa = q[3] * a_src / 256;
        const int ua = da + sa - da * sa / 255;
        const int share = ua == 0 ? 0 : sa * 256 / ua;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<u8>(p[c] + (((q[c] - p[c]) * share) >> 8));
        p[3] = static_cast<u8>(ua);
    }
}

TEST(PixelRows, MaskedHalveAndUnionRowsOfEveryTableFollowTheirFormulas) {
    std::mt19937 rng(54321);
    const int opacities[] = {256, 255, 128, 77, 1, 0};
    for (Isa isa : every_table()) {
        const PixelOps& o = pixel_ops_for(isa);
        const std::string name = isa_name(isa);
        for (int m = 0; m < kBlendModes; ++m) {
            // The last edge gives the weight 1 (left alone) to the mask value 0.
            for (const auto& [progress, softness] : {std::pair{0, 64}, {100, 64}, {256, 64}, {128, 2}}) {
                MaskWeights w;
                build_mask_weights(w, progress, softness, 200);
                for (bool has_alpha : {false, true}) {
                    const MaskedRowFn f = o.blend_masked(has_alpha, m);
                    compare_rows(name + " masked mode " + std::to_string(m) + (has_alpha ? " alpha" : " opaque") +
                                     " progress " + std::to_string(progress),
                                 [&](bool formula, u8* d, const u8* s, const u8* k, int n) {
                                     if (formula) masked_formula(m, has_alpha, d, s, k, n, w);
                                     else f(d, s, k, n, w);
                                 },
                                 rng);
                }
            }
        }
        compare_rows(name + " halve",
                     [&](bool formula, u8* d, const u8* s, const u8* k, int n) {
                         (formula ? halve_formula : o.halve)(d, s, k, n / 2);
                     },
                     rng);
        for (int a : opacities) {
            const std::string at = " a=" + std::to_string(a);
            compare_rows(name + " union over with two factors" + at,
                         [&](bool formula, u8* d, const u8* s, const u8*, int n) {
                             (formula ? union_formula : o.union_over_two)(d, s, n, a, 255 - a / 2);
                         },
                         rng);
            struct Union {
                Prim prim;
                int a_dst, a_src;
            };
            for (const Union& u : {Union{Prim::UnionOver, 256, 256}, Union{Prim::UnionOverOpacity, 256, a},
                                   Union{Prim::UnionOverScaled, a, 256}}) {
                compare_rows(name + " union primitive " + std::to_string(static_cast<int>(u.prim)) + at,
                             [&](bool formula, u8* d, const u8* s, const u8*, int n) {
                                 if (formula) union_formula(d, s, n, u.a_dst, u.a_src);
                                 else o[u.prim](d, s, n, a);
                             },
                             rng);
            }
        }
    }
}

TEST(PixelSimd, SelectionFollowsTheSetting) {
    init_pixel_ops(false);
    EXPECT_EQ(pixel_ops().isa, Isa::Scalar);
    init_pixel_ops(true);
    EXPECT_EQ(pixel_ops().isa, best_isa(true));
    const CpuFeatures& f = cpu_features();
    if (f.avx2) {
        EXPECT_EQ(pixel_ops().isa, f.avx512vl && f.avx512vbmi ? Isa::Avx512 : Isa::Avx2);
    }
    init_pixel_ops(false);
}

}  // namespace
}  // namespace kv::pixel

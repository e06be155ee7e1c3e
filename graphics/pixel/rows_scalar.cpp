// The portable reference implementation of every row routine.
#include <algorithm>
#include <cstring>
#include <utility>

#include "graphics/pixel/rows_internal.h"

namespace kv::pixel::detail {

namespace {

using u8 = std::uint8_t;

// Only a cast: it keeps the low eight bits and does no clamping, so each formula must produce
// 0..255 by itself.
inline u8 b(int v) { return static_cast<u8>(v); }

// Runs pair(d, s) on every pixel of the pair path and tail(d, s) on the last
// pixel of an odd row.
template <class Pair, class Tail>
inline void each_pixel(u8* d, const u8* s, int n, Pair pair, Tail tail) {
    // A row of 7 pixels runs pair on pixels 0..5 and tail on pixel 6; an even row never calls
    // tail.
    const int even = n & ~1;
    for (int i = 0; i < even; ++i) pair(d + 4 * i, s + 4 * i);
    if (even < n) tail(d + 4 * even, s + 4 * even);
}
// One rule for every pixel, odd or not; the routines using it have no separate exact form for the
// last pixel.
template <class Same>
inline void each_pixel(u8* d, const u8* s, int n, Same same) {
    for (int i = 0; i < n; ++i) same(d + 4 * i, s + 4 * i);
}
template <class Byte>
inline void each_byte(u8* d, const u8* s, int n, Byte f) {
    // All four bytes of each pixel, alpha included, go through f.
    const int bytes = n * 4;
    for (int i = 0; i < bytes; ++i) d[i] = b(f(d[i], s[i]));
}

// ---- byte routines -----------------------------------------------------------
void zero(void* d, std::size_t bytes) {
    // The guard keeps a zero-length call with a null pointer away from memset, which needs valid
    // pointers even for zero bytes.
    if (bytes != 0) std::memset(d, 0, bytes);
}
void fill_bytes(void* d, u8 v, std::size_t bytes) {
    if (bytes != 0) std::memset(d, v, bytes);
}
void copy(void* d, const void* s, std::size_t bytes) {
    // memmove, so overlapping ranges are allowed; a copy onto itself is skipped because it changes
    // nothing.
    if (bytes != 0 && d != s) std::memmove(d, s, bytes);
}
void fill_pixels(u8* d, std::uint32_t bgra, int n) {
    // Bytes are taken by shifting, so byte 0 is the low eight bits (blue) whatever the host byte
    // order.
    const u8 px[4] = {b(bgra & 0xFF), b((bgra >> 8) & 0xFF), b((bgra >> 16) & 0xFF), b(bgra >> 24)};
    for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, px, 4);
}

// ---- primitives ----------------------------------------------------------------
void fade(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    // Example: x 100, y 200, a 128 gives (12800 + 25600) >> 8 = 150. a 0 keeps x and a 256 gives
    // y.
    each_byte(d, s, n, [a](int x, int y) { return (x * (256 - a) + y * a) >> 8; });
}

void over(u8* d, const u8* s, int n, int) {
    // The pair weights (256 - sa) and (sa + 1) sum to 257. sa 255 yields s exactly, because d adds
    // less than 256 before the shift, and sa 0 yields d. The alpha byte is blended by the same
    // rule.
    each_pixel(
        d, s, n,
        [](u8* p, const u8* q) {
            const int sa = q[3];
            for (int c = 0; c < 4; ++c) p[c] = b((p[c] * (256 - sa) + q[c] * (sa + 1)) >> 8);
        },
        [](u8* p, const u8* q) {
            const int sa = q[3];
            // The exact counterpart, used only for the odd last pixel.
            for (int c = 0; c < 4; ++c) p[c] = b((p[c] * (255 - sa) + q[c] * sa) / 255);
        });
}

void over_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    each_pixel(
        d, s, n,
        [a](u8* p, const u8* q) {
            // e is the source alpha scaled by opacity. For example, a 128 and sa 255 give e 127,
            // so d keeps 129/256 and s adds 128/256, each product floored separately.
            const int e = (a * q[3]) >> 8;
            for (int c = 0; c < 4; ++c) p[c] = b(((p[c] * (256 - e)) >> 8) + (((e + 1) * q[c]) >> 8));
        },
        [a](u8* p, const u8* q) {
            const int e = (a * q[3]) >> 8;
            for (int c = 0; c < 4; ++c) p[c] = b((p[c] * (255 - e) + q[c] * e) / 255);
        });
}

void add(u8* d, const u8* s, int n, int) {
    // Saturates each byte, alpha included.
    each_byte(d, s, n, [](int x, int y) { return std::min(255, x + y); });
}
void add_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    each_byte(d, s, n, [a](int x, int y) { return std::min(255, x + ((y * a) >> 8)); });
}
void add_alpha(u8* d, const u8* s, int n, int) {
    each_pixel(
        d, s, n,
        [](u8* p, const u8* q) {
            // Only the three colour bytes move; the destination alpha is kept. The weight sa + 1
            // lets sa 255 give the full saturated sum, while sa 0 leaves d, because the difference
            // is never negative.
            const int w = q[3] + 1;
            for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((std::min(255, p[c] + q[c]) - p[c]) * w) >> 8));
        },
        [](u8* p, const u8* q) {
            const int sa = q[3];
            for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (std::min(255, p[c] + q[c]) - p[c]) * sa / 255);
        });
}
void add_alpha_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    each_pixel(d, s, n, [a](u8* p, const u8* q) {
        // (a * sa + a) >> 8 equals a * (sa + 1) >> 8, so a 256 matches the pair weight of
        // add_alpha.
        const int w = (a * q[3] + a) >> 8;
        for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((std::min(255, p[c] + q[c]) - p[c]) * w) >> 8));
    });
}
void subtract(u8* d, const u8* s, int n, int) {
    // The destination is taken from the source, clipped at 0.
    each_byte(d, s, n, [](int x, int y) { return std::max(0, y - x); });
}
void multiply(u8* d, const u8* s, int n, int) {
    each_pixel(
        d, s, n,
        [](u8* p, const u8* q) {
            // s 255 keeps d exactly and s 0 gives 0.
            for (int c = 0; c < 4; ++c) p[c] = b((p[c] * (q[c] + 1)) >> 8);
        },
        [](u8* p, const u8* q) {
            for (int c = 0; c < 4; ++c) p[c] = b(p[c] * q[c] / 255);
        });
}
void screen(u8* d, const u8* s, int n, int) {
    each_pixel(
        d, s, n,
        [](u8* p, const u8* q) {
            // Stays within a byte: d = s = 255 gives 510 - 255 = 255.
            for (int c = 0; c < 4; ++c) p[c] = b(p[c] + q[c] - ((p[c] * (q[c] + 1)) >> 8));
        },
        [](u8* p, const u8* q) {
            for (int c = 0; c < 4; ++c) p[c] = b(p[c] + q[c] - p[c] * q[c] / 255);
        });
}
void lighten(u8* d, const u8* s, int n, int) {
    each_byte(d, s, n, [](int x, int y) { return std::max(x, y); });
}
void darken(u8* d, const u8* s, int n, int) {
    each_byte(d, s, n, [](int x, int y) { return std::min(x, y); });
}
void linear_burn(u8* d, const u8* s, int n, int) {
    each_byte(d, s, n, [](int x, int y) { return std::max(0, x + y - 255); });
}
void linear_light(u8* d, const u8* s, int n, int) {
    // s 128 leaves d unchanged; each step of s moves the result by two.
    each_byte(d, s, n, [](int x, int y) { return std::clamp(x + 2 * y - 256, 0, 255); });
}

// Union over: the result's alpha is the union of both alphas; the colour moves
// towards the source by the source's share of that union. Two transparent pixels
// stay as they are (no weight, no division by zero).
inline void union_pixel(u8* p, const u8* q, int da, int sa, const PixelTables& t) {
    // ua is da + sa - da * sa / 255, and reciprocal[ua][sa] is sa * 256 / ua, the source's share
    // of the union in 1/256. A transparent destination gets w 256 and takes the source colour
    // outright; sa 0 gives w 0. Example: da = sa = 128 gives product 64, ua 192 and w about 170.
    const int ua = da + sa - t.product[da][sa];
    const int w = ua == 0 ? 0 : t.reciprocal[ua][sa];
    for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((q[c] - p[c]) * w) >> 8));
    p[3] = b(ua);
}
void union_over_two(u8* d, const u8* s, int n, int a_dst, int a_src) {
    // Fetched once per row, not per pixel; the first call may build the tables.
    const PixelTables& t = pixel_tables();
    a_dst = clamp_opacity(a_dst);
    a_src = clamp_opacity(a_src);
    each_pixel(d, s, n, [&t, a_dst, a_src](u8* p, const u8* q) {
        // Both alphas are scaled before the union, and the scaled union becomes the stored alpha,
        // so an a_dst below 256 lowers the destination's alpha for good.
        union_pixel(p, q, (p[3] * a_dst) >> 8, (q[3] * a_src) >> 8, t);
    });
}
void union_over(u8* d, const u8* s, int n, int) { union_over_two(d, s, n, 256, 256); }
void union_over_opacity(u8* d, const u8* s, int n, int a) { union_over_two(d, s, n, 256, a); }
void union_over_scaled(u8* d, const u8* s, int n, int a) { union_over_two(d, s, n, a, 256); }

// Each byte is read before its own index is written, so out may be p or q.
void cross_fade(u8* out, const u8* p, const u8* q, int n, int a) {
    a = clamp_opacity(a);
    const int bytes = n * 4;
    for (int i = 0; i < bytes; ++i) out[i] = b((p[i] * (256 - a) + q[i] * a) >> 8);
}

// Output pixel i averages input pixels 2i and 2i + 1 of both rows, byte by byte with truncation:
// 10, 11, 12 and 13 give 46 >> 2 = 11.
void halve(u8* out, const u8* r0, const u8* r1, int n) {
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const int k = 8 * i + c;
            out[4 * i + c] = b((r0[k] + r0[k + 4] + r1[k] + r1[k + 4]) >> 2);
        }
}

// ---- blend modes -----------------------------------------------------------------
// Partial opacity of an opaque source: d - ((a * (d - f) + 255) >> 8) on all bytes.
template <int M>
void opaque_partial(u8* d, const u8* s, int n, int a) {
    // The + 255 makes the shift round symmetrically, with >> flooring negatives. d 200, f 100, a
    // 128 gives 200 - 50 = 150, and d 100, f 200 gives 100 + 50 = 150. a 256 yields f and a 0
    // yields d.
    const ModeTable& f = mode_table(M);
    a = clamp_opacity(a);
    each_byte(d, s, n, [&f, a](int x, int y) { return x - ((a * (x - f[y][x]) + 255) >> 8); });
}
template <int M>
void opaque_full(u8* d, const u8* s, int n, int) {
    // Applied to all four bytes, so the alpha byte also goes through the mode table.
    const ModeTable& f = mode_table(M);
    each_byte(d, s, n, [&f](int x, int y) { return f[y][x]; });
}
template <int M>
void alpha_full(u8* d, const u8* s, int n, int) {
    const ModeTable& f = mode_table(M);
    each_pixel(
        d, s, n,
        [&f](u8* p, const u8* q) {
            // Colour bytes only, with the weights and odd-pixel rule of over.
            const int w = q[3] + 1;
            for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((f[q[c]][p[c]] - p[c]) * w) >> 8));
        },
        [&f](u8* p, const u8* q) {
            const int sa = q[3];
            for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (f[q[c]][p[c]] - p[c]) * sa / 255);
        });
}
template <int M>
void alpha_partial(u8* d, const u8* s, int n, int a) {
    const ModeTable& f = mode_table(M);
    a = clamp_opacity(a);
    each_pixel(d, s, n, [&f, a](u8* p, const u8* q) {
        // There is no exact tail: every pixel, odd or not, uses this weight.
        const int w = (a * q[3] + a) >> 8;
        for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((f[q[c]][p[c]] - p[c]) * w) >> 8));
    });
}
template <int M>
void opaque_masked(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    const ModeTable& f = mode_table(M);
    for (int i = 0; i < n; ++i) {
        // The mask's blue byte picks the weight. Weights 0 and 1 skip the pixel; otherwise only
        // the colour bytes change, and w 256 lands on the mode value.
        const int w = W.w[m[4 * i]];
        if (w <= 1) continue;
        u8* p = d + 4 * i;
        const u8* q = s + 4 * i;
        for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((f[q[c]][p[c]] - p[c]) * w) >> 8));
    }
}
template <int M>
void alpha_masked(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    const ModeTable& f = mode_table(M);
    for (int i = 0; i < n; ++i) {
        const int w = W.w[m[4 * i]];
        if (w <= 1) continue;
        u8* p = d + 4 * i;
        const u8* q = s + 4 * i;
        // The mask weight times the source alpha, in 1/65536. Mode 0 uses sa and the other modes
        // use sa + 1, so at w 256 and sa 255 only the other modes reach the full mode value (65536
        // >> 16).
        const int wa = w * (M == 0 ? q[3] : q[3] + 1);
        for (int c = 0; c < 3; ++c) p[c] = b(p[c] + (((f[q[c]][p[c]] - p[c]) * wa) >> 16));
    }
}

// Normal at full opacity without pixel alpha is a plain copy of n * 4 bytes.
void copy_row(u8* d, const u8* s, int n, int) { copy(d, s, static_cast<std::size_t>(n) * 4); }

// Fold expressions instantiate each template once per mode, from 0 to 18.
template <int... M>
void fill_modes(PixelOps& o, std::integer_sequence<int, M...>) {
    ((o.opaque[M][0] = opaque_full<M>), ...);
    ((o.opaque[M][1] = opaque_partial<M>), ...);
    ((o.alpha[M][0] = alpha_full<M>), ...);
    ((o.alpha[M][1] = alpha_partial<M>), ...);
    ((o.opaqueMasked[M] = opaque_masked<M>), ...);
    ((o.alphaMasked[M] = alpha_masked<M>), ...);
}

}  // namespace

// The blend tables point at the primitives wherever a mode has one, so a SIMD table
// that replaces a primitive also replaces the blend routines built on it.
void fill_scalar(PixelOps& o) {
    o.isa = Isa::Scalar;
    o.zero = zero;
    o.fill_bytes = fill_bytes;
    o.copy = copy;
    o.fill_pixels = fill_pixels;
    // Fills prim in Prim order. ScreenOpacity has no formula of its own and reuses the
    // table-driven partial routine of the screen mode.
    auto set = [&o](Prim p, RowFn f) { o.prim[static_cast<int>(p)] = f; };
    set(Prim::Fade, fade);
    set(Prim::Over, over);
    set(Prim::OverOpacity, over_opacity);
    set(Prim::Add, add);
    set(Prim::AddOpacity, add_opacity);
    set(Prim::AddAlpha, add_alpha);
    set(Prim::AddAlphaOpacity, add_alpha_opacity);
    set(Prim::Subtract, subtract);
    set(Prim::Multiply, multiply);
    set(Prim::Screen, screen);
    set(Prim::ScreenOpacity, opaque_partial<static_cast<int>(BlendMode::Screen)>);
    set(Prim::Lighten, lighten);
    set(Prim::Darken, darken);
    set(Prim::LinearBurn, linear_burn);
    set(Prim::LinearLight, linear_light);
    set(Prim::UnionOver, union_over);
    set(Prim::UnionOverOpacity, union_over_opacity);
    set(Prim::UnionOverScaled, union_over_scaled);
    o.cross_fade = cross_fade;
    o.halve = halve;
    o.union_over_two = union_over_two;
    // fill_modes writes every blend slot, so the overrides below must follow it: first copy_row
    // for opaque Normal, then link_primitives for the modes that have a primitive.
    fill_modes(o, std::make_integer_sequence<int, kBlendModes>{});
    o.opaque[0][0] = copy_row;
    link_primitives(o);
}

// fill_avx512 runs this again after it swaps the over routines, so alpha[0] follows them.
// opaque[0][0] is not touched here.
void link_primitives(PixelOps& o) {
    auto p = [&o](Prim x) { return o.prim[static_cast<int>(x)]; };
    auto full = [&o](BlendMode m) -> RowFn& { return o.opaque[static_cast<int>(m)][0]; };
    // Opaque Normal at partial opacity is the fade primitive.
    o.opaque[0][1] = p(Prim::Fade);
    o.alpha[0][0] = p(Prim::Over);
    o.alpha[0][1] = p(Prim::OverOpacity);
    full(BlendMode::Add) = p(Prim::Add);
    full(BlendMode::Subtract) = p(Prim::Subtract);
    full(BlendMode::Multiply) = p(Prim::Multiply);
    full(BlendMode::Screen) = p(Prim::Screen);
    full(BlendMode::Lighten) = p(Prim::Lighten);
    full(BlendMode::Darken) = p(Prim::Darken);
    full(BlendMode::LinearBurn) = p(Prim::LinearBurn);
    full(BlendMode::LinearLight) = p(Prim::LinearLight);
}

}  // namespace kv::pixel::detail

// SIMD row routines written once against a small set of vector helpers (V, ld, st,
// lo8, hi8, pack, mul16, ...). Included inside an anonymous namespace by
// rows_sse2.cpp and rows_avx2.cpp, which define the helpers for their vector width.
//
// Every kernel computes the pair-path formula of the scalar reference in 16-bit
// lanes; no intermediate exceeds 65535. A vector covers a whole number of pixel
// pairs, so what is left after the vector loop (fewer than kVecBytes bytes) is
// handed to the scalar routine, which keeps the pair path and the odd last pixel
// exactly as the reference does.

using u8 = std::uint8_t;

const PixelOps* g_scalar = nullptr;

inline std::size_t row_bytes(int n) { return n > 0 ? static_cast<std::size_t>(n) * 4 : 0; }

template <Prim P, class K>
inline void run(u8* d, const u8* s, int n, int a, K kernel) {
    const std::size_t bytes = row_bytes(n);
    constexpr std::size_t kStep = 64;  // one cache line of each row per iteration (no software prefetch: see over_blocks)
    std::size_t i = 0;
    for (; i + kStep <= bytes; i += kStep) {
        for (std::size_t j = 0; j < kStep; j += kVecBytes) st(d + i + j, kernel(ld(d + i + j), ld(s + i + j)));
    }
    for (; i + kVecBytes <= bytes; i += kVecBytes) st(d + i, kernel(ld(d + i), ld(s + i)));
    if (i < bytes) g_scalar->prim[static_cast<int>(P)](d + i, s + i, static_cast<int>((bytes - i) / 4), a);
}

// Applies f to the low and the high widened halves and packs the result.
template <class F>
inline V wide(V dv, V sv, F f) {
    return pack(f(lo8(dv), lo8(sv)), f(hi8(dv), hi8(sv)));
}

// Keeps the destination's alpha bytes.
inline V keep_alpha(V result, V dv) {
    const V colour = set32(0x00FFFFFFu);
    return or_(and_(result, colour), andnot(colour, dv));
}

void fade(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V ka = set16(a), kinv = set16(256 - a);
    run<Prim::Fade>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) { return srl8(add16(mul16(x, kinv), mul16(y, ka))); });
    });
}

// over and over_opacity, shared with the AVX-512 table, which differs only in how the
// 16-bit results are put back together.
inline V merge_high(V e, V o) { return or_(srl8(e), andnot(set16(0x00FF), o)); }
inline V merge_low(V e, V o) { return or_(e, sll8(o)); }
#include "graphics/pixel/rows_over.inl"

void add(u8* d, const u8* s, int n, int a) {
    run<Prim::Add>(d, s, n, a, [](V dv, V sv) { return adds8(dv, sv); });
}

void add_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V ka = set16(a);
    run<Prim::AddOpacity>(d, s, n, a, [=](V dv, V sv) {
        return adds8(dv, pack(srl8(mul16(lo8(sv), ka)), srl8(mul16(hi8(sv), ka))));
    });
}

// d + ((min(255, d + s) - d) * w >> 8) on the colour bytes, w per pixel from the source alpha.
template <class Weight>
inline V add_weighted(V dv, V sv, Weight weight) {
    const V t = sub8(adds8(dv, sv), dv);
    const V r = pack(add16(lo8(dv), srl8(mul16(lo8(t), weight(lo8(sv))))),
                     add16(hi8(dv), srl8(mul16(hi8(t), weight(hi8(sv))))));
    return keep_alpha(r, dv);
}

void add_alpha(u8* d, const u8* s, int n, int a) {
    const V c1 = set16(1);
    run<Prim::AddAlpha>(d, s, n, a, [=](V dv, V sv) {
        return add_weighted(dv, sv, [=](V y) { return add16(alpha16(y), c1); });
    });
}

void add_alpha_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    if (a == 256) {  // (256 * sa + 256) >> 8 = sa + 1, and 256 * 256 would not fit a lane
        const V c1 = set16(1);
        run<Prim::AddAlphaOpacity>(d, s, n, a, [=](V dv, V sv) {
            return add_weighted(dv, sv, [=](V y) { return add16(alpha16(y), c1); });
        });
        return;
    }
    const V ka = set16(a);
    run<Prim::AddAlphaOpacity>(d, s, n, a, [=](V dv, V sv) {
        return add_weighted(dv, sv, [=](V y) { return srl8(add16(mul16(alpha16(y), ka), ka)); });
    });
}

void subtract(u8* d, const u8* s, int n, int a) {
    run<Prim::Subtract>(d, s, n, a, [](V dv, V sv) { return subs8(sv, dv); });
}

void multiply(u8* d, const u8* s, int n, int a) {
    const V c1 = set16(1);
    run<Prim::Multiply>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) { return srl8(mul16(x, add16(y, c1))); });
    });
}

void screen(u8* d, const u8* s, int n, int a) {
    const V c1 = set16(1);
    run<Prim::Screen>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) { return sub16(add16(x, y), srl8(mul16(x, add16(y, c1)))); });
    });
}

void lighten(u8* d, const u8* s, int n, int a) {
    run<Prim::Lighten>(d, s, n, a, [](V dv, V sv) { return max8(dv, sv); });
}

void darken(u8* d, const u8* s, int n, int a) {
    run<Prim::Darken>(d, s, n, a, [](V dv, V sv) { return min8(dv, sv); });
}

// max(0, d + s - 255) = max(0, d - (255 - s))
void linear_burn(u8* d, const u8* s, int n, int a) {
    run<Prim::LinearBurn>(d, s, n, a, [](V dv, V sv) { return subs8(dv, xor_(sv, ones())); });
}

// max(0, d + 2s - 256) in 16 bits; the pack saturates above 255.
void linear_light(u8* d, const u8* s, int n, int a) {
    const V c256 = set16(256);
    run<Prim::LinearLight>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) { return subs16(add16(x, add16(y, y)), c256); });
    });
}

void cross_fade(u8* out, const u8* p, const u8* q, int n, int a) {
    a = clamp_opacity(a);
    const V ka = set16(a), kinv = set16(256 - a);
    const std::size_t bytes = row_bytes(n);
    std::size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        st(out + i, wide(ld(p + i), ld(q + i),
                         [=](V x, V y) { return srl8(add16(mul16(x, kinv), mul16(y, ka))); }));
    }
    if (i < bytes) g_scalar->cross_fade(out + i, p + i, q + i, static_cast<int>((bytes - i) / 4), a);
}

void fill_pixels(u8* d, std::uint32_t bgra, int n) {
    const std::size_t bytes = row_bytes(n);
    const V v = set32(bgra);
    std::size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) st(d + i, v);
    if (i < bytes) g_scalar->fill_pixels(d + i, bgra, static_cast<int>((bytes - i) / 4));
}


// ---- routines with a weight per pixel ----------------------------------------------
// A vector's pixels one at a time look up their weights (tables, mask weights) into a
// small array, one 32-bit lane per pixel; the arithmetic then runs on the whole vector.
constexpr int kVecPixels = kVecBytes / 4;

// Per-pixel weights (a 32-bit lane each) spread over the 16-bit lanes that lo8 and hi8
// give the same pixels.
inline V weights_lo(V w) {
    const V both = or_(w, sll32_16(w));
    return unlo32(both, both);
}
inline V weights_hi(V w) {
    const V both = or_(w, sll32_16(w));
    return unhi32(both, both);
}

// (d (256 - w) + s w) >> 8 on every byte, w per pixel in 0..256: the same bytes as
// d + (((s - d) w) >> 8), since d * 256 shifts out exactly.
inline V mix_by(V dv, V sv, V w) {
    const V c256 = set16(256);
    const V wl = weights_lo(w), wh = weights_hi(w);
    return pack(srl8(add16(mul16(lo8(dv), sub16(c256, wl)), mul16(lo8(sv), wl))),
                srl8(add16(mul16(hi8(dv), sub16(c256, wh)), mul16(hi8(sv), wh))));
}

// x + floor((y - x) w / 65536) in 16-bit lanes, w up to 65535: the rise and the fall
// taken apart so that every product is unsigned, the fall rounded up.
inline V lerp16(V x, V y, V w) {
    const V up = subs16(y, x), down = subs16(x, y);
    const V fall = add16(mulhi16(down, w), andnot(cmpeq16(mul16(down, w), zero()), set16(1)));
    return sub16(add16(x, mulhi16(up, w)), fall);
}

// Looks up a vector's mask weights (one 32-bit lane per pixel, straight into a register
// rather than through memory, which would stall the vector load); weights of 0 and 1 leave the pixel alone and become 0. Returns 0
// when no pixel changes, 2 when every weight is 256, 1 otherwise.
inline int mask_block(const u8* m, const MaskWeights& W, V& wv) {
    const V w = mask_weights(m, W.w);
    wv = and_(w, cmpgt32(w, set32(1)));
    if (none_set(wv, ones())) return 0;
    return sign_bits(cmpeq32(wv, set32(256))) == kAllTops ? 2 : 1;
}

// The masked draw of an opaque source in mode 0: the colour moves towards the source by
// the mask weight, the destination's alpha stays.
void opaque_masked_normal(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        V wv;
        const int kind = mask_block(m + 4 * i, W, wv);
        if (kind == 0) continue;
        u8* p = d + 4 * i;
        const V dv = ld(p), sv = ld(s + 4 * i);
        st(p, keep_alpha(kind == 2 ? sv : mix_by(dv, sv, wv), dv));
    }
    if (i < n) g_scalar->opaqueMasked[0](d + 4 * i, s + 4 * i, m + 4 * i, n - i, W);
}

// The same with the source's alpha: d + (((s - d) w sa) >> 16) on the colour bytes.
void alpha_masked_normal(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        V wv;
        if (mask_block(m + 4 * i, W, wv) == 0) continue;
        u8* p = d + 4 * i;
        const V dv = ld(p), sv = ld(s + 4 * i);
        const V lo = lo8(sv), hi = hi8(sv);
        const V r = pack(lerp16(lo8(dv), lo, mul16(weights_lo(wv), alpha16(lo))),
                         lerp16(hi8(dv), hi, mul16(weights_hi(wv), alpha16(hi))));
        st(p, keep_alpha(r, dv));
    }
    if (i < n) g_scalar->alphaMasked[0](d + 4 * i, s + 4 * i, m + 4 * i, n - i, W);
}

// f(d, s) of the blend modes that have a closed form, on every byte of a vector, exactly
// as the mode tables hold it. The products divided by 255 use
// x / 255 = (x + 1 + (x >> 8)) >> 8, exact for x up to 65279 (every product of two bytes).
inline V div255(V x) { return srl8(add16(add16(x, set16(1)), srl8(x))); }

// Overlay of s on the base b in 16-bit lanes (hard light is the same with the roles
// swapped): b < 128: 2 s b / 255; b = 128: s; above: (2 b - 1 + s (512 - 2 b) / 255)
// wrapped to a byte. Each lane computes every case and keeps its own; the products of
// the cases a lane does not keep may leave the range where div255 is exact, harmlessly.
inline V overlay16(V b, V s) {
    const V b2 = add16(b, b);
    const V lower = div255(mul16(add16(s, s), b));
    const V upper = and_(add16(sub16(b2, set16(1)), div255(mul16(s, sub16(set16(512), b2)))), set16(0x00FF));
    const V below = cmpgt16(set16(128), b), middle = cmpeq16(b, set16(128));
    const V r = or_(and_(below, lower), andnot(below, upper));
    return or_(and_(middle, s), andnot(middle, r));
}

// A lane where m is all ones takes a, the others b.
inline V choose(V m, V a, V b) { return or_(and_(m, a), andnot(m, b)); }

// trunc(num / den) of unsigned 16-bit lanes (den at least 1) in signed 16-bit lanes,
// saturated at 32767 (the pack to bytes saturates again at 255). Through single floats,
// exact here: every numerator and divisor is below 2^16, so a quotient that falls just
// short of an integer k stays short of it ((k + 1) den <= num + den < 2^24 keeps the
// rounding error below the gap).
inline V quot16(V num, V den) { return from_f(fdiv(lo_f(num), lo_f(den)), fdiv(hi_f(num), hi_f(den))); }

// A zero divisor taken as 1.
inline V nonzero16(V x) { return sub16(x, cmpeq16(x, zero())); }

// Divide: min(255, 255 s / d), and d = 0 gives min(255, 255 s), the same as d = 1.
inline V divide16(V d, V s) { return quot16(mul16(s, set16(255)), nonzero16(d)); }
// Colour dodge: min(255, 256 d / (256 - s)).
inline V dodge16(V d, V s) { return quot16(sll8(d), sub16(set16(256), s)); }
// Colour burn: max(0, 255 - 256 (255 - d) / (s + 1)).
inline V burn16(V d, V s) { return sub16(set16(255), quot16(sll8(sub16(set16(255), d)), add16(s, set16(1)))); }
// Vivid light: s < 128: max(0, 255 (d + 2s - 255) / 2s), which is 0 for s = 0 (the
// numerator is 0 or below there); s >= 128: min(255, 255 d / (510 - 2s)), and 255 for
// s = 255. One division per lane with the numerator and divisor of its case; the
// division truncates towards zero, so a negative numerator gives 0 as the saturated
// difference does.
inline V vivid16(V d, V s) {
    const V c255 = set16(255), s2 = add16(s, s);
    const V lower = cmpgt16(set16(128), s);
    const V num = choose(lower, mul16(subs16(add16(d, s2), c255), c255), mul16(d, c255));
    const V den = nonzero16(choose(lower, s2, sub16(set16(510), s2)));
    return or_(quot16(num, den), and_(cmpeq16(s, c255), c255));
}
// Soft light: d + (((s - 128) t) >> 15) with t = int(16384 - sqrt(256 - d)), except for
// s >= 128: t = int(16384 - sqrt(256 - d) (768 - 8 d)) where d <= 32, and a shift of 16
// with the first t where d > 32. The first t is 16384 - ceil(sqrt(256 - d)), 16368 to
// 16383, and any of those gives the same result: (s - 128) (16384 - t) stays within 2048,
// less than the 1/16 (shift of 15) or 1/32 (shift of 16) of a step that could move the
// floor from where (s - 128) / 2 or / 4 puts it. So those lanes take 16383 and need no
// square root. The second t's square root is taken in single floats, which give the double
// precision values of t for those d (the products' fractions stay clear of integers). The
// shifts are signed high products with the multiplier doubled for the shift of 15.
// (Computing the second t only for vectors with a lane that keeps it was faster on smooth
// pictures but slower on varied ones, where the branch is not predicted.)
inline V soft16(V d, V s) {
    const F k = fset(16384.0f);
    const V n = sub16(set16(256), d), far = sub16(set16(768), mul16(d, set16(8)));
    // Lanes with d > 96 make far negative (wrapped); they never keep this t.
    const V t_far = from_f(fsub(k, fmul(fsqrt(lo_f(n)), lo_f(far))), fsub(k, fmul(fsqrt(hi_f(n)), hi_f(far))));
    const V upper = cmpgt16(s, set16(127)), small = cmpgt16(set16(33), d);
    const V t = choose(and_(upper, small), t_far, set16(16383));
    const V m = sub16(s, set16(128));
    const V by = add16(m, andnot(andnot(small, upper), m));  // doubled unless s >= 128 and d > 32
    return add16(d, mulhi16s(by, t));
}

template <int M>
inline V mode_value(V dv, V sv) {
    constexpr auto mode = static_cast<BlendMode>(M);
    if constexpr (mode == BlendMode::Add) return adds8(dv, sv);
    if constexpr (mode == BlendMode::Subtract) return subs8(sv, dv);
    if constexpr (mode == BlendMode::Multiply) return wide(dv, sv, [](V x, V y) { return div255(mul16(x, y)); });
    if constexpr (mode == BlendMode::Screen) {
        return wide(dv, sv, [](V x, V y) { return sub16(add16(x, y), div255(mul16(x, y))); });
    }
    if constexpr (mode == BlendMode::Lighten) return max8(dv, sv);
    if constexpr (mode == BlendMode::Darken) return min8(dv, sv);
    if constexpr (mode == BlendMode::Difference) return or_(subs8(sv, dv), subs8(dv, sv));
    if constexpr (mode == BlendMode::Exclusion) {
        return wide(dv, sv, [](V x, V y) {
            const V q = div255(mul16(x, y));
            return sub16(add16(x, y), add16(q, q));
        });
    }
    if constexpr (mode == BlendMode::LinearBurn) return subs8(dv, xor_(sv, ones()));
    if constexpr (mode == BlendMode::LinearLight) {
        return wide(dv, sv, [](V x, V y) { return subs16(add16(x, add16(y, y)), set16(256)); });
    }
    if constexpr (mode == BlendMode::Overlay) return wide(dv, sv, [](V x, V y) { return overlay16(x, y); });
    if constexpr (mode == BlendMode::HardLight) return wide(dv, sv, [](V x, V y) { return overlay16(y, x); });
    if constexpr (mode == BlendMode::PinLight) {
        // s < 128: min(d, 2s); else max(d, 2s - 255), and 2s - 255 is 2s wrapped to a byte plus 1.
        const V twice = add8(sv, sv), upper = cmplt8(sv, zero());
        return or_(and_(upper, max8(dv, add8(twice, set8(1)))), andnot(upper, min8(dv, twice)));
    }
    if constexpr (mode == BlendMode::Divide) return wide(dv, sv, divide16);
    if constexpr (mode == BlendMode::ColourDodge) return wide(dv, sv, dodge16);
    if constexpr (mode == BlendMode::ColourBurn) return wide(dv, sv, burn16);
    if constexpr (mode == BlendMode::VividLight) return wide(dv, sv, vivid16);
    if constexpr (mode == BlendMode::SoftLight) return wide(dv, sv, soft16);
}

// The masked draw of an opaque source in mode M: the colour moves towards f(d, s) by the
// mask weight, the destination's alpha stays.
template <int M>
void opaque_masked_mode(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        V wv;
        const int kind = mask_block(m + 4 * i, W, wv);
        if (kind == 0) continue;
        u8* p = d + 4 * i;
        const V dv = ld(p), fv = mode_value<M>(dv, ld(s + 4 * i));
        st(p, keep_alpha(kind == 2 ? fv : mix_by(dv, fv, wv), dv));
    }
    if (i < n) g_scalar->opaqueMasked[M](d + 4 * i, s + 4 * i, m + 4 * i, n - i, W);
}

// With the source's alpha: d + (((f - d) w (sa + 1)) >> 16) on the colour bytes. The
// weight reaches 65536 (w 256, alpha 255) where it wraps to 0 in a 16-bit lane: those
// lanes take f itself.
inline V masked_towards(V x, V y, V weights, V source) {
    const V wa = mul16(weights, add16(alpha16(source), set16(1)));
    const V whole = and_(cmpeq16(wa, zero()), cmpeq16(weights, set16(256)));
    return or_(and_(whole, y), andnot(whole, lerp16(x, y, wa)));
}

template <int M>
void alpha_masked_mode(u8* d, const u8* s, const u8* m, int n, const MaskWeights& W) {
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        V wv;
        if (mask_block(m + 4 * i, W, wv) == 0) continue;
        u8* p = d + 4 * i;
        const V dv = ld(p), sv = ld(s + 4 * i);
        const V fv = mode_value<M>(dv, sv);
        const V r = pack(masked_towards(lo8(dv), lo8(fv), weights_lo(wv), lo8(sv)),
                         masked_towards(hi8(dv), hi8(fv), weights_hi(wv), hi8(sv)));
        st(p, keep_alpha(r, dv));
    }
    if (i < n) g_scalar->alphaMasked[M](d + 4 * i, s + 4 * i, m + 4 * i, n - i, W);
}

template <BlendMode... M>
void set_masked_modes(PixelOps& o) {
    ((o.opaqueMasked[static_cast<int>(M)] = opaque_masked_mode<static_cast<int>(M)>), ...);
    ((o.alphaMasked[static_cast<int>(M)] = alpha_masked_mode<static_cast<int>(M)>), ...);
}

// Union over: the union alpha and the source's share of it come from the tables per
// pixel, the colour moves by that share on the whole vector.
void union_over_two(u8* d, const u8* s, int n, int a_dst, int a_src) {
    const PixelTables& t = pixel_tables();
    a_dst = clamp_opacity(a_dst);
    a_src = clamp_opacity(a_src);
    std::int32_t w[kVecPixels], ua[kVecPixels];
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        u8* p = d + 4 * i;
        const u8* q = s + 4 * i;
        for (int k = 0; k < kVecPixels; ++k) {
            const int da = (p[4 * k + 3] * a_dst) >> 8, sa = (q[4 * k + 3] * a_src) >> 8;
            const int u = da + sa - t.product[da][sa];
            ua[k] = u;
            w[k] = u == 0 ? 0 : t.reciprocal[u][sa];
        }
        const V colour = set32(0x00FFFFFFu);
        st(p, or_(and_(mix_by(ld(p), ld(q), from_lanes(w)), colour), sll32_24(from_lanes(ua))));
    }
    if (i < n) g_scalar->union_over_two(d + 4 * i, s + 4 * i, n - i, a_dst, a_src);
}
void union_over(u8* d, const u8* s, int n, int) { union_over_two(d, s, n, 256, 256); }
void union_over_opacity(u8* d, const u8* s, int n, int a) { union_over_two(d, s, n, 256, a); }
void union_over_scaled(u8* d, const u8* s, int n, int a) { union_over_two(d, s, n, a, 256); }

// The sums of a vector's worth of 2 x 2 blocks (two vectors of each row) in 16-bit
// lanes, divided by 4, in the order in_row_order undoes.
inline V block_sums(V x, V y) {
    const V lo = add16(lo8(x), lo8(y)), hi = add16(hi8(x), hi8(y));
    return srl2(add16(unlo64(lo, hi), unhi64(lo, hi)));
}
void halve(u8* out, const u8* r0, const u8* r1, int n) {
    int i = 0;
    for (; i + kVecPixels <= n; i += kVecPixels) {
        const u8* a = r0 + 8 * i;
        const u8* b = r1 + 8 * i;
        const V first = block_sums(ld(a), ld(b));
        const V second = block_sums(ld(a + kVecBytes), ld(b + kVecBytes));
        st(out + 4 * i, in_row_order(pack(first, second)));
    }
    if (i < n) g_scalar->halve(out + 4 * i, r0 + 8 * i, r1 + 8 * i, n - i);
}

// ---- unmasked draws of the blend modes ---------------------------------------------
// A layer drawn in mode M without a mask: the draw of a finished wipe (weight 256
// everywhere), but each variant rounds as its own scalar routine does, and every one of
// them comes down to (x (256 - w) + f w) >> 8 = x + floor((f - x) w / 256) with f = f(d, s):
//   opaque source, full opacity      f on every byte (the alpha byte too), w = 256;
//   opaque source, opacity a         x - ((a (x - f) + 255) >> 8) on every byte, which is
//                                    x + floor(a (f - x) / 256): w = a;
//   source alpha, full opacity       the colour bytes, w = sa + 1 (pairs of pixels; the odd
//                                    last pixel's exact division is the scalar tail's);
//   source alpha, opacity a          the colour bytes, w = (a sa + a) >> 8.
// No intermediate exceeds 65280. A transparent source pixel still moves the colour by
// (f - x) / 256 rounded down, so no run of pixels can be skipped.

// The vector loop of a row with the scalar routine `tail` for the pixels after it.
template <class K>
inline void vector_rows(u8* d, const u8* s, int n, int a, RowFn tail, K kernel) {
    const std::size_t bytes = row_bytes(n);
    std::size_t i = 0;
    for (; i + kVecBytes <= bytes; i += kVecBytes) st(d + i, kernel(ld(d + i), ld(s + i)));
    if (i < bytes) tail(d + i, s + i, static_cast<int>((bytes - i) / 4), a);
}

// (x (256 - w) + y w) >> 8 in 16-bit lanes, w in 0..256.
inline V towards16(V x, V y, V w) { return srl8(add16(mul16(x, sub16(set16(256), w)), mul16(y, w))); }

template <int M>
void opaque_full_mode(u8* d, const u8* s, int n, int a) {
    vector_rows(d, s, n, a, g_scalar->opaque[M][0], [](V dv, V sv) { return mode_value<M>(dv, sv); });
}

template <int M>
void opaque_partial_mode(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V ka = set16(a);
    vector_rows(d, s, n, a, g_scalar->opaque[M][1], [=](V dv, V sv) {
        return wide(dv, mode_value<M>(dv, sv), [=](V x, V f) { return towards16(x, f, ka); });
    });
}

// The colour bytes of x moved towards f by the weight of each pixel, given by weight(the
// widened source pixels); the destination's alpha stays.
template <int M, class Weight>
inline V alpha_towards(V dv, V sv, Weight weight) {
    const V fv = mode_value<M>(dv, sv);
    const V r = pack(towards16(lo8(dv), lo8(fv), weight(lo8(sv))), towards16(hi8(dv), hi8(fv), weight(hi8(sv))));
    return keep_alpha(r, dv);
}

template <int M>
void alpha_full_mode(u8* d, const u8* s, int n, int a) {
    const V c1 = set16(1);
    vector_rows(d, s, n, a, g_scalar->alpha[M][0], [=](V dv, V sv) {
        return alpha_towards<M>(dv, sv, [=](V y) { return add16(alpha16(y), c1); });
    });
}

template <int M>
void alpha_partial_mode(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V c1 = set16(1);
    if (a == 256) {  // (256 sa + 256) >> 8 = sa + 1, and 256 * 256 would not fit a lane
        vector_rows(d, s, n, a, g_scalar->alpha[M][1], [=](V dv, V sv) {
            return alpha_towards<M>(dv, sv, [=](V y) { return add16(alpha16(y), c1); });
        });
        return;
    }
    const V ka = set16(a);
    vector_rows(d, s, n, a, g_scalar->alpha[M][1], [=](V dv, V sv) {
        return alpha_towards<M>(dv, sv, [=](V y) { return srl8(mul16(add16(alpha16(y), c1), ka)); });
    });
}

// Every variant of the given modes. The full-opacity draw of an opaque source in the modes
// that are primitives (add, multiply, ...) is the primitive, set by link_primitives after this.
template <BlendMode... M>
void set_unmasked_modes(PixelOps& o) {
    ((o.opaque[static_cast<int>(M)][0] = opaque_full_mode<static_cast<int>(M)>), ...);
    ((o.opaque[static_cast<int>(M)][1] = opaque_partial_mode<static_cast<int>(M)>), ...);
    ((o.alpha[static_cast<int>(M)][0] = alpha_full_mode<static_cast<int>(M)>), ...);
    ((o.alpha[static_cast<int>(M)][1] = alpha_partial_mode<static_cast<int>(M)>), ...);
}

void fill_simd(PixelOps& o, const PixelOps& scalar) {
    g_scalar = &scalar;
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
    set(Prim::Lighten, lighten);
    set(Prim::Darken, darken);
    set(Prim::LinearBurn, linear_burn);
    set(Prim::LinearLight, linear_light);
    set(Prim::UnionOver, union_over);
    set(Prim::UnionOverOpacity, union_over_opacity);
    set(Prim::UnionOverScaled, union_over_scaled);
    o.cross_fade = cross_fade;
    o.fill_pixels = fill_pixels;
    o.halve = halve;
    o.union_over_two = union_over_two;
    o.opaqueMasked[0] = opaque_masked_normal;
    o.alphaMasked[0] = alpha_masked_normal;
    // Every mode computes f(d, s) on the whole vector. The ones that divide do it in
    // single floats, four lanes to a division with SSE2: measured on a full-HD wipe
    // (bench_pixel, MaskedFullHd), divide, soft light and vivid light were then no faster
    // than the scalar table lookups (0.8x to 1.0x) and keep the scalar routine there;
    // with AVX2 all of them win (1.4x to 2.3x).
    set_masked_modes<BlendMode::Add, BlendMode::Subtract, BlendMode::Multiply, BlendMode::Screen, BlendMode::Lighten,
                     BlendMode::Darken, BlendMode::Difference, BlendMode::Exclusion, BlendMode::LinearBurn,
                     BlendMode::LinearLight, BlendMode::PinLight, BlendMode::Overlay, BlendMode::HardLight,
                     BlendMode::ColourDodge, BlendMode::ColourBurn>(o);
    if constexpr (kVecBytes >= 32) set_masked_modes<BlendMode::Divide, BlendMode::SoftLight, BlendMode::VividLight>(o);
    // The draws without a mask too. Measured on a full-HD layer (bench_pixel, UnmaskedFullHd),
    // with SSE2 soft light and vivid light drawing an opaque layer at full opacity were no
    // faster than the scalar table lookups (0.96x to 1.0x in most runs, the scalar routine
    // being at its cheapest there) and keep the scalar routine; in their other variants SSE2
    // wins (alpha layers 1.07x to 1.23x, opaque layers at partial opacity 1.6x to 2.1x), and
    // with AVX2 every variant of every mode wins (soft light and vivid light 1.9x to 4.5x).
    set_unmasked_modes<BlendMode::Add, BlendMode::Subtract, BlendMode::Multiply, BlendMode::Screen, BlendMode::Lighten,
                       BlendMode::Darken, BlendMode::Difference, BlendMode::Exclusion, BlendMode::LinearBurn,
                       BlendMode::LinearLight, BlendMode::PinLight, BlendMode::Overlay, BlendMode::HardLight,
                       BlendMode::ColourDodge, BlendMode::ColourBurn, BlendMode::Divide, BlendMode::SoftLight,
                       BlendMode::VividLight>(o);
    if constexpr (kVecBytes < 32) {
        constexpr int soft = static_cast<int>(BlendMode::SoftLight), vivid = static_cast<int>(BlendMode::VividLight);
        o.opaque[soft][0] = scalar.opaque[soft][0];
        o.opaque[vivid][0] = scalar.opaque[vivid][0];
    }
    set(Prim::ScreenOpacity, o.opaque[static_cast<int>(BlendMode::Screen)][1]);
    link_primitives(o);
}

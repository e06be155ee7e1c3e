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
    constexpr std::size_t kStep = 64;    // one cache line of each row per iteration
    constexpr std::size_t kAhead = 512;  // software prefetch distance
    std::size_t i = 0;
    for (; i + kStep <= bytes; i += kStep) {
        if (i + kAhead < bytes) {
            prefetch(s + i + kAhead);
            prefetch(d + i + kAhead);
        }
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

void over(u8* d, const u8* s, int n, int a) {
    const V c256 = set16(256), c1 = set16(1);
    run<Prim::Over>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) {
            const V sa = alpha16(y);
            return srl8(add16(mul16(x, sub16(c256, sa)), mul16(y, add16(sa, c1))));
        });
    });
}

void over_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V c256 = set16(256), c1 = set16(1), ka = set16(a);
    run<Prim::OverOpacity>(d, s, n, a, [=](V dv, V sv) {
        return wide(dv, sv, [=](V x, V y) {
            const V e = srl8(mul16(alpha16(y), ka));
            return add16(srl8(mul16(x, sub16(c256, e))), srl8(mul16(y, add16(e, c1))));
        });
    });
}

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
    o.cross_fade = cross_fade;
    o.fill_pixels = fill_pixels;
    link_primitives(o);
}

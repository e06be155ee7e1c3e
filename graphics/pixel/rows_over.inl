// The over routines (a layer with pixel alpha drawn in the normal mode, at full and at
// partial opacity), written against the vector helpers as rows_simd.inl is. Included by
// rows_simd.inl (the SSE2 and AVX2 tables) and by rows_avx512.cpp. Besides the helpers
// they use row_bytes, g_scalar and two ways of putting 16-bit results back into bytes:
//   merge_high(e, o): byte 2k the high byte of e's lane k, byte 2k + 1 the high byte of o's;
//   merge_low(e, o):  byte 2k the low byte of e's lane k, byte 2k + 1 the low byte of o's.

// The colour bytes split by position instead of widened: the even bytes (blue, red)
// masked in place and the odd ones (green, alpha) shifted down, so the kernel needs
// no byte shuffles; the high bytes of both sums are the result's bytes (merge_high).
// The shifted-down odd bytes of the source also give its alpha weights.
//
// A cache line of source pixels that are all transparent leaves the destination as
// it is ((d * 256 + s) >> 8 = d), and one that is all opaque puts the source there
// ((d + s * 256) >> 8 = s): both are recognised with one test of the line's alpha
// bytes, so sprites and windows mostly made of such runs cost little more than a
// copy, and a transparent run writes nothing.
inline V over_kernel(V dv, V sv) {
    const V c256 = set16(256), c1 = set16(1), low = set16(0x00FF);
    const V s_odd = srl8(sv);
    const V sa = alpha_both(sv, s_odd);
    const V inv = sub16(c256, sa), sa1 = add16(sa, c1);
    const V even = add16(mul16(and_(dv, low), inv), mul16(and_(sv, low), sa1));
    const V odd = add16(mul16(srl8(dv), inv), mul16(s_odd, sa1));
    return merge_high(even, odd);
}

// Whether a block of source pixels (kVecs vectors from s) is all transparent (0), all
// opaque (2) or neither (1). The top bits of the alpha bytes of the block's first 16
// pixels sort out varied blocks with one cheap test, so layers of varied alpha pay
// almost nothing for it; the whole block is looked at only where those alphas are
// all below 128 or all at least 128.
template <std::size_t kVecs>
inline int block_kind(const u8* s) {
    constexpr std::size_t kFirst = 64 / kVecBytes;
    std::uint32_t some = 0, every = kAlphaTops;
    for (std::size_t k = 0; k < kFirst; ++k) {
        const std::uint32_t top = sign_bits(ld(s + k * kVecBytes));
        some |= top;
        every &= top;
    }
    const V alpha = set32(0xFF000000u);
    if ((some & kAlphaTops) == 0) {
        V any = ld(s);
        for (std::size_t k = 1; k < kVecs; ++k) any = or_(any, ld(s + k * kVecBytes));
        return none_set(any, alpha) ? 0 : 1;
    }
    if (every == kAlphaTops) {
        V all = ld(s);
        for (std::size_t k = 1; k < kVecs; ++k) all = and_(all, ld(s + k * kVecBytes));
        return all_set(all, alpha) ? 2 : 1;
    }
    return 1;
}

// The over loop, in blocks of 64 pixels: a transparent block is left alone, an opaque
// one copied when copy_opaque (the kernel gives the source there), the rest drawn by the
// kernel; the vectors after the last whole block too. Returns the bytes done. Without
// software prefetch: measured on full-HD layers, the processor's own prefetch keeps up
// with these loops and explicit prefetches slowed them.
template <class K>
inline std::size_t over_blocks(u8* d, const u8* s, std::size_t bytes, bool copy_opaque, K kernel) {
    constexpr std::size_t kBlock = 256, kVecs = kBlock / kVecBytes;
    std::size_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock) {
        const int kind = block_kind<kVecs>(s + i);
        if (kind == 0) continue;
        if (kind == 2 && copy_opaque) {
            for (std::size_t k = 0; k < kBlock; k += kVecBytes) st(d + i + k, ld(s + i + k));
            continue;
        }
        for (std::size_t k = 0; k < kBlock; k += kVecBytes) st(d + i + k, kernel(ld(d + i + k), ld(s + i + k)));
    }
    for (; i + kVecBytes <= bytes; i += kVecBytes) st(d + i, kernel(ld(d + i), ld(s + i)));
    return i;
}

void over(u8* d, const u8* s, int n, int a) {
    const std::size_t bytes = row_bytes(n);
    const std::size_t i = over_blocks(d, s, bytes, true, over_kernel);
    if (i < bytes) g_scalar->prim[static_cast<int>(Prim::Over)](d + i, s + i, static_cast<int>((bytes - i) / 4), a);
}

// ((d (256 - e)) >> 8) + (((e + 1) s) >> 8) with e = (a sa) >> 8, split by byte position as
// over is. A transparent source pixel gives e = 0 and leaves d; an opaque one gives the
// source only at full opacity.
void over_opacity(u8* d, const u8* s, int n, int a) {
    a = clamp_opacity(a);
    const V c256 = set16(256), c1 = set16(1), low = set16(0x00FF), ka = set16(a);
    const std::size_t bytes = row_bytes(n);
    const std::size_t i = over_blocks(d, s, bytes, a == 256, [=](V dv, V sv) {
        const V s_odd = srl8(sv);
        const V e = srl8(mul16(alpha_both(sv, s_odd), ka));
        const V inv = sub16(c256, e), e1 = add16(e, c1);
        const V even = add16(srl8(mul16(and_(dv, low), inv)), srl8(mul16(and_(sv, low), e1)));
        const V odd = add16(srl8(mul16(srl8(dv), inv)), srl8(mul16(s_odd, e1)));
        return merge_low(even, odd);
    });
    if (i < bytes) g_scalar->prim[static_cast<int>(Prim::OverOpacity)](d + i, s + i, static_cast<int>((bytes - i) / 4), a);
}


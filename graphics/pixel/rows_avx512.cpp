// The AVX-512 over routines: the AVX2 table with over and over_opacity (the draw of
// nearly every sprite and window) replaced by the same kernels on the same 256-bit
// vectors, whose 16-bit sums are put back into bytes by one two-source byte permute
// (VBMI) instead of a shift, a mask and an or. That saves two instructions of sixteen,
// and instructions are what the over kernel is held by when the pixels are in the
// caches (11-14% faster per core there; from memory both run at the bound). Only this
// file is compiled with the AVX-512 switches; its table is selected at start when the
// processor and the system support AVX-512 VL and VBMI.
//
// The same kernels on 512-bit vectors were tried and left out: twice as fast on rows in
// the level-1 cache, but from memory 5-30% slower than AVX2, and on cached full-HD rows
// anywhere from 1.4x faster to 2x slower depending on where the source and destination
// rows start against cache lines (a 64-byte access across two lines costs about two).
#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/pixel/rows_internal.h"

namespace kv::pixel::detail {
namespace {

using u8 = std::uint8_t;

#include "graphics/pixel/vectors_avx2.inl"

// Byte k of the result is byte pick[k] of e (0..31) or byte pick[k] - 32 of o (32..63).
inline V pick_bytes(V e, V o, V pick) { return _mm256_permutex2var_epi8(e, pick, o); }
inline V merge_high(V e, V o) {
    return pick_bytes(e, o, _mm256_setr_epi8(1, 33, 3, 35, 5, 37, 7, 39, 9, 41, 11, 43, 13, 45, 15, 47, 17, 49, 19, 51, 21,
                                             53, 23, 55, 25, 57, 27, 59, 29, 61, 31, 63));
}
inline V merge_low(V e, V o) {
    return pick_bytes(e, o, _mm256_setr_epi8(0, 32, 2, 34, 4, 36, 6, 38, 8, 40, 10, 42, 12, 44, 14, 46, 16, 48, 18, 50, 20,
                                             52, 22, 54, 24, 56, 26, 58, 28, 60, 30, 62));
}

const PixelOps* g_scalar = nullptr;

inline std::size_t row_bytes(int n) { return n > 0 ? static_cast<std::size_t>(n) * 4 : 0; }

#include "graphics/pixel/rows_over.inl"

}  // namespace

void fill_avx512(PixelOps& ops, const PixelOps& scalar) {
    g_scalar = &scalar;
    ops.prim[static_cast<int>(Prim::Over)] = over;
    ops.prim[static_cast<int>(Prim::OverOpacity)] = over_opacity;
    link_primitives(ops);
    ops.isa = Isa::Avx512;
}

}  // namespace kv::pixel::detail
#endif

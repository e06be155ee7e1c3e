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
using V = __m256i;
constexpr int kVecBytes = 32;

inline V ld(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void st(u8* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V set16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
inline V set32(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
inline V mul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V add16(V a, V b) { return _mm256_add_epi16(a, b); }
inline V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V srl8(V v) { return _mm256_srli_epi16(v, 8); }
inline V and_(V a, V b) { return _mm256_and_si256(a, b); }
inline V or_(V a, V b) { return _mm256_or_si256(a, b); }
// Each pixel's alpha byte in both of its 16-bit lanes (one byte shuffle of the source).
inline V alpha_both(V v, V) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128,
                                                   3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128));
}
// The top bit of every byte, and those of the alpha bytes.
inline std::uint32_t sign_bits(V v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
constexpr std::uint32_t kAlphaTops = 0x88888888u;
// Whether every bit of m is clear / set in v.
inline bool none_set(V v, V m) { return _mm256_testz_si256(v, m) != 0; }
inline bool all_set(V v, V m) { return _mm256_testc_si256(v, m) != 0; }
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

// The SSE2 row routines (the x86-64 baseline: no special compiler switches).
#if defined(__x86_64__)
#include <emmintrin.h>

#include "graphics/pixel/rows_internal.h"

namespace kv::pixel::detail {
namespace {

using V = __m128i;
constexpr int kVecBytes = 16;

inline V ld(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void st(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V zero() { return _mm_setzero_si128(); }
inline V ones() { return _mm_set1_epi32(-1); }
inline V set16(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
inline V set32(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
inline V lo8(V v) { return _mm_unpacklo_epi8(v, zero()); }
inline V hi8(V v) { return _mm_unpackhi_epi8(v, zero()); }
inline V pack(V l, V h) { return _mm_packus_epi16(l, h); }
inline V in_row_order(V v) { return v; }
inline V mul16(V a, V b) { return _mm_mullo_epi16(a, b); }
inline V add16(V a, V b) { return _mm_add_epi16(a, b); }
inline V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
inline V subs16(V a, V b) { return _mm_subs_epu16(a, b); }
inline V srl8(V v) { return _mm_srli_epi16(v, 8); }
inline V srl2(V v) { return _mm_srli_epi16(v, 2); }
inline V sll8(V v) { return _mm_slli_epi16(v, 8); }
inline V sll32_16(V v) { return _mm_slli_epi32(v, 16); }
inline V sll32_24(V v) { return _mm_slli_epi32(v, 24); }
inline V mulhi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
inline V cmpeq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
inline V cmpgt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
inline V unlo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
inline V unhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
inline V unlo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
inline V unhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
inline V adds8(V a, V b) { return _mm_adds_epu8(a, b); }
inline V subs8(V a, V b) { return _mm_subs_epu8(a, b); }
inline V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
inline V add8(V a, V b) { return _mm_add_epi8(a, b); }
inline V set8(int x) { return _mm_set1_epi8(static_cast<char>(x)); }
// Signed byte comparison: all ones where a < b.
inline V cmplt8(V a, V b) { return _mm_cmplt_epi8(a, b); }
inline V max8(V a, V b) { return _mm_max_epu8(a, b); }
inline V min8(V a, V b) { return _mm_min_epu8(a, b); }
inline V and_(V a, V b) { return _mm_and_si128(a, b); }
inline V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
inline V or_(V a, V b) { return _mm_or_si128(a, b); }
inline V xor_(V a, V b) { return _mm_xor_si128(a, b); }
// Each pixel's alpha byte in both of its 16-bit lanes, from the source shifted down by
// a byte in each 16-bit lane (green and alpha in the low bytes).
inline V alpha_both(V, V odd) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(odd, 0xF5), 0xF5); }
// The top bit of every byte, and those of the alpha bytes.
inline std::uint32_t sign_bits(V v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
constexpr std::uint32_t kAlphaTops = 0x8888u;
constexpr std::uint32_t kAllTops = 0xFFFFu;
inline V cmpgt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
inline V cmpeq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
// The weights w[mask blue byte] of four pixels.
inline V mask_weights(const std::uint8_t* m, const std::int32_t* w) { return _mm_setr_epi32(w[m[0]], w[m[4]], w[m[8]], w[m[12]]); }
// Four 32-bit lanes from values just computed (set from registers, not loaded from memory).
inline V from_lanes(const std::int32_t* a) { return _mm_setr_epi32(a[0], a[1], a[2], a[3]); }
// Whether every bit of m is clear / set in v.
inline bool none_set(V v, V m) { return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, m), zero())) == 0xFFFF; }
inline bool all_set(V v, V m) { return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, m), m)) == 0xFFFF; }
// Widened pixels (four 16-bit lanes each): every lane gets its pixel's alpha.
inline V alpha16(V v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }

// Single floats, four to a vector, for the blend modes that divide: the 16-bit lanes of
// the low or high half of a vector widened (unsigned) and converted, and back, truncated
// and packed with signed saturation.
using F = __m128;
inline F lo_f(V v) { return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero())); }
inline F hi_f(V v) { return _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero())); }
inline V from_f(F lo, F hi) { return _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi)); }
inline F fset(float x) { return _mm_set1_ps(x); }
inline F fdiv(F a, F b) { return _mm_div_ps(a, b); }
inline F fmul(F a, F b) { return _mm_mul_ps(a, b); }
inline F fsub(F a, F b) { return _mm_sub_ps(a, b); }
inline F fsqrt(F a) { return _mm_sqrt_ps(a); }
// (a b) >> 16 of signed 16-bit lanes.
inline V mulhi16s(V a, V b) { return _mm_mulhi_epi16(a, b); }

#include "graphics/pixel/rows_simd.inl"

}  // namespace

void fill_sse2(PixelOps& ops, const PixelOps& scalar) {
    fill_simd(ops, scalar);
    ops.isa = Isa::Sse2;
}

}  // namespace kv::pixel::detail
#endif

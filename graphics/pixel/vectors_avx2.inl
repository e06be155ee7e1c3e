// The vector helpers on 256-bit AVX2 vectors that the row routines are written against
// (rows_simd.inl, rows_over.inl). Included inside an anonymous namespace by the files
// compiled for AVX2 or above: rows_avx2.cpp and rows_avx512.cpp.

using V = __m256i;
constexpr int kVecBytes = 32;

inline V ld(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void st(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V zero() { return _mm256_setzero_si256(); }
inline V ones() { return _mm256_set1_epi32(-1); }
inline V set16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
inline V set32(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
// In-lane unpack and pack undo each other, so pixels keep their places.
inline V lo8(V v) { return _mm256_unpacklo_epi8(v, zero()); }
inline V hi8(V v) { return _mm256_unpackhi_epi8(v, zero()); }
inline V pack(V l, V h) { return _mm256_packus_epi16(l, h); }
// Puts the four 64-bit quarters of a pack of two half-rows in row order (a pack works
// within each 128-bit lane, so the halves' results come out interleaved).
inline V in_row_order(V v) { return _mm256_permute4x64_epi64(v, 0xD8); }
inline V mul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V add16(V a, V b) { return _mm256_add_epi16(a, b); }
inline V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V subs16(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V srl8(V v) { return _mm256_srli_epi16(v, 8); }
inline V srl2(V v) { return _mm256_srli_epi16(v, 2); }
inline V sll8(V v) { return _mm256_slli_epi16(v, 8); }
inline V sll32_16(V v) { return _mm256_slli_epi32(v, 16); }
inline V sll32_24(V v) { return _mm256_slli_epi32(v, 24); }
inline V mulhi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
inline V cmpeq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
inline V cmpgt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
inline V unlo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
inline V unhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
inline V unlo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
inline V unhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
inline V adds8(V a, V b) { return _mm256_adds_epu8(a, b); }
inline V subs8(V a, V b) { return _mm256_subs_epu8(a, b); }
inline V sub8(V a, V b) { return _mm256_sub_epi8(a, b); }
inline V add8(V a, V b) { return _mm256_add_epi8(a, b); }
inline V set8(int x) { return _mm256_set1_epi8(static_cast<char>(x)); }
// Signed byte comparison: all ones where a < b.
inline V cmplt8(V a, V b) { return _mm256_cmpgt_epi8(b, a); }
inline V max8(V a, V b) { return _mm256_max_epu8(a, b); }
inline V min8(V a, V b) { return _mm256_min_epu8(a, b); }
inline V and_(V a, V b) { return _mm256_and_si256(a, b); }
inline V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
inline V or_(V a, V b) { return _mm256_or_si256(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
// Each pixel's alpha byte in both of its 16-bit lanes (one byte shuffle of the source).
inline V alpha_both(V v, V) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128,
                                                   3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128));
}
// The top bit of every byte, and those of the alpha bytes.
inline std::uint32_t sign_bits(V v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
constexpr std::uint32_t kAlphaTops = 0x88888888u;
constexpr std::uint32_t kAllTops = 0xFFFFFFFFu;
inline V cmpgt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
inline V cmpeq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
// The weights w[mask blue byte] of eight pixels (eight loads: faster than a gather here).
inline V mask_weights(const std::uint8_t* m, const std::int32_t* w) {
    return _mm256_setr_epi32(w[m[0]], w[m[4]], w[m[8]], w[m[12]], w[m[16]], w[m[20]], w[m[24]], w[m[28]]);
}
// Eight 32-bit lanes from values just computed (set from registers, not loaded from memory).
inline V from_lanes(const std::int32_t* a) { return _mm256_setr_epi32(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); }
// Whether every bit of m is clear / set in v.
inline bool none_set(V v, V m) { return _mm256_testz_si256(v, m) != 0; }
inline bool all_set(V v, V m) { return _mm256_testc_si256(v, m) != 0; }
inline V alpha16(V v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }

// Single floats, eight to a vector, for the blend modes that divide: the 16-bit lanes of
// the low or high half of each 128-bit lane widened (unsigned) and converted, and back,
// truncated and packed with signed saturation (in-lane, so the lanes keep their places).
using F = __m256;
inline F lo_f(V v) { return _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(v, zero())); }
inline F hi_f(V v) { return _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(v, zero())); }
inline V from_f(F lo, F hi) { return _mm256_packs_epi32(_mm256_cvttps_epi32(lo), _mm256_cvttps_epi32(hi)); }
inline F fset(float x) { return _mm256_set1_ps(x); }
inline F fdiv(F a, F b) { return _mm256_div_ps(a, b); }
inline F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
inline F fsub(F a, F b) { return _mm256_sub_ps(a, b); }
inline F fsqrt(F a) { return _mm256_sqrt_ps(a); }
// (a b) >> 16 of signed 16-bit lanes.
inline V mulhi16s(V a, V b) { return _mm256_mulhi_epi16(a, b); }

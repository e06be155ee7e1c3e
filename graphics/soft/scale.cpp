/*
 * Scales a 32-bit-per-pixel image into a destination, by nearest neighbour or bilinearly, through
 * one FineAxis per direction whose offset, span and target set where each destination pixel
 * samples the source. The bilinear path first turns each destination column and row into a Sample
 * and packs the column fractions into 16-bit weights. Bands of destination rows then interpolate
 * source rows horizontally into two scratch rows and blend them vertically. Both paths write 0
 * where a destination pixel falls outside the source, and hand their bands to the pool when one is
 * given.
 */
#include "graphics/soft/scale.h"

#include <algorithm>
#include <array>
#include <vector>

#include "graphics/pixel/workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::soft {

namespace {

// Stretches a fraction about 128 by 1.25 and clamps it: 64 becomes 48, 128 stays 128 and 200
// becomes 218, while 0..26 all become 0 and 230..255 all become 255, so samples near a source
// pixel take it whole.
constexpr std::array<std::uint8_t, 256> build_remap() {
    std::array<std::uint8_t, 256> t{};
    for (int f = 0; f < 256; ++f) {
        // (f - 128) * 1.25 + 128 in quarters, exact: 5 (f - 128) / 4 + 128, truncated toward zero.
        const int q = 5 * (f - 128) + 512;  // four times the value
        int v = q < 0 ? 0 : q / 4;
        t[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kRemap = build_remap();

// Source position (1/256 pixel) of destination index k.
std::int64_t source_position(int k, const FineAxis& a) {
    // The offset is divided by 100 into pixels, and each step of k adds 256 (span - 100) / div;
    // with span 500, target 300 and offset 50 the position is 128 + 512 k, so k 1 lands at 640,
    // source pixel 2 with fraction 128.
    const std::int64_t span = a.span - 100;
    const std::int64_t div = a.target > 100 ? a.target - 100 : 100;
    return a.offset * 256 / 100 + std::int64_t{k} * 256 * span / div;
}

struct Sample {
    int i0 = 0;   // first source index, -1 when outside the source
    int i1 = 0;   // the neighbour (clamped to the last index; its weight is then 0)
    std::uint32_t f = 0;  // sharpened fraction
};

std::vector<Sample> samples(int src_size, int dst_size, const FineAxis& a) {
    std::vector<Sample> out(static_cast<std::size_t>(dst_size));
    for (int k = 0; k < dst_size; ++k) {
        const std::int64_t p = source_position(k, a);
        Sample& s = out[static_cast<std::size_t>(k)];
        // The shift rounds down, also for negative positions, so a position just left of the
        // source counts as outside; such entries keep i1 and f at 0.
        const std::int64_t i = p >> 8;
        if (i < 0 || i >= src_size) {
            s.i0 = -1;
            continue;
        }
        s.i0 = static_cast<int>(i);
        // At the last source index i1 equals i0, and lerp of a pixel with itself returns it for
        // any f.
        s.i1 = std::min(s.i0 + 1, src_size - 1);
        s.f = kRemap[static_cast<std::size_t>(p & 255)];
    }
    return out;
}

// Per byte (a * (256 - f) + b * f) >> 8 on all four bytes at once: two bytes per
// 32-bit lane pair, each lane's sum stays below 2^16 so nothing carries across.
inline std::uint32_t lerp(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
    constexpr std::uint32_t m = 0x00FF00FFu;
    const std::uint32_t g = 256 - f;
    // Byte 200 against 100 at f 64: (200 x 192 + 100 x 64) >> 8 = 44800 >> 8 = 175.
    const std::uint32_t lo = (((a & m) * g + (b & m) * f) >> 8) & m;
    const std::uint32_t hi = ((((a >> 8) & m) * g + ((b >> 8) & m) * f) >> 8) & m;
    return lo | (hi << 8);
}

// Read-only inputs shared by every band; destination rows are dst_w pixels apart and source rows
// src_w apart.
struct BilinearJob {
    std::uint32_t* dst;
    int dst_w;
    const std::uint32_t* src;
    int src_w;
    const Sample* cols;
    const Sample* rows;
    const std::uint64_t* weights;  // per column: four 16-bit (256 - f), then four 16-bit f
};

// One horizontally interpolated source row.
void horizontal(const BilinearJob& j, int y, std::uint32_t* out) {
    const std::uint32_t* row = j.src + static_cast<std::size_t>(y) * static_cast<std::size_t>(j.src_w);
    int k = 0;
#if defined(__SSE2__)
    // Two destination pixels per step, each byte widened to 16 bits: a * (256 - f) + b * f
    // stays below 2^16, so the 16-bit lanes hold it exactly.
    const __m128i zero = _mm_setzero_si128();
    for (; k + 1 < j.dst_w; k += 2) {
        const Sample& c0 = j.cols[k];
        const Sample& c1 = j.cols[k + 1];
        // A pair with either column outside the source is done one pixel at a time with lerp.
        if (c0.i0 < 0 || c1.i0 < 0) {
            out[k] = c0.i0 < 0 ? 0 : lerp(row[c0.i0], row[c0.i1], c0.f);
            out[k + 1] = c1.i0 < 0 ? 0 : lerp(row[c1.i0], row[c1.i1], c1.f);
            continue;
        }
        const __m128i a = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(row[c0.i0])), _mm_cvtsi32_si128(static_cast<int>(row[c1.i0]))),
            zero);
        const __m128i b = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(row[c0.i1])), _mm_cvtsi32_si128(static_cast<int>(row[c1.i1]))),
            zero);
        // Column k's weights sit at 2k and 2k + 1 and column k + 1's right after, so each pair
        // fills the low and high halves of a vector, matching the two widened pixels.
        const std::uint64_t* w = j.weights + 2 * static_cast<std::size_t>(k);
        const __m128i ga = _mm_set_epi64x(static_cast<long long>(w[2]), static_cast<long long>(w[0]));
        const __m128i fb = _mm_set_epi64x(static_cast<long long>(w[3]), static_cast<long long>(w[1]));
        const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, ga), _mm_mullo_epi16(b, fb)), 8);
        // The pack leaves the two results in the low 8 bytes, stored as two pixels.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(r, zero));
    }
#endif
    // Takes the last column of an odd width, or every column without SSE2.
    for (; k < j.dst_w; ++k) {
        const Sample& c = j.cols[k];
        out[k] = c.i0 < 0 ? 0 : lerp(row[c.i0], row[c.i1], c.f);
    }
}

// out = (top (256 - f) + bottom f) >> 8 per byte over a row.
void vertical(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t f, std::uint32_t* out, std::size_t w) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i g16 = _mm_set1_epi16(static_cast<short>(256 - f));
    const __m128i f16 = _mm_set1_epi16(static_cast<short>(f));
    // Four pixels per step; the scalar loop after it takes the remaining zero to three, or the
    // whole row without SSE2.
    for (; k + 4 <= w; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), g16), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), f16)), 8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), g16), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), f16)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; k < w; ++k) out[k] = lerp(top[k], bottom[k], f);
}

void bilinear_band(const BilinearJob& j, int first, int end) {
    const auto w = static_cast<std::size_t>(j.dst_w);
    // Each band owns its two scratch rows, so workers never share them.
    std::vector<std::uint32_t> buf(2 * w);
    std::uint32_t* top = buf.data();
    std::uint32_t* bottom = buf.data() + w;
    int topRow = -1, bottomRow = -1;
    for (int r = first; r < end; ++r) {
        std::uint32_t* out = j.dst + static_cast<std::size_t>(r) * w;
        const Sample& s = j.rows[r];
        if (s.i0 < 0) {
            std::fill(out, out + w, 0u);
            continue;
        }
        // Reuse the interpolated rows of the previous destination row where they match.
        if (s.i0 != topRow) {
            // When the destination moves down one source row, the old bottom becomes the new top
            // by a swap: i0 3, i1 4 followed by i0 4, i1 5 interpolates only source row 5.
            if (s.i0 == bottomRow) {
                std::swap(top, bottom);
                std::swap(topRow, bottomRow);
            } else {
                horizontal(j, s.i0, top);
                topRow = s.i0;
            }
        }
        // A zero fraction needs no bottom row, so the copy skips interpolating one.
        if (s.f == 0) {
            std::copy(top, top + w, out);
            continue;
        }
        if (s.i1 != bottomRow) {
            horizontal(j, s.i1, bottom);
            bottomRow = s.i1;
        }
        vertical(top, bottom, s.f, out, w);
    }
}

// Any null pointer or non-positive size, span or target leaves dst untouched; a positive target
// also keeps the nearest path's divisions valid.
bool usable(const std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
            const FineAxis& x, const FineAxis& y) {
    return dst != nullptr && src != nullptr && dst_w > 0 && dst_h > 0 && src_w > 0 && src_h > 0 && x.span > 0 &&
           y.span > 0 && x.target > 0 && y.target > 0;
}

}  // namespace

// Only the low 8 bits of fraction are used, so 256 gives the same as 0.
std::uint8_t sharpen_fraction(int fraction) { return kRemap[static_cast<std::size_t>(fraction & 255)]; }

void scale_bilinear(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                    pixel::WorkerPool* pool) {
    scale_bilinear(dst, dst_w, dst_h, src, src_w, src_h, whole_axis(src_w, dst_w), whole_axis(src_h, dst_h), pool);
}

void scale_bilinear(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                    const FineAxis& x, const FineAxis& y, pixel::WorkerPool* pool) {
    if (!usable(dst, dst_w, dst_h, src, src_w, src_h, x, y)) return;
    const std::vector<Sample> cols = samples(src_w, dst_w, x);
    const std::vector<Sample> rows = samples(src_h, dst_h, y);
    // Multiplying by 0x0001000100010001 repeats a weight in four 16-bit lanes, one per byte of a
    // pixel: f 64 gives 0x0040004000400040.
    std::vector<std::uint64_t> weights(2 * cols.size());
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const std::uint64_t g = 256 - cols[k].f, f = cols[k].f;
        weights[2 * k] = g * 0x0001000100010001ull;
        weights[2 * k + 1] = f * 0x0001000100010001ull;
    }
    BilinearJob job{dst, dst_w, src, src_w, cols.data(), rows.data(), weights.data()};
    // The worker index is unused; run_bands calls this for each non-empty band.
    auto band = [&](int first, int end, int) { bilinear_band(job, first, end); };
    if (pool != nullptr) pool->run_bands(dst_h, band);
    else band(0, dst_h, 0);
}

void scale_nearest(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                   pixel::WorkerPool* pool) {
    scale_nearest(dst, dst_w, dst_h, src, src_w, src_h, whole_axis(src_w, dst_w), whole_axis(src_h, dst_h), pool);
}

void scale_nearest(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                   const FineAxis& x, const FineAxis& y, pixel::WorkerPool* pool) {
    if (!usable(dst, dst_w, dst_h, src, src_w, src_h, x, y)) return;
    // 16.16 source positions: the start moved by the offset, the step span / target.
    const std::int64_t stepX = (x.span << 16) / x.target, startX = (x.offset << 16) / 100;
    const std::int64_t stepY = (y.span << 16) / y.target, startY = (y.offset << 16) / 100;
    std::vector<int> cols(static_cast<std::size_t>(dst_w));
    for (int k = 0; k < dst_w; ++k) {
        const std::int64_t c = (startX + k * stepX) >> 16;
        cols[static_cast<std::size_t>(k)] = c >= 0 && c < src_w ? static_cast<int>(c) : -1;
    }
    auto band = [&](int first, int end, int) {
        for (int r = first; r < end; ++r) {
            std::uint32_t* out = dst + static_cast<std::size_t>(r) * static_cast<std::size_t>(dst_w);
            const std::int64_t sr = (startY + r * stepY) >> 16;
            if (sr < 0 || sr >= src_h) {
                std::fill(out, out + dst_w, 0u);
                continue;
            }
            const std::uint32_t* row = src + static_cast<std::size_t>(sr) * static_cast<std::size_t>(src_w);
            for (int k = 0; k < dst_w; ++k) {
                const int c = cols[static_cast<std::size_t>(k)];
                out[k] = c < 0 ? 0 : row[c];
            }
        }
    };
    if (pool != nullptr) pool->run_bands(dst_h, band);
    else band(0, dst_h, 0);
}

}  // namespace kv::soft

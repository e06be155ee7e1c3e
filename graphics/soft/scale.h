#pragma once
// The software scalers of presentation: a whole BGRA picture (rows top to
// bottom, stride width * 4) scaled into a destination of another size.
//
// Bilinear: destination column k samples source position
//   sx = k * 256 * (srcW * 100 - 100) / (dstW * 100 - 100)   (1/256 pixel, 64-bit, truncated;
//                                                              the divisor is 100 when dstW is 1)
// so the first and last columns take the first and last source columns; rows
// likewise. The fraction f (low 8 bits) is sharpened to
// clamp((f - 128) * 1.25 + 128, 0, 255), truncated; each byte is then
//   top = (P(x0,y0) (256 - fx) + P(x0+1,y0) fx) >> 8, bottom likewise on row y0+1,
//   out = (top (256 - fy) + bottom fy) >> 8.
// A neighbour beyond the last column or row has weight 0; it is read from the
// last column or row, so the source needs no spare row.
//
// Nearest: stepX = (srcW << 16) / dstW, column k takes source column (k stepX) >> 16;
// rows likewise.
//
// Both cut the destination rows into bands on the pixel worker pool when `pool`
// is given; the result is the same either way.
#include <cstdint>

namespace kv::pixel {
class WorkerPool;
}

namespace kv::soft {

// One axis of a scaling measured in hundredths of a pixel: the source part starts
// `offset` hundredths into the source buffer's first pixel and is `span` hundredths
// long; the destination is `target` hundredths long (its buffer holds target / 100
// whole pixels). With whole pixels: {0, src * 100, dst * 100}, which is what the
// scalers without axes use. In the formulas above srcW * 100 becomes span and
// dstW * 100 target, and the source position is moved by offset.
struct FineAxis {
    std::int64_t offset = 0;
    std::int64_t span = 0;
    std::int64_t target = 0;
};
inline FineAxis whole_axis(int src, int dst) { return {0, std::int64_t{src} * 100, std::int64_t{dst} * 100}; }

// The sharpening remap of the bilinear fraction.
std::uint8_t sharpen_fraction(int fraction);

void scale_bilinear(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                    pixel::WorkerPool* pool = nullptr);
void scale_nearest(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                   pixel::WorkerPool* pool = nullptr);

// The same over parts of the source given in hundredths (spans and targets above 0).
void scale_bilinear(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                    const FineAxis& x, const FineAxis& y, pixel::WorkerPool* pool = nullptr);
void scale_nearest(std::uint32_t* dst, int dst_w, int dst_h, const std::uint32_t* src, int src_w, int src_h,
                   const FineAxis& x, const FineAxis& y, pixel::WorkerPool* pool = nullptr);

}  // namespace kv::soft

#include "graphics/commands/image_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"
#include "graphics/soft/scale.h"
#include "script/script_set.h"
#include "core/errors.h"

namespace kv::layer {

namespace {

using Words = std::uint32_t*;
using ConstWords = const std::uint32_t*;
using soft::FineAxis;

NamedNode* target_of(const ImageOp& op) { return op.destCount > 0 ? op.dest[0] : op.source; }

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::uint8_t byte_of(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// ---- resize --------------------------------------------------------------------------------
// A separable resampling: per output index, `n` source indexes (already inside the
// source) with integer weights and their sum.
struct Taps {
    int n = 0;
    std::vector<int> index;
    std::vector<std::int64_t> weight;
    std::vector<std::int64_t> total;

    void resize(int outputs, int taps) {
        n = taps;
        index.assign(count_of(outputs, taps), 0);
        weight.assign(count_of(outputs, taps), 0);
        total.assign(static_cast<std::size_t>(outputs), 0);
    }
    // Sums the weights of output k; a sum of 0 or less falls back to its first tap.
    void finish(int k) {
        const std::size_t base = static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
        std::int64_t sum = 0;
        for (int j = 0; j < n; ++j) sum += weight[base + static_cast<std::size_t>(j)];
        if (sum <= 0) {
            for (int j = 0; j < n; ++j) weight[base + static_cast<std::size_t>(j)] = j == 0 ? 1 : 0;
            sum = 1;
        }
        total[static_cast<std::size_t>(k)] = sum;
    }
};

// One pass along lines: out[i] of every line is the weighted sum of in's samples,
// divided by the tap sum (rounded), limited to 0..255.
void resample_pass(const std::uint8_t* in, std::size_t in_step, std::size_t in_line, std::uint8_t* out,
                   std::size_t out_step, std::size_t out_line, int lines, int outputs, const Taps& t) {
    for (int l = 0; l < lines; ++l) {
        const std::uint8_t* src = in + static_cast<std::size_t>(l) * in_line * 4;
        std::uint8_t* dst = out + static_cast<std::size_t>(l) * out_line * 4;
        for (int k = 0; k < outputs; ++k) {
            const std::size_t base = static_cast<std::size_t>(k) * static_cast<std::size_t>(t.n);
            std::int64_t sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < t.n; ++j) {
                const std::int64_t w = t.weight[base + static_cast<std::size_t>(j)];
                if (w == 0) continue;
                const std::uint8_t* p = src + static_cast<std::size_t>(t.index[base + static_cast<std::size_t>(j)]) * in_step * 4;
                for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
            }
            const std::int64_t total = t.total[static_cast<std::size_t>(k)];
            std::uint8_t* q = dst + static_cast<std::size_t>(k) * out_step * 4;
            for (int c = 0; c < 4; ++c) q[c] = byte_of(floor_div(2 * sum[c] + total, 2 * total));
        }
    }
}

// Horizontal then vertical through a src_h x dst_w intermediate.
void resample(Words dst, int dst_w, int dst_h, ConstWords src, int src_w, int src_h, const Taps& cols, const Taps& rows) {
    std::vector<std::uint32_t> mid(count_of(dst_w, src_h));
    resample_pass(reinterpret_cast<const std::uint8_t*>(src), 1, static_cast<std::size_t>(src_w),
                  reinterpret_cast<std::uint8_t*>(mid.data()), 1, static_cast<std::size_t>(dst_w), src_h, dst_w, cols);
    resample_pass(reinterpret_cast<const std::uint8_t*>(mid.data()), static_cast<std::size_t>(dst_w), 1,
                  reinterpret_cast<std::uint8_t*>(dst), static_cast<std::size_t>(dst_w), 1, dst_w, dst_h, rows);
}

// Source position of the centre of output index k, in 1/256 source pixels:
// offset + (k + 1/2) * span / target - 1/2 (span and target in hundredths; with
// whole pixels (k + 1/2) * src / dst - 1/2).
std::int64_t centre_position(int k, const FineAxis& a) {
    return (std::int64_t{2 * k + 1} * a.span * 256) / (std::int64_t{2} * a.target) + a.offset * 256 / 100 - 128;
}

Taps bicubic_taps(int src_size, int dst_size, const FineAxis& a) {
    Taps t;
    t.resize(dst_size, 4);
    for (int k = 0; k < dst_size; ++k) {
        const std::int64_t u = centre_position(k, a);
        const std::int64_t i0 = u >> 8;
        const int f = static_cast<int>(u & 255);
        for (int j = -1; j <= 2; ++j) {
            const std::size_t at = static_cast<std::size_t>(k) * 4 + static_cast<std::size_t>(j + 1);
            t.index[at] = static_cast<int>(std::clamp<std::int64_t>(i0 + j, 0, src_size - 1));
            t.weight[at] = bicubic_weight(std::abs(j * 256 - f));
        }
        t.finish(k);
    }
    return t;
}

// Source indexes past an edge are mirrored back into the image (-1 -> 0, n -> n - 1).
int mirrored(std::int64_t i, int n) {
    if (i < 0) i = -i - 1;
    if (i >= n) i = 2 * std::int64_t{n} - 1 - i;
    return static_cast<int>(std::clamp<std::int64_t>(i, 0, n - 1));
}

Taps lanczos_taps(int src_size, int dst_size, const FineAxis& a) {
    // Shrinking widens the window by the reduction factor, so every source pixel counts.
    const double ratio = static_cast<double>(a.span) / static_cast<double>(a.target);
    const double scale = std::max(1.0, ratio);
    const double support = 2.0 * scale;
    const int n = 2 * static_cast<int>(std::ceil(support)) + 1;
    Taps t;
    t.resize(dst_size, n);
    for (int k = 0; k < dst_size; ++k) {
        const double u = (k + 0.5) * static_cast<double>(a.span) / static_cast<double>(a.target) +
                         static_cast<double>(a.offset) / 100.0 - 0.5;
        const std::int64_t first = static_cast<std::int64_t>(std::floor(u)) - n / 2;
        for (int j = 0; j < n; ++j) {
            const std::size_t at = static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
            const std::int64_t i = first + j;
            t.index[at] = mirrored(i, src_size);
            t.weight[at] = std::llround(lanczos_window((static_cast<double>(i) - u) / scale) * 65536.0);
        }
        t.finish(k);
    }
    return t;
}

// Supersampled bilinear: 2 x 2 bilinear samples half an output pixel apart, at a
// quarter and three quarters of the output pixel, averaged with rounding.
struct Supersample {
    Words dst;
    int dst_w, dst_h;
    ConstWords src;
    int src_w, src_h;
    FineAxis ax, ay;

    // Sample positions in 1/256 source pixels.
    static std::int64_t position(int k, int quarter, const FineAxis& a) {
        return (std::int64_t{4 * k + quarter} * a.span * 256) / (std::int64_t{4} * a.target) + a.offset * 256 / 100 - 128;
    }
    struct Axis {
        int i0, i1, f;
    };
    static Axis axis(std::int64_t u, int size) {
        const std::int64_t i = u >> 8;
        return {static_cast<int>(std::clamp<std::int64_t>(i, 0, size - 1)),
                static_cast<int>(std::clamp<std::int64_t>(i + 1, 0, size - 1)), static_cast<int>(u & 255)};
    }
    void rows(int first, int end) const {
        for (int r = first; r < end; ++r) {
            const Axis ys[2] = {axis(position(r, 1, ay), src_h), axis(position(r, 3, ay), src_h)};
            for (int k = 0; k < dst_w; ++k) {
                const Axis xs[2] = {axis(position(k, 1, ax), src_w), axis(position(k, 3, ax), src_w)};
                std::int64_t sum[4] = {0, 0, 0, 0};
                for (const Axis& y : ys)
                    for (const Axis& x : xs) {
                        const auto* p00 = reinterpret_cast<const std::uint8_t*>(src + count_of(src_w, y.i0) + static_cast<std::size_t>(x.i0));
                        const auto* p10 = reinterpret_cast<const std::uint8_t*>(src + count_of(src_w, y.i0) + static_cast<std::size_t>(x.i1));
                        const auto* p01 = reinterpret_cast<const std::uint8_t*>(src + count_of(src_w, y.i1) + static_cast<std::size_t>(x.i0));
                        const auto* p11 = reinterpret_cast<const std::uint8_t*>(src + count_of(src_w, y.i1) + static_cast<std::size_t>(x.i1));
                        for (int c = 0; c < 4; ++c) {
                            const std::int64_t top = p00[c] * std::int64_t{256 - x.f} + p10[c] * std::int64_t{x.f};
                            const std::int64_t bottom = p01[c] * std::int64_t{256 - x.f} + p11[c] * std::int64_t{x.f};
                            sum[c] += top * (256 - y.f) + bottom * y.f;
                        }
                    }
                auto* q = reinterpret_cast<std::uint8_t*>(dst + count_of(dst_w, r) + static_cast<std::size_t>(k));
                for (int c = 0; c < 4; ++c) q[c] = byte_of((sum[c] + 2 * 65536) >> 18);
            }
        }
    }
};

void resize_image(int method, Words dst, int dst_w, int dst_h, ConstWords src, int src_w, int src_h, const FineAxis& x,
                  const FineAxis& y) {
    switch (method) {
        case arg::LayerImageOp::ResizeNearest: soft::scale_nearest(dst, dst_w, dst_h, src, src_w, src_h, x, y); break;
        case arg::LayerImageOp::ResizeBilinear: soft::scale_bilinear(dst, dst_w, dst_h, src, src_w, src_h, x, y); break;
        case arg::LayerImageOp::ResizeBicubic:
            resample(dst, dst_w, dst_h, src, src_w, src_h, bicubic_taps(src_w, dst_w, x), bicubic_taps(src_h, dst_h, y));
            break;
        case arg::LayerImageOp::ResizeSupersample: {
            const Supersample job{dst, dst_w, dst_h, src, src_w, src_h, x, y};
            auto band = [&job](int first, int end, int) { job.rows(first, end); };
            pixel::workers().run_bands(dst_h, band);  // returns when every band is done
            break;
        }
        default:
            resample(dst, dst_w, dst_h, src, src_w, src_h, lanczos_taps(src_w, dst_w, x), lanczos_taps(src_h, dst_h, y));
            break;
    }
}

// Resamples the source rectangle (parts outside the image read as 0) to the target
// size, into dst1 or the source itself. Both are in hundredths of a pixel and the
// resampling uses them so; whole pixels only size the buffers: the copy of the
// rectangle covers every pixel it touches, the result target / 100 pixels. The
// operation argument picks the method whatever its value.
int resize(ImageOp& op) {
    const Layer* src = readable_source(op);
    if (src == nullptr) return 0;
    const std::int64_t leftFine = limit_position(op.leftFine), topFine = limit_position(op.topFine);
    const std::int64_t rightFine = limit_position(op.rightFine), bottomFine = limit_position(op.bottomFine);
    const std::int64_t left = floor_div(leftFine, 100), top = floor_div(topFine, 100);
    // The rectangle's right edge is 100 past rightFine; its last pixel the one that edge reaches into.
    const std::int64_t sw = floor_div(rightFine + 99, 100) - left + 1;
    const std::int64_t sh = floor_div(bottomFine + 99, 100) - top + 1;
    const std::int64_t tw = op.widthFine / 100, th = op.heightFine / 100;
    if (sw <= 0 || sh <= 0 || tw < 1 || th < 1 || tw > kMaxTargetSize || th > kMaxTargetSize) return 0;
    const FineAxis ax{leftFine - left * 100, rightFine - leftFine + 100, op.widthFine};
    const FineAxis ay{topFine - top * 100, bottomFine - topFine + 100, op.heightFine};
    if (ax.span <= 0 || ay.span <= 0) return 0;
    NamedNode* to = target_of(op);
    // The rectangle's own copy: a rectangle too large for a layer is refused like one.
    PixelBuffer part;
    if (!allocate_pixels(part, op.source->name, static_cast<int>(std::min<std::int64_t>(sw, INT_MAX)),
                         static_cast<int>(std::min<std::int64_t>(sh, INT_MAX))))
        return -1;
    const PixelBuffer& image = src->ownPixels;
    const std::int64_t x0 = std::max<std::int64_t>(left, 0), x1 = std::min<std::int64_t>(left + sw, image.width());
    const std::int64_t y0 = std::max<std::int64_t>(top, 0), y1 = std::min<std::int64_t>(top + sh, image.height());
    for (std::int64_t y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(part.row(static_cast<int>(y - top)) + (x0 - left) * 4, image.row(static_cast<int>(y)) + x0 * 4,
                    static_cast<std::size_t>(x1 - x0) * 4);
    PixelBuffer out;
    if (!allocate_pixels(out, to->name, static_cast<int>(tw), static_cast<int>(th))) return -1;
    resize_image(op.operation, reinterpret_cast<Words>(out.data()), static_cast<int>(tw), static_cast<int>(th),
                 part.words(), part.width(), part.height(), ax, ay);
    return set_layer_image(to, out.data(), out.width(), out.height(), src->hasAlpha != 0) ? 0 : -1;
}

// ---- rotate --------------------------------------------------------------------------------
// The angle in 0..359: a negative remainder counts from 360 (-90 turns as 270).
int angle_of(std::int64_t level) {
    const std::int64_t a = level % 360;
    return static_cast<int>(a < 0 ? a + 360 : a);
}

// The quarter turns, as exact copies about the image's centre: on a square image
// every pixel lands on a pixel; on another shape what leaves the image is lost and
// what is not covered is 0.
void quarter_turn(int angle, Words dst, ConstWords src, int w, int h) {
    // Half-pixel centres rounded down when width and height differ in parity.
    const std::int64_t sum = (std::int64_t{w} + h - 2) / 2, diff = floor_div(std::int64_t{w} - h, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::int64_t sx, sy;
            if (angle == 90) {
                sx = sum - y;
                sy = x - diff;
            } else if (angle == 180) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else {
                sx = y + diff;
                sy = sum - x;
            }
            const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
            dst[count_of(w, y) + static_cast<std::size_t>(x)] =
                inside ? src[count_of(w, static_cast<int>(sy)) + static_cast<std::size_t>(sx)] : 0u;
        }
}

// The general turn: destination (x, y) looks at the source position
// X = cx + C (x - cx) - S (y - cy), Y = cy + S (x - cx) + C (y - cy) in 16.16.
void general_turn(int angle, bool smooth, Words dst, ConstWords src, int w, int h) {
    const double radians = angle * 3.1415926535 / 180.0;
    const auto C = static_cast<std::int64_t>(std::cos(radians) * 65536.0);
    const auto S = static_cast<std::int64_t>(std::sin(radians) * 65536.0);
    const std::int64_t cx = w / 2, cy = h / 2;
    auto inside = [w, h](std::int64_t col, std::int64_t row) { return col >= 0 && col < w && row >= 0 && row < h; };
    auto at = [src, w](std::int64_t col, std::int64_t row) {
        return reinterpret_cast<const std::uint8_t*>(src + count_of(w, static_cast<int>(row)) + static_cast<std::size_t>(col));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::int64_t X = cx * 65536 + C * (x - cx) - S * (y - cy);
            const std::int64_t Y = cy * 65536 + S * (x - cx) + C * (y - cy);
            std::uint32_t& out = dst[count_of(w, y) + static_cast<std::size_t>(x)];
            const std::int64_t col0 = X >> 16, row0 = Y >> 16;
            if (!smooth) {
                out = inside(col0, row0) ? src[count_of(w, static_cast<int>(row0)) + static_cast<std::size_t>(col0)] : 0u;
                continue;
            }
            // The second column and row are those of the row's next destination pixel.
            const std::int64_t col1 = (X + C) >> 16, row1 = (Y + S) >> 16;
            if (!inside(col0, row0) || !inside(col1, row0) || !inside(col0, row1) || !inside(col1, row1)) {
                out = 0;
                continue;
            }
            const std::int64_t fx = (X >> 8) & 255, fy = (Y >> 8) & 255;
            const std::uint8_t *p00 = at(col0, row0), *p10 = at(col1, row0), *p01 = at(col0, row1), *p11 = at(col1, row1);
            auto* q = reinterpret_cast<std::uint8_t*>(&out);
            for (int c = 0; c < 4; ++c) {
                const std::int64_t t = p00[c] + (((p10[c] - p00[c]) * fx) >> 8);
                const std::int64_t b = p01[c] + (((p11[c] - p01[c]) * fx) >> 8);
                q[c] = byte_of(t + (((b - t) * fy) >> 8));
            }
        }
}

// The image keeps its size; the result goes into dst1 or the source itself.
int rotate(ImageOp& op) {
    const Layer* src = readable_source(op);
    if (src == nullptr) return 0;
    const PixelBuffer& image = src->ownPixels;
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) return 0;
    NamedNode* to = target_of(op);
    PixelBuffer out;
    if (!allocate_pixels(out, to->name, w, h)) return -1;
    const int angle = angle_of(op.level);
    auto* dst = reinterpret_cast<Words>(out.data());
    if (angle == 0) std::memcpy(out.data(), image.data(), count_of(w, h) * 4);
    else if (angle % 90 == 0) quarter_turn(angle, dst, image.words(), w, h);
    else general_turn(angle, op.operation == arg::LayerImageOp::RotateSmooth, dst, image.words(), w, h);
    const bool has_alpha = angle % 180 == 0 ? src->hasAlpha != 0 : true;
    return set_layer_image(to, out.data(), w, h, has_alpha) ? 0 : -1;
}

// ---- operations between layers ----------------------------------------------------------------
// The source's pixels (which must exist), copied when the source is also the layer
// drawn into. False after a failed allocation (reported).
struct SourcePixels {
    const PixelBuffer* image = nullptr;
    PixelBuffer copy;
    bool take(const ImageOp& op, const Layer& src, NamedNode* into) {
        image = &src.ownPixels;
        if (op.source != into) return true;
        if (!allocate_pixels(copy, op.source->name, image->width(), image->height())) return false;
        std::memcpy(copy.data(), image->data(), count_of(image->width(), image->height()) * 4);
        image = &copy;
        return true;
    }
};

// The overlap of the source placed at (left, top) on a w x h destination, in
// destination coordinates.
struct Overlap {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    std::int64_t dx = 0, dy = 0;         // source position = destination position - (dx, dy)
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Overlap overlap(const ImageOp& op, const PixelBuffer& s, const PixelBuffer& d) {
    Overlap o;
    o.dx = limit_position(op.left);
    o.dy = limit_position(op.top);
    o.x0 = static_cast<int>(std::clamp<std::int64_t>(o.dx, 0, d.width()));
    o.y0 = static_cast<int>(std::clamp<std::int64_t>(o.dy, 0, d.height()));
    o.x1 = static_cast<int>(std::clamp<std::int64_t>(o.dx + s.width(), 0, d.width()));
    o.y1 = static_cast<int>(std::clamp<std::int64_t>(o.dy + s.height(), 0, d.height()));
    return o;
}

// 34 (both = false): the source's opacity alone; 35: dst1's opacity scales its own
// alpha first. The union of both alphas is drawn into dst1, which then has alpha.
int paste(ImageOp& op, bool both) {
    NamedNode* to = op.dest[0];
    const Layer* src = layer_of(op.source);
    const Layer* dst = layer_of(to);
    if (src == nullptr || dst == nullptr || !dst->ownPixels) return 0;
    const int sa = std::clamp<int>(src->alpha, 0, 256), da = std::clamp<int>(dst->alpha, 0, 256);
    if (!both && sa == 0) return 0;
    if (!src->ownPixels) return 0;
    SourcePixels s;
    if (!s.take(op, *src, to)) return -1;
    const Overlap o = overlap(op, *s.image, dst->ownPixels);
    if (o.empty()) return 0;
    const pixel::PixelOps& ops = pixel::pixel_ops();
    change_layer(to, [&](Layer& d) {
        for (int y = o.y0; y < o.y1; ++y) {
            std::uint8_t* row = d.ownPixels.row(y) + static_cast<std::size_t>(o.x0) * 4;
            const std::uint8_t* from = s.image->row(static_cast<int>(y - o.dy)) + static_cast<std::size_t>(o.x0 - o.dx) * 4;
            const int n = o.x1 - o.x0;
            if (!both) ops[sa >= 256 ? pixel::Prim::UnionOver : pixel::Prim::UnionOverOpacity](row, from, n, sa);
            else if (sa >= 256) ops[pixel::Prim::UnionOverScaled](row, from, n, da);
            else ops.union_over_two(row, from, n, da, sa);
        }
        d.hasAlpha = 1;
    });
    return 0;
}
int paste_source_opacity(ImageOp& op) { return paste(op, false); }
int paste_both_opacities(ImageOp& op) { return paste(op, true); }

// dst1 = source + (dst2 - source) * level / 256 over the area the three layers
// share from their top-left corners; without dst2 that area is empty.
int cross_fade(ImageOp& op) {
    if (op.destCount < 2) return 0;
    NamedNode* to = op.dest[0];
    const Layer* p = layer_of(op.source);
    const Layer* q = layer_of(op.dest[1]);
    const Layer* d = layer_of(to);
    if (p == nullptr || q == nullptr || d == nullptr || !p->ownPixels || !q->ownPixels || !d->ownPixels) return 0;
    const int w = std::min({p->ownPixels.width(), q->ownPixels.width(), d->ownPixels.width()});
    const int h = std::min({p->ownPixels.height(), q->ownPixels.height(), d->ownPixels.height()});
    if (w <= 0 || h <= 0) return 0;
    const int factor = static_cast<int>(std::clamp<std::int64_t>(op.level, 0, 256));
    const pixel::PixelOps& ops = pixel::pixel_ops();
    // dst1 may be the source or dst2: each row reads and writes the same positions.
    change_layer(to, [&](Layer& l) {
        for (int y = 0; y < h; ++y) ops.cross_fade(l.ownPixels.row(y), p->ownPixels.row(y), q->ownPixels.row(y), w, factor);
        l.hasAlpha = 1;
    });
    return 0;
}

int nothing(ImageOp&) { return 0; }

// Over the overlap of the source placed at (left, top) and dst1: 38 clears the dst1
// pixels equal to the source's and gives the others the source pixel; 39 keeps the
// equal ones (as the source pixel) and clears the others.
int key(ImageOp& op, bool keep_equal) {
    NamedNode* to = op.dest[0];
    const Layer* src = layer_of(op.source);
    const Layer* dst = layer_of(to);
    if (src == nullptr || dst == nullptr || !src->ownPixels || !dst->ownPixels) return 0;
    SourcePixels s;
    if (!s.take(op, *src, to)) return -1;
    const Overlap o = overlap(op, *s.image, dst->ownPixels);
    if (o.empty()) return 0;
    change_layer(to, [&](Layer& d) {
        for (int y = o.y0; y < o.y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(d.ownPixels.row(y));
            const auto* from = reinterpret_cast<const std::uint32_t*>(s.image->row(static_cast<int>(y - o.dy)));
            for (int x = o.x0; x < o.x1; ++x) {
                std::uint32_t sp;
                std::memcpy(&sp, from + (x - o.dx), 4);
                const bool equal = row[x] == sp;
                row[x] = equal == keep_equal ? sp : 0u;
            }
        }
    });
    return 0;
}
int difference_key(ImageOp& op) { return key(op, false); }
int equality_key(ImageOp& op) { return key(op, true); }

}  // namespace

int bicubic_weight(int i) {
    const double x = std::abs(i) / 256.0;
    double k = 0.0;
    if (x <= 1.0) k = 1.0 - 2.0 * x * x + x * x * x;
    else if (x <= 2.0) k = 4.0 - 8.0 * x + 5.0 * x * x - x * x * x;
    return static_cast<int>(std::lround(k * 256.0));
}

double lanczos_window(double x) {
    x = std::abs(x);
    if (x >= 2.0) return 0.0;
    if (x < 1e-12) return 1.0;
    constexpr double pi = 3.14159265358979323846;
    const double a = pi * x, b = pi * x / 2.0;
    return (std::sin(a) / a) * (std::sin(b) / b);
}

int op_resize(ImageOp& op) { return resize(op); }
int op_rotate(ImageOp& op) { return rotate(op); }
int op_paste(ImageOp& op) { return paste_source_opacity(op); }
int op_paste_both(ImageOp& op) { return paste_both_opacities(op); }
int op_cross_fade(ImageOp& op) { return cross_fade(op); }
int op_nothing(ImageOp& op) { return nothing(op); }
int op_difference_key(ImageOp& op) { return difference_key(op); }
int op_equality_key(ImageOp& op) { return equality_key(op); }

}  // namespace kv::layer

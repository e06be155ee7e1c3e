#include "graphics/commands/image_filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/layer/compose.h"
#include "graphics/commands/image_geometry.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "script/script_set.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv::layer {

namespace {

using Pixels = std::vector<std::uint8_t>;

// The clamped source rectangle (read_geometry clamps it to the image).
struct Area {
    int left = 0, top = 0, w = 0, h = 0;
};

bool area_of(const ImageOp& op, const Layer& src, Area& a) {
    if (!src.ownPixels) return false;
    const std::int64_t w = op.right - op.left + 1, h = op.bottom - op.top + 1;
    if (w <= 0 || h <= 0 || op.left < 0 || op.top < 0 || op.right >= src.ownPixels.width() ||
        op.bottom >= src.ownPixels.height())
        return false;
    a = {static_cast<int>(op.left), static_cast<int>(op.top), static_cast<int>(w), static_cast<int>(h)};
    return true;
}

bool covers_image(const Area& a, const PixelBuffer& b) {
    return a.left == 0 && a.top == 0 && a.w == b.width() && a.h == b.height();
}

// The result becomes dst1's image, or without a destination the source's.
int install(const ImageOp& op, const Pixels& px, int w, int h, bool has_alpha) {
    NamedNode* to = op.destCount > 0 ? op.dest[0] : op.source;
    return set_layer_image(to, px.data(), w, h, has_alpha) ? 0 : -1;
}

Pixels copy_area(const PixelBuffer& b, const Area& a) {
    Pixels px(static_cast<std::size_t>(a.w) * static_cast<std::size_t>(a.h) * 4);
    for (int y = 0; y < a.h; ++y)
        std::memcpy(px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(a.w) * 4,
                    b.row(a.top + y) + static_cast<std::size_t>(a.left) * 4, static_cast<std::size_t>(a.w) * 4);
    return px;
}

// Copies the rectangle into dst1 (the destination is checked with the operands); 65 also
// hands over the source's displayed properties.
template <bool kWithProperties>
int copy_rectangle(ImageOp& op) {
    const Layer* src = readable_source(op);
    Area a;
    if (src == nullptr || op.destCount == 0 || !area_of(op, *src, a)) return 0;
    if constexpr (kWithProperties) {
        Layer from;
        copy_display_properties(from, *src);
        change_layer(op.dest[0], [&](Layer& d) { copy_display_properties(d, from); });
    }
    return install(op, copy_area(src->ownPixels, a), a.w, a.h, src->hasAlpha != 0);
}

// ---- operations whose result is the rectangle ---------------------------------------------

// Transforms the w x h copy of the rectangle in place.
using AreaFn = void (*)(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha);

int on_area(const ImageOp& op, AreaFn fn) {
    const Layer* src = readable_source(op);
    Area a;
    if (src == nullptr || !area_of(op, *src, a)) return 0;
    Pixels px = copy_area(src->ownPixels, a);
    const bool has_alpha = src->hasAlpha != 0;
    fn(px.data(), a.w, a.h, op, has_alpha);
    return install(op, px, a.w, a.h, has_alpha);
}


void saturation_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    apply_saturation(px, count_of(w, h), static_cast<std::int32_t>(op.level));
}
void tone_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    apply_tone(px, count_of(w, h), static_cast<std::int32_t>(op.level));
}

void sepia_fn(std::uint8_t* px, int w, int h, const ImageOp&, bool) {
    for (std::size_t i = 0, n = count_of(w, h); i < n; ++i) {
        std::uint8_t* p = px + 4 * i;
        const std::int64_t z = (117 * std::int64_t{p[0]} + 601 * std::int64_t{p[1]} + 306 * std::int64_t{p[2]}) * 1024;
        p[0] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((z - 46347025) / 1048576, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((z - 287585) / 1048576, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::min<std::int64_t>(255, (z + 18748416) >> 20));
    }
}

void brightness_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    const int d = static_cast<int>(op.level) - 128;
    for (std::size_t i = 0, n = count_of(w, h); i < n; ++i)
        for (int c = 0; c < 3; ++c) px[4 * i + c] = static_cast<std::uint8_t>(std::clamp(px[4 * i + c] + d, 0, 255));
}

void invert_fn(std::uint8_t* px, int w, int h, const ImageOp&, bool) {
    for (std::size_t i = 0, n = count_of(w, h); i < n; ++i)
        for (int c = 0; c < 3; ++c) px[4 * i + c] = static_cast<std::uint8_t>(255 - px[4 * i + c]);
}

// Flips mirror the rectangle within itself.
void flip_vertical_fn(std::uint8_t* px, int w, int h, const ImageOp&, bool) {
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(px + static_cast<std::size_t>(y) * stride, px + static_cast<std::size_t>(y + 1) * stride,
                         px + static_cast<std::size_t>(h - 1 - y) * stride);
}
void flip_horizontal_fn(std::uint8_t* px, int w, int h, const ImageOp&, bool) {
    auto* words = reinterpret_cast<std::uint32_t*>(px);
    for (int y = 0; y < h; ++y) std::reverse(words + count_of(w, y), words + count_of(w, y + 1));
}

// Mosaic: n x n blocks on a grid with an edge through ((right + 1) / 2, (bottom + 1) / 2),
// cut at the rectangle; each block takes its pixels' average colour, alpha stays.
void mosaic_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    const int n = static_cast<int>(op.level);
    if (n <= 1) return;
    auto first_edge = [n](std::int64_t through) {
        const int r = static_cast<int>(((through % n) + n) % n);
        return r > 0 ? r - n : 0;
    };
    const int x0 = first_edge((op.right + 1) / 2 - op.left), y0 = first_edge((op.bottom + 1) / 2 - op.top);
    for (int by = y0; by < h; by += n) {
        const int top = std::max(by, 0), bottom = std::min(by + n, h);
        for (int bx = x0; bx < w; bx += n) {
            const int left = std::max(bx, 0), right = std::min(bx + n, w);
            std::int64_t sum[3] = {0, 0, 0};
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += px[(count_of(w, y) + static_cast<std::size_t>(x)) * 4 + c];
            const std::int64_t count = std::int64_t{bottom - top} * (right - left);
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    for (int c = 0; c < 3; ++c)
                        px[(count_of(w, y) + static_cast<std::size_t>(x)) * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
        }
    }
}

// ---- cell shuffle, twirl ------------------------------------------------------------------------
// The orders in which the four pixels of a 2 x 2 cell (0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right) give their colours to the top-left, top-right,
// bottom-left and bottom-right pixel.
constexpr char kCellOrders[24][5] = {"3210", "2310", "3120", "1320", "2130", "1230", "3201", "2301",
                                     "3021", "0321", "2031", "0231", "3102", "1302", "3012", "0312",
                                     "1032", "0132", "2103", "1203", "2013", "0213", "1023", "0123"};

// The cell with top-left corner (x, y) takes a random order of its colours; alpha stays.
void shuffle_cell(std::uint8_t* px, int w, int x, int y) {
    std::uint8_t* p[4] = {px + (count_of(w, y) + static_cast<std::size_t>(x)) * 4, nullptr,
                          px + (count_of(w, y + 1) + static_cast<std::size_t>(x)) * 4, nullptr};
    p[1] = p[0] + 4;
    p[3] = p[2] + 4;
    std::uint8_t colour[4][3];
    for (int i = 0; i < 4; ++i) std::memcpy(colour[i], p[i], 3);
    const char* order = kCellOrders[std::rand() % 24];
    for (int i = 0; i < 4; ++i) std::memcpy(p[i], colour[order[i] - '0'], 3);
}

// level / 2 passes; pass k shuffles the cells from (k, k) forward, then the cells
// from the bottom-right corner backwards, k in from it.
void shuffle_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    const int passes = static_cast<int>(op.level / 2);
    for (int k = 0; k < passes; ++k) {
        for (int y = k; y + 1 < h; y += 2)
            for (int x = k; x + 1 < w; x += 2) shuffle_cell(px, w, x, y);
        for (int y = h - 2 - k; y >= 0; y -= 2)
            for (int x = w - 2 - k; x >= 0; x -= 2) shuffle_cell(px, w, x, y);
    }
}

// Twirl by level / 10 degrees at the centre, falling off linearly with the whole
// distance r to 0 at R = (hypot(w, h) + 1) / 2 + 1; cosine and sine in 1/256, and the
// sample clamped to the rectangle.
void twirl_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    const Pixels from(px, px + count_of(w, h) * 4);
    const double turn = static_cast<double>(limit_position(op.level)) / 10.0;
    const auto reach = static_cast<std::int64_t>((std::hypot(w, h) + 1.0) / 2.0) + 1;
    const int cx = w / 2, cy = h / 2;
    // Per whole distance: cosine and sine of its angle.
    std::vector<std::int64_t> cosines(static_cast<std::size_t>(reach) + 1), sines(cosines.size());
    for (std::int64_t r = 0; r <= reach; ++r) {
        const double radians = turn * (1.0 - static_cast<double>(r) / static_cast<double>(reach)) * 3.1415926535 / 180.0;
        cosines[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(std::cos(radians) * 256.0);
        sines[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(std::sin(radians) * 256.0);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::int64_t dx = x - cx, dy = y - cy;
            const auto r = std::min(reach, static_cast<std::int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
            const std::int64_t c = cosines[static_cast<std::size_t>(r)], s = sines[static_cast<std::size_t>(r)];
            const std::int64_t sx = std::clamp<std::int64_t>(cx + ((-dy * s + dx * c) >> 8), 0, w - 1);
            const std::int64_t sy = std::clamp<std::int64_t>(cy + ((dx * s + dy * c) >> 8), 0, h - 1);
            std::memcpy(px + (count_of(w, y) + static_cast<std::size_t>(x)) * 4,
                        from.data() + (count_of(w, static_cast<int>(sy)) + static_cast<std::size_t>(sx)) * 4, 4);
        }
}

// ---- blurs ---------------------------------------------------------------------------------
enum class Window { Weighted, ClampedBox, CutBox };

// One pass along lines of `len` samples (`step` pixels apart; consecutive lines
// `line_step` pixels apart) on the channels first..last.
void blur_pass(std::uint8_t* px, int len, int lines, std::size_t step, std::size_t line_step, Window kind, int f,
               int first, int last) {
    std::vector<int> k(static_cast<std::size_t>(2 * f + 1), 1);
    std::vector<int> tails;  // kernel indexes outside the plateau with a weight
    const int q = 2 * f / 8;
    std::int64_t total = 2 * f + 1;
    if (kind == Window::Weighted) {
        halving_kernel(f, k.data());
        total = 0;
        for (int j = 0; j <= 2 * f; ++j) {
            total += k[static_cast<std::size_t>(j)];
            if ((j < f - q || j > f + q) && k[static_cast<std::size_t>(j)] != 0) tails.push_back(j);
        }
    }
    std::vector<std::int64_t> prefix(static_cast<std::size_t>(len + 2 * f + 1));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    for (int l = 0; l < lines; ++l) {
        std::uint8_t* base = px + static_cast<std::size_t>(l) * line_step * 4;
        auto at = [&](int i) -> std::uint8_t& { return base[static_cast<std::size_t>(i) * step * 4]; };
        for (int c = first; c <= last; ++c) {
            auto sample = [&](int i) { return std::int64_t{(&at(std::clamp(i, 0, len - 1)))[c]}; };
            if (kind == Window::CutBox) {
                // Sums of the samples themselves; the window is cut at the ends.
                prefix[0] = 0;
                for (int i = 0; i < len; ++i) prefix[static_cast<std::size_t>(i) + 1] = prefix[static_cast<std::size_t>(i)] + sample(i);
                for (int i = 0; i < len; ++i) {
                    const int lo = std::max(0, i - f), hi = std::min(len - 1, i + f);
                    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                        (prefix[static_cast<std::size_t>(hi) + 1] - prefix[static_cast<std::size_t>(lo)]) / (hi - lo + 1));
                }
            } else {
                // Sums over the line extended by f edge samples on each side: extended
                // index t holds sample t - f, and kernel index j of output i is t = i + j.
                prefix[0] = 0;
                for (int t = 0; t < len + 2 * f; ++t)
                    prefix[static_cast<std::size_t>(t) + 1] = prefix[static_cast<std::size_t>(t)] + sample(t - f);
                for (int i = 0; i < len; ++i) {
                    std::int64_t sum;
                    if (kind == Window::ClampedBox) {
                        sum = prefix[static_cast<std::size_t>(i + 2 * f + 1)] - prefix[static_cast<std::size_t>(i)];
                    } else {
                        sum = 512 * (prefix[static_cast<std::size_t>(i + f + q + 1)] - prefix[static_cast<std::size_t>(i + f - q)]);
                        for (int j : tails) sum += k[static_cast<std::size_t>(j)] * sample(i + j - f);
                    }
                    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum / total);
                }
            }
            for (int i = 0; i < len; ++i) (&at(i))[c] = out[static_cast<std::size_t>(i)];
        }
    }
}

void blur_h(std::uint8_t* px, int w, int h, Window kind, int f, int first, int last) {
    blur_pass(px, w, h, 1, static_cast<std::size_t>(w), kind, f, first, last);
}
void blur_v(std::uint8_t* px, int w, int h, Window kind, int f, int first, int last) {
    blur_pass(px, h, w, static_cast<std::size_t>(w), 1, kind, f, first, last);
}
int radius_of(const ImageOp& op) { return op.level <= 0 ? 1 : static_cast<int>(op.level); }
void clear_colours(std::uint8_t* px, int w, int h) {
    for (std::size_t i = 0, n = count_of(w, h); i < n; ++i) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0;
}

void weighted_blur_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha) {
    const Window kind = has_alpha ? Window::Weighted : Window::ClampedBox;
    const int last = has_alpha ? 3 : 2;
    blur_h(px, w, h, kind, radius_of(op), 0, last);
    blur_v(px, w, h, kind, radius_of(op), 0, last);
}
void box_blur_h_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha) {
    blur_h(px, w, h, Window::CutBox, radius_of(op), 0, has_alpha ? 3 : 2);
}
void box_blur_v_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha) {
    blur_v(px, w, h, Window::CutBox, radius_of(op), 0, has_alpha ? 3 : 2);
}
void box_blur_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha) {
    box_blur_h_fn(px, w, h, op, has_alpha);
    box_blur_v_fn(px, w, h, op, has_alpha);
}
// A soft shadow of the shape: the alpha blurred, the colours black.
void weighted_alpha_blur_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool) {
    blur_h(px, w, h, Window::Weighted, radius_of(op), 3, 3);
    blur_v(px, w, h, Window::Weighted, radius_of(op), 3, 3);
    clear_colours(px, w, h);
}
void box_alpha_blur_fn(std::uint8_t* px, int w, int h, const ImageOp& op, bool has_alpha) {
    if (!has_alpha) {
        box_blur_fn(px, w, h, op, false);
        return;
    }
    blur_h(px, w, h, Window::CutBox, radius_of(op), 3, 3);
    blur_v(px, w, h, Window::CutBox, radius_of(op), 3, 3);
    clear_colours(px, w, h);
}

// ---- waves -------------------------------------------------------------------------------------
// Row y samples column x + trunc(a sin((y + p) degrees)) (across), column x samples row
// y + trunc(a cos((x + p) degrees)) (down), with amplitude a = level, phase p = second,
// and x, y in image coordinates. A column left of the image takes column 0, one right
// of the rectangle its column right - 1; a row stays within the rectangle's rows.
int wave(const ImageOp& op, bool across, bool down) {
    const Layer* src = readable_source(op);
    Area a;
    if (src == nullptr || !area_of(op, *src, a)) return 0;
    const PixelBuffer& b = src->ownPixels;
    const auto amplitude = static_cast<double>(limit_position(op.level));
    const std::int64_t phase = limit_position(op.second) % 360;
    auto shift = [amplitude, phase](std::int64_t at, bool sine) {
        const double radians = static_cast<double>((at + phase) % 360) * 3.1415926535 / 180.0;
        return static_cast<std::int64_t>(amplitude * (sine ? std::sin(radians) : std::cos(radians)));
    };
    std::vector<std::int64_t> columnShift(static_cast<std::size_t>(a.h), 0), rowShift(static_cast<std::size_t>(a.w), 0);
    for (int y = 0; y < a.h && across; ++y) columnShift[static_cast<std::size_t>(y)] = shift(a.top + y, true);
    for (int x = 0; x < a.w && down; ++x) rowShift[static_cast<std::size_t>(x)] = shift(a.left + x, false);
    const std::int64_t right = a.left + a.w - 1, bottom = a.top + a.h - 1;
    Pixels px(count_of(a.w, a.h) * 4);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            std::int64_t sx = a.left + x + columnShift[static_cast<std::size_t>(y)];
            if (sx < 0) sx = 0;
            else if (sx > right) sx = right - 1;
            sx = std::clamp<std::int64_t>(sx, 0, b.width() - 1);  // a one-column rectangle at column 0
            const std::int64_t sy = std::clamp<std::int64_t>(a.top + y + rowShift[static_cast<std::size_t>(x)], a.top, bottom);
            std::memcpy(px.data() + (count_of(a.w, y) + static_cast<std::size_t>(x)) * 4,
                        b.row(static_cast<int>(sy)) + static_cast<std::size_t>(sx) * 4, 4);
        }
    return install(op, px, a.w, a.h, src->hasAlpha != 0);
}
int wave_horizontal(ImageOp& op) { return wave(op, true, false); }
int wave_vertical(ImageOp& op) { return wave(op, false, true); }
int wave_both(ImageOp& op) { return wave(op, true, true); }

// ---- operations on the whole image, changing only the rectangle ------------------------------
// Edits the rectangle of `image` and returns the layer's new hasAlpha.
using InPlaceFn = bool (*)(PixelBuffer& image, const Area& a, const ImageOp& op, bool has_alpha);

// With a destination dst1 receives a full copy of the source first; without, the
// source is changed in place.
int in_place(const ImageOp& op, InPlaceFn fn) {
    const Layer* src = readable_source(op);
    Area a;
    if (src == nullptr || !area_of(op, *src, a)) return 0;
    NamedNode* to = op.source;
    bool has_alpha = src->hasAlpha != 0;
    if (op.destCount > 0) {
        to = op.dest[0];
        if (to != op.source && !set_layer_image(to, src->ownPixels.data(), src->ownPixels.width(),
                                                src->ownPixels.height(), has_alpha))
            return -1;
    }
    change_layer(to, [&](Layer& d) {
        if (!d.ownPixels || d.ownPixels.width() < a.left + a.w || d.ownPixels.height() < a.top + a.h) return;
        d.hasAlpha = fn(d.ownPixels, a, op, d.hasAlpha != 0) ? 1 : 0;
    });
    return 0;
}

template <class PixelEdit>
void each_pixel(PixelBuffer& b, const Area& a, PixelEdit edit) {
    for (int y = a.top; y < a.top + a.h; ++y) {
        std::uint8_t* row = b.row(y) + static_cast<std::size_t>(a.left) * 4;
        for (int x = 0; x < a.w; ++x) edit(row + static_cast<std::size_t>(x) * 4);
    }
}

bool threshold_fn(PixelBuffer& b, const Area& a, const ImageOp& op, bool has_alpha) {
    const std::int64_t limit = 3 * op.level;
    each_pixel(b, a, [limit](std::uint8_t* p) {
        const auto v = static_cast<std::uint8_t>(std::int64_t{p[0]} + p[1] + p[2] >= limit ? 255 : 0);
        p[0] = p[1] = p[2] = v;
    });
    return has_alpha;
}

std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }
void put_word(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

bool fill_colour_fn(PixelBuffer& b, const Area& a, const ImageOp& op, bool has_alpha) {
    const std::uint32_t v = (low32(op.level) & 0xFFFFFFu) | 0xFF000000u;
    each_pixel(b, a, [v](std::uint8_t* p) { put_word(p, v); });
    // A destination is marked as having alpha for a colour above 1.
    return has_alpha || (op.destCount > 0 && op.level > 1);
}

bool set_alpha_fn(PixelBuffer& b, const Area& a, const ImageOp& op, bool) {
    const std::uint8_t alpha = static_cast<std::uint8_t>(low32(op.level) & 0xFFu);
    each_pixel(b, a, [alpha](std::uint8_t* p) { p[3] = alpha; });
    return alpha != 255 || !covers_image(a, b);
}

bool fill_value_fn(PixelBuffer& b, const Area& a, const ImageOp& op, bool) {
    const std::uint32_t v = low32(op.level);
    each_pixel(b, a, [v](std::uint8_t* p) { put_word(p, v); });
    return v <= 0xFEFFFFFFu || !covers_image(a, b);
}

// Alpha ramp between the columns p = level and q = second of the rectangle's rows.
bool alpha_ramp_fn(PixelBuffer& b, const Area& a, const ImageOp& op, bool) {
    const std::int64_t w = b.width();
    const std::int64_t p = std::clamp<std::int64_t>(op.level, 0, w), q = std::clamp<std::int64_t>(op.second, 0, w);
    auto factor = [p, q](std::int64_t x) -> std::int64_t {  // 0..255, applied as alpha * f / 255
        if (p < q) return x < p ? 255 : (x <= q ? 255 - (x - p) * 255 / (q - p) : 0);
        if (p > q) return x < q ? 0 : (x <= p ? (x - q) * 255 / (p - q) : 255);
        return x > p ? 0 : 255;
    };
    for (int y = a.top; y < a.top + a.h; ++y) {
        std::uint8_t* row = b.row(y);
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t& alpha = row[x * 4 + 3];
            alpha = static_cast<std::uint8_t>(alpha * factor(x) / 255);
        }
    }
    return true;
}

// ---- trim and pad ---------------------------------------------------------------------------
// The box of the pixels whose alpha is above `second`; bits 8, 4, 2, 1 of the level
// take its top, bottom, left and right edges (the image's edge otherwise). With no
// such pixel the whole image is kept.
int trim(ImageOp& op) {
    const Layer* src = readable_source(op);
    if (src == nullptr) return 0;
    const PixelBuffer& b = src->ownPixels;
    const int w = b.width(), h = b.height();
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = b.row(y);
        for (int x = 0; x < w; ++x) {
            if (std::int64_t{row[x * 4 + 3]} <= op.second) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    Area a{0, 0, w, h};
    if (right >= 0) {
        a.left = (op.level & 2) ? left : 0;
        a.top = (op.level & 8) ? top : 0;
        a.w = ((op.level & 1) ? right : w - 1) - a.left + 1;
        a.h = ((op.level & 4) ? bottom : h - 1) - a.top + 1;
    }
    if (a.w <= 0 || a.h <= 0) return 0;
    return install(op, copy_area(b, a), a.w, a.h, src->hasAlpha != 0);
}

// Pad or crop by the margins left, right, top, bottom: the new pixels are 0x00808080.
int pad(ImageOp& op) {
    const Layer* src = readable_source(op);
    if (src == nullptr) return 0;
    const PixelBuffer& b = src->ownPixels;
    const std::int64_t l = limit_position(op.left), r = limit_position(op.right);
    const std::int64_t t = limit_position(op.top), bm = limit_position(op.bottom);
    const std::int64_t nw = b.width() + l + r, nh = b.height() + t + bm;
    if (nw <= 0 || nh <= 0) {
        showMessage("", sj("リサイズ後のサイズが不正です。"));
        request_quit();
        return -1;
    }
    // Sizes beyond what a buffer can hold are refused by the allocation (100010, 104030).
    const int w = static_cast<int>(std::min<std::int64_t>(nw, INT_MAX));
    const int h = static_cast<int>(std::min<std::int64_t>(nh, INT_MAX));
    NamedNode* to = op.destCount > 0 ? op.dest[0] : op.source;
    PixelBuffer image;
    if (!allocate_pixels(image, to->name, w, h)) return -1;
    for (std::size_t i = 0, n = count_of(w, h); i < n; ++i) put_word(image.data() + 4 * i, 0x00808080u);
    // The source rows and columns that land inside the new image.
    const std::int64_t x0 = std::max<std::int64_t>(0, -l), x1 = std::min<std::int64_t>(b.width(), w - l);
    const std::int64_t y0 = std::max<std::int64_t>(0, -t), y1 = std::min<std::int64_t>(b.height(), h - t);
    for (std::int64_t y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(image.row(static_cast<int>(y + t)) + (x0 + l) * 4, b.row(static_cast<int>(y)) + x0 * 4,
                    static_cast<std::size_t>(x1 - x0) * 4);
    const bool grows = l > 0 || r > 0 || t > 0 || bm > 0;
    return set_layer_image(to, image.data(), w, h, grows || src->hasAlpha != 0) ? 0 : -1;
}

// ---- exchange --------------------------------------------------------------------------------
// The source and dst1 trade places: each is found under the other's path and drawn
// at the other's place among its siblings, whatever sets they are in. The nodes
// keep their names and places and trade their layer records; the properties the
// mode exchanges are then traded back, so they stay with the place.
int exchange(ImageOp& op, bool all) {
    NamedNode* a = op.source;
    NamedNode* b = op.dest[0];
    // A set's record belongs to its children's node; sets are not exchanged.
    if (a == nullptr || b == nullptr || a == b || is_set(a) || is_set(b)) return 0;
    if (layer_of(a) == nullptr || layer_of(b) == nullptr) return 0;
    mark_node_dirty(a);
    mark_node_dirty(b);
    std::swap(a->payload, b->payload);
    std::swap(a->freePayload, b->freePayload);
    Layer& la = *layer_of(a);
    Layer& lb = *layer_of(b);
    std::swap(la.x, lb.x);
    std::swap(la.y, lb.y);
    std::swap(la.xFine, lb.xFine);
    std::swap(la.yFine, lb.yFine);
    if (all) {
        std::swap(la.visible, lb.visible);
        std::swap(la.alpha, lb.alpha);
        std::swap(la.maskProgress, lb.maskProgress);
        std::swap(la.maskSoftness, lb.maskSoftness);
        std::swap(la.blendMode, lb.blendMode);
    }
    mark_node_dirty(a);
    mark_node_dirty(b);
    return 0;
}

// ---- registration ----------------------------------------------------------------------------
template <AreaFn Fn>
int area_operation(ImageOp& op) {
    return on_area(op, Fn);
}
template <InPlaceFn Fn>
int in_place_operation(ImageOp& op) {
    return in_place(op, Fn);
}
int exchange_places(ImageOp& op) { return exchange(op, false); }
int exchange_all(ImageOp& op) { return exchange(op, true); }


}  // namespace

void halving_kernel(int f, int* weights) {
    if (f <= 0) f = 1;
    const int q = 2 * f / 8;
    for (int j = 0; j <= 2 * f; ++j) {
        const int steps = std::max(0, std::abs(j - f) - q);
        weights[j] = steps >= 10 ? 0 : 512 >> steps;
    }
}

int op_saturation(ImageOp& op) { return area_operation<saturation_fn>(op); }
int op_tone(ImageOp& op) { return area_operation<tone_fn>(op); }
int op_sepia(ImageOp& op) { return area_operation<sepia_fn>(op); }
int op_brightness(ImageOp& op) { return area_operation<brightness_fn>(op); }
int op_threshold(ImageOp& op) { return in_place_operation<threshold_fn>(op); }
int op_flip_vertical(ImageOp& op) { return area_operation<flip_vertical_fn>(op); }
int op_flip_horizontal(ImageOp& op) { return area_operation<flip_horizontal_fn>(op); }
int op_mosaic(ImageOp& op) { return area_operation<mosaic_fn>(op); }
int op_blur(ImageOp& op) { return area_operation<weighted_blur_fn>(op); }
int op_blur_horizontal(ImageOp& op) { return area_operation<box_blur_h_fn>(op); }
int op_blur_vertical(ImageOp& op) { return area_operation<box_blur_v_fn>(op); }
int op_box_blur(ImageOp& op) { return area_operation<box_blur_fn>(op); }
int op_alpha_blur(ImageOp& op) { return area_operation<weighted_alpha_blur_fn>(op); }
int op_alpha_box_blur(ImageOp& op) { return area_operation<box_alpha_blur_fn>(op); }
int op_shuffle(ImageOp& op) { return area_operation<shuffle_fn>(op); }
int op_wave_horizontal(ImageOp& op) { return wave_horizontal(op); }
int op_wave_vertical(ImageOp& op) { return wave_vertical(op); }
int op_wave(ImageOp& op) { return wave_both(op); }
int op_twirl(ImageOp& op) { return area_operation<twirl_fn>(op); }
int op_invert(ImageOp& op) { return area_operation<invert_fn>(op); }
int op_fill_colour(ImageOp& op) { return in_place_operation<fill_colour_fn>(op); }
int op_set_alpha(ImageOp& op) { return in_place_operation<set_alpha_fn>(op); }
int op_fill_value(ImageOp& op) { return in_place_operation<fill_value_fn>(op); }
int op_alpha_ramp(ImageOp& op) { return in_place_operation<alpha_ramp_fn>(op); }
int op_trim(ImageOp& op) { return trim(op); }
int op_pad(ImageOp& op) { return pad(op); }
int op_copy_with_properties(ImageOp& op) { return copy_rectangle<true>(op); }
int op_copy(ImageOp& op) { return copy_rectangle<false>(op); }
int op_exchange(ImageOp& op) { return exchange_places(op); }
int op_exchange_all(ImageOp& op) { return exchange_all(op); }

}  // namespace kv::layer

// The layer tree and composition. The golden test compares the engine's picture
// with a slow per-pixel model written here from the blend formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graphics/layer/compose.h"
#include "graphics/layer/layer_tree.h"
#include "graphics/pixel/workers.h"
#include "platform/platform.h"
#include "core/engine_state.h"
#include "core/errors.h"

namespace kv::layer {
namespace {

// ---- images -----------------------------------------------------------------------------
struct Img {
    int w = 0, h = 0;
    // Pixels are stored row by row, w per row and 4 bytes each; solid() writes the lowest byte of
    // a 32-bit value into byte 0.
    std::vector<std::uint8_t> px;
    Img() = default;
    Img(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height * 4, 0) {}
    // Does no bounds check. The index is computed in size_t so that large images do not overflow
    // int; for example, w = 64 and (3, 2) gives (2 * 64 + 3) * 4 = 524.
    std::uint8_t* at(int x, int y) { return px.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
    const std::uint8_t* at(int x, int y) const { return px.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
};

// Every byte is uniform in 0..255, and the fixed-seed generator makes the image repeatable. With
// varied_alpha, each alpha byte draws pick 0..3: 0 makes it transparent, 1 makes it opaque, and 2
// or 3 keep the random value.
Img random_img(std::mt19937& rng, int w, int h, bool varied_alpha) {
    Img img(w, h);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
    for (std::size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<std::uint8_t>(byte(rng));
    if (varied_alpha)  // fully transparent, fully opaque and in between
        for (std::size_t i = 3; i < img.px.size(); i += 4) {
            const int k = pick(rng);
            if (k == 0) img.px[i] = 0;
            if (k == 1) img.px[i] = 255;
        }
    return img;
}

// Byte c of bgra goes to channel c of every pixel. For example, 0xFF0000AA gives channel 0 = 0xAA,
// channels 1 and 2 = 0, and alpha = 0xFF.
Img solid(int w, int h, std::uint32_t bgra) {
    Img img(w, h);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) img.px[4 * i + c] = static_cast<std::uint8_t>(bgra >> (8 * c));
    return img;
}

// Copies width * height * 4 bytes from the window's picture. When the window has no pixels, as
// after the root set shrinks to 0 x 0, the result stays zero-filled.
Img picture(int window = 0) {
    const WindowPicture p = window_picture(window);
    Img img(p.width, p.height);
    if (p.pixels != nullptr) std::memcpy(img.px.data(), p.pixels, img.px.size());
    return img;
}

::testing::AssertionResult SameImage(const Img& got, const Img& want) {
    // The size is checked first so that the per-byte loop never reads past the smaller image.
    // After that, only the first differing byte in row-major order is reported.
    if (got.w != want.w || got.h != want.h)
        return ::testing::AssertionFailure() << "size " << got.w << "x" << got.h << ", want " << want.w << "x" << want.h;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x)
            for (int c = 0; c < 4; ++c)
                if (got.at(x, y)[c] != want.at(x, y)[c])
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") byte " << c << ": "
                                                         << int(got.at(x, y)[c]) << ", want " << int(want.at(x, y)[c]);
    return ::testing::AssertionSuccess();
}

// ---- the model ------------------------------------------------------------------------------
int clamp255(int v) { return std::clamp(v, 0, 255); }

// f(d, s) of each blend mode.
int blend_f(int mode, int d, int s) {
    // d is the destination channel and s the source channel, both 0..255; every division truncates
    // toward zero. Modes 11, 12, 15 and 16 guard or offset their divisors, so no input divides by
    // zero.
    switch (mode) {
        case 0: return s;
        case 1: return std::min(255, d + s);
        case 2: return std::max(0, s - d);
        case 3: return d * s / 255;
        // When d is 0, any nonzero s gives 255 and s = 0 gives 0.
        case 4: return d == 0 ? std::min(255, s * 255) : std::min(255, s * 255 / d);
        case 5: return s + d - s * d / 255;
        case 6: return std::max(d, s);
        case 7: return std::min(d, s);
        case 8: return std::abs(s - d);
        case 9: return s + d - 2 * (s * d / 255);
        // The & 0xFF keeps only the low byte for d > 128. For example, d = 200 and s = 100 give
        // 399 + 11200 / 255 = 399 + 43 = 442, and 442 & 0xFF = 186.
        case 10: return d < 128 ? 2 * s * d / 255 : d == 128 ? s : (2 * d - 1 + s * (512 - 2 * d) / 255) & 0xFF;
        // s is at most 255, so the divisor is at least 1. s = 255 gives d * 256, which the min
        // clamps to 255 for any d of 1 or more.
        case 11: return std::min(255, d * 256 / (256 - s));
        case 12: return std::max(0, 255 - 256 * (255 - d) / (s + 1));
        case 13: return clamp255(s + d - 255);
        case 14: return s < 128 ? 2 * s * d / 255 : s == 128 ? d : (d * (512 - 2 * s) / 255 + 2 * s - 257) & 0xFF;
        case 15: {
            // d is at most 255, so root is at least 1.
            const double root = std::sqrt(256.0 - d);
            if (s < 128) return clamp255(d + (((s - 128) * static_cast<int>(16384.0 - root)) >> 15));
            if (d <= 32) return clamp255(d + (((s - 128) * static_cast<int>(16384.0 - root * (768 - 8 * d))) >> 15));
            return clamp255(d + (((s - 128) * static_cast<int>(16384.0 - root)) >> 16));
        }
        case 16:
            // The cases s == 0 and s == 255 return early because the divisors 2 * s and 510 - 2 *
            // s would otherwise be zero.
            if (s == 0) return 0;
            if (s < 128) return std::max(0, 255 * (d + 2 * s - 255) / (2 * s));
            if (s == 255) return 255;
            return std::min(255, 255 * d / (510 - 2 * s));
        case 17: return clamp255(d + 2 * s - 256);
        case 18: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
        // Unknown modes draw like mode 0.
        default: return s;
    }
}

// Fills one weight per mask byte m, in 0..256 before scaling by the opacity a. With k == 256 the
// edge is hard: for c = 128, m = 127 gets 0 and m = 128 gets 256, so with a = 200 the weight is
// 200. Otherwise e ramps with m; a negative e gives a weight of at most 0, which blend_pixel
// skips.
void mask_weights(int W[256], int c, int k, int a) {
    for (int m = 0; m < 256; ++m) {
        int w;
        if (k == 256) {
            w = m >= 256 - c ? 256 : 0;
        } else {
            // With k = 0 the m term vanishes and e = c, so c = 128 gives the same weight, 129, for
            // every mask byte.
            const int e = c * (k >> 1) + c + ((m * k) >> 1) - 128 * k;
            w = e < 256 ? e + 1 : 256;
        }
        W[m] = (a * w) >> 8;
    }
}

// Keeps the low 8 bits; it does not clamp.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// One pixel of a layer draw; `last` marks the last pixel of a row of odd length,
// which uses the exact division by 255 where pairs use x (s + 1) >> 8.
void blend_pixel(std::uint8_t* d, const std::uint8_t* s, int mode, bool has_alpha, int a, bool last, const int* W,
                 int m) {
    const int sa = s[3];
    // The masked path changes only channels 0..2, so the destination alpha is kept. Weights of 0
    // or 1, which include every negative weight, leave the pixel untouched.
    if (W != nullptr) {
        const int w = W[m];
        if (w <= 1) return;
        for (int c = 0; c < 3; ++c) {
            const int f = blend_f(mode, d[c], s[c]);
            d[c] = has_alpha ? u8(d[c] + (((f - d[c]) * w * (mode == 0 ? sa : sa + 1)) >> 16))
                             : u8(d[c] + (((f - d[c]) * w) >> 8));
        }
        return;
    }
    // Opaque layer without pixel alpha: all four bytes, alpha included, take f. Modes 3 and 5
    // differ between pairs and the last pixel; for example, d = s = 200 gives 200 * 201 >> 8 = 157
    // in a pair but 40000 / 255 = 156 at the row's end.
    if (!has_alpha && a == 256) {
        for (int c = 0; c < 4; ++c) {
            if (mode == 3)
                d[c] = u8(last ? d[c] * s[c] / 255 : (d[c] * (s[c] + 1)) >> 8);
            else if (mode == 5)
                d[c] = u8(last ? d[c] + s[c] - d[c] * s[c] / 255 : d[c] + s[c] - ((d[c] * (s[c] + 1)) >> 8));
            else
                d[c] = u8(blend_f(mode, d[c], s[c]));
        }
    } else if (!has_alpha) {
        // No pixel alpha, partial opacity a (0..255): mode 0 interpolates toward s, and the other
        // modes move d toward f. The + 255 rounds the subtracted amount up.
        for (int c = 0; c < 4; ++c)
            d[c] = mode == 0 ? u8(d[c] + (((s[c] - d[c]) * a) >> 8))
                             : u8(d[c] - ((a * (d[c] - blend_f(mode, d[c], s[c])) + 255) >> 8));
    } else if (a == 256) {
        // With pixel alpha, mode 0 interpolates all four bytes by sa, so the destination alpha is
        // blended too. The other modes leave byte 3 alone.
        if (mode == 0) {
            for (int c = 0; c < 4; ++c)
                d[c] = u8(last ? (d[c] * (255 - sa) + s[c] * sa) / 255 : (d[c] * (256 - sa) + s[c] * (sa + 1)) >> 8);
        } else {
            for (int c = 0; c < 3; ++c) {
                const int f = blend_f(mode, d[c], s[c]);
                d[c] = u8(last ? d[c] + (f - d[c]) * sa / 255 : d[c] + (((f - d[c]) * (sa + 1)) >> 8));
            }
        }
    } else if (mode == 0) {
        // Opacity and pixel alpha are folded into one weight. For example, a = 150 and sa = 200
        // give e = 30000 >> 8 = 117.
        const int e = (a * sa) >> 8;
        for (int c = 0; c < 4; ++c)
            d[c] = u8(last ? (d[c] * (255 - e) + s[c] * e) / 255 : ((d[c] * (256 - e)) >> 8) + (((e + 1) * s[c]) >> 8));
    } else {
        // The weight here uses sa + 1, where mode 0 above uses sa alone. For example, a = 200 and
        // sa = 255 give 51200 >> 8 = 200.
        const int w = (a * sa + a) >> 8;
        for (int c = 0; c < 3; ++c) d[c] = u8(d[c] + (((blend_f(mode, d[c], s[c]) - d[c]) * w) >> 8));
    }
}

// Channel c takes byte c of tone. A byte above 128 moves v toward 255 by (t - 128) / 128, and a
// byte below 128 moves it toward 0. For example, t = 0xC0 and v = 100 give 100 + (155 * 64 >> 7) =
// 177. Byte 3, the alpha, is never changed.
void model_tone(Img& img, int tone) {
    for (std::size_t i = 0; i < img.px.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const int t = (tone >> (8 * c)) & 0xFF, v = img.px[i + c];
            img.px[i + c] = u8(t > 128 ? v + (((255 - v) * (t - 128)) >> 7) : t < 128 ? v - ((v * (128 - t)) >> 7) : v);
        }
}

// g is the truncated mean of the three colour channels. A value s below 128 pulls the channels
// toward g, and a value above 128 pushes them away by k / 128.
void model_saturation(Img& img, int s) {
    for (std::size_t i = 0; i < img.px.size(); i += 4) {
        std::uint8_t* p = &img.px[i];
        const int g = (p[0] + p[1] + p[2]) / 3;
        int k = s - 128;
        if (s > 128)
            for (int c = 0; c < 3; ++c) {
                // k is lowered so that no channel leaves 0..255, and each check uses the k left by
                // the earlier channels. For example, s = 230 and (200, 100, 30) with g = 110 take
                // k from 102 to 78 at channel 0, then to 48 at channel 2, which then lands exactly
                // on 0.
                if (p[c] > g && p[c] + ((k * (p[c] - g)) >> 7) > 255) k = std::min(k, (255 - p[c]) * 128 / (p[c] - g));
                if (p[c] < g && p[c] + ((k * (p[c] - g)) >> 7) < 0) k = std::min(k, -p[c] * 128 / (p[c] - g));
            }
        for (int c = 0; c < 3; ++c)
            p[c] = u8(s < 128 ? p[c] + (((g - p[c]) * (128 - s)) >> 7) : p[c] + ((k * (p[c] - g)) >> 7));
    }
}

// Mirrors the layer settings that the tests change. The defaults leave pixels as they are: alpha
// 256 means full opacity, progress 256 means no mask, and tone 0x808080 with saturation 128 are
// no-ops.
struct ModelLayer {
    Img img;
    int x = 0, y = 0;  // in the canvas
    int mode = 0;
    bool hasAlpha = false;
    int alpha = 256;
    const Img* mask = nullptr;
    int progress = 256, softness = 0;
    int tone = 0x808080, saturation = 128;
    // Edges are inclusive, so a 16 x 14 set at (44, 2) is Rect{44, 2, 59, 15}.
    Rect clip{0, 0, 1 << 20, 1 << 20};  // canvas pixels the layer may reach
};

// Takes the layer by value, so tone and saturation rewrite only this copy's image, never the
// caller's.
void model_draw(Img& canvas, ModelLayer l) {
    if (l.tone != 0x808080) model_tone(l.img, l.tone);
    if (l.saturation != 128) model_saturation(l.img, l.saturation);
    int W[256];
    // A progress of 256 draws as though there were no mask, even when one is given.
    const bool masked = l.mask != nullptr && l.progress < 256;
    if (masked) mask_weights(W, l.progress, l.softness, l.alpha);
    // The drawn span is the intersection of the canvas, the layer's own rectangle and its clip.
    // When any of these is empty, right < left or bottom < top and nothing is drawn.
    const int left = std::max({0, l.x, static_cast<int>(l.clip.left)});
    const int right = std::min({canvas.w - 1, l.x + l.img.w - 1, static_cast<int>(l.clip.right)});
    const int top = std::max({0, l.y, static_cast<int>(l.clip.top)});
    const int bottom = std::min({canvas.h - 1, l.y + l.img.h - 1, static_cast<int>(l.clip.bottom)});
    // For example, a 21-wide sprite at x = -4 spans 0..16, so n = 17 is odd and x = 16 takes the
    // exact-division path.
    const int n = right - left + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const bool last = n % 2 == 1 && x == right;
            // The mask is read at layer-relative coordinates from byte 0, so it must be at least
            // as large as the layer.
            const int m = masked ? l.mask->at(x - l.x, y - l.y)[0] : 0;
            blend_pixel(canvas.at(x, y), l.img.at(x - l.x, y - l.y), l.mode, l.hasAlpha, l.alpha, last,
                        masked ? W : nullptr, m);
        }
}

// ---- building trees -----------------------------------------------------------------------------
class LayerTest : public ::testing::Test {
protected:
    // Engine state, error table and layer directory are global, so each test starts from an empty
    // tree.
    void SetUp() override {
        reset_engine_state();
        clear_error_table();
        layer_directory().clear();
    }
    void TearDown() override {
        free_layer_tree();
        clear_error_table();
    }
    // A window-0 root set "W0" of w x h.
    void root(int w, int h) { ASSERT_TRUE(create_root_layers(w, h)); }

    // A failed create is recorded as a non-fatal expectation and returns nullptr, so the caller
    // keeps running.
    NamedNode* add(const std::string& name, std::int64_t priority, const Img& img, bool has_alpha, std::int64_t x,
                   std::int64_t y) {
        NamedNode* n = create_layer(name, priority);
        EXPECT_NE(n, nullptr) << name;
        if (n == nullptr) return nullptr;
        EXPECT_TRUE(set_layer_image(n, img.px.data(), img.w, img.h, has_alpha));
        set_position(n, x, y);
        return n;
    }
    static bool compose() { return compose_window(0); }
};

TEST_F(LayerTest, GoldenTreeMatchesThePerPixelModel) {
    // The same model must match with no workers and with three, so the picture must not depend on
    // how rows are split. The workers are stopped at the end of each round.
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        if (workers > 0) {
            ASSERT_TRUE(pixel::workers().start(workers));
        }
        root(64, 48);
        // A fixed seed makes the random images, and so any reported failing pixel, repeatable.
        std::mt19937 rng(9);
        std::vector<ModelLayer> model;
        std::int64_t priority = 1;
        // Priorities increase with each call, so the model list is already in drawing order, and
        // the expected canvas is built by drawing it front to back in that order.
        auto add_model = [&](const std::string& name, const Img& img, bool has_alpha, int x, int y) -> NamedNode* {
            NamedNode* n = add(name, priority++, img, has_alpha, x, y);
            ModelLayer m;
            m.img = img;
            m.x = x;
            m.y = y;
            m.hasAlpha = has_alpha;
            model.push_back(m);
            return n;
        };

        // The background is opaque and covers the whole 64 x 48 canvas, so no expected pixel keeps
        // the zero fill.
        add_model("W0/bg", random_img(rng, 64, 48, false), false, 0, 0);
        // An alpha sprite at partial opacity, cut by the left edge (17 columns drawn).
        NamedNode* spr = add_model("W0/spr", random_img(rng, 21, 13, true), true, -4, 20);
        // Each setting given to the engine is repeated on the model entry that was just pushed.
        change_layer(spr, [](Layer& l) { l.alpha = 150; });
        model.back().alpha = 150;
        // A set with a child that sticks out of it on the left and at the bottom.
        NamedNode* grp = create_layer_set("W0/grp/", 16, 14, priority++);
        ASSERT_NE(grp, nullptr);
        set_position(grp, 44, 2);
        const Img kid = random_img(rng, 9, 12, true);
        // Priority 1 ranks the child only among the set's children. The set itself has no model
        // entry; only its child is drawn, offset by the set's position and clipped to the set's
        // area.
        add("W0/grp/kid", 1, kid, true, -3, 5);
        {
            ModelLayer m;
            m.img = kid;
            // The child spans x 41..49 but is clipped to 44..49, an even 6 columns, so no pixel of
            // it takes the exact-division path.
            m.x = 44 - 3;
            m.y = 2 + 5;
            m.hasAlpha = true;
            m.clip = Rect{44, 2, 44 + 15, 2 + 13};
            model.push_back(m);
        }
        // The rule layer of both wipes is hidden; it is only read.
        const Img rule = random_img(rng, 16, 10, false);
        // The rule layer is not in the model because it is hidden. It is 16 x 10 like both wipes,
        // since a rule layer of another size is reported instead of used.
        NamedNode* rule_node = add("W0/rule", 0, rule, false, 0, 0);
        set_visible(rule_node, false);
        // soft 0 takes the ramped weights, without pixel alpha and at full opacity. soft 256 takes
        // the hard threshold, with pixel alpha, mode 3 and opacity 200.
        for (int soft : {0, 256}) {
            const bool has_alpha = soft == 256;
            NamedNode* w = add_model("W0/wipe" + std::to_string(soft), random_img(rng, 16, 10, has_alpha), has_alpha,
                                     soft == 0 ? 3 : 41, 33);
            change_layer(w, [soft](Layer& l) {
                l.maskName = "W0/rule";
                l.maskProgress = 128;
                l.maskSoftness = static_cast<std::int16_t>(soft);
                l.blendMode = soft == 0 ? 0 : 3;
                l.alpha = soft == 0 ? 256 : 200;
            });
            // The model keeps a pointer to rule, which outlives every model_draw call in this
            // round.
            model.back().mask = &rule;
            model.back().progress = 128;
            model.back().softness = soft;
            model.back().mode = soft == 0 ? 0 : 3;
            model.back().alpha = soft == 0 ? 256 : 200;
        }
        // Every blend mode, without and with pixel alpha, at full and partial opacity.
        for (int mode = 0; mode < 19; ++mode) {
            for (int has_alpha = 0; has_alpha < 2; ++has_alpha) {
                // cell runs 0..37. Opacity cycles through 256, 170 and 90, and cells sit on a
                // 6-pixel grid of 10 columns. For example, cell 13 gets 170 at (19, 8). The cells
                // are 7 wide, so neighbours overlap by one column and each row ends on an
                // odd-length span.
                const int cell = 2 * mode + has_alpha;
                const int alpha = (cell % 3 == 0) ? 256 : (cell % 3 == 1 ? 170 : 90);
                NamedNode* n = add_model("W0/m" + std::to_string(cell), random_img(rng, 7, 5, has_alpha != 0),
                                         has_alpha != 0, (cell % 10) * 6 + 1, 2 + (cell / 10) * 6);
                change_layer(n, [mode, alpha](Layer& l) {
                    l.blendMode = static_cast<std::uint8_t>(mode);
                    l.alpha = static_cast<std::int16_t>(alpha);
                });
                model.back().mode = mode;
                model.back().alpha = alpha;
            }
        }
        // Tone and saturation, towards grey and away from it.
        struct Tint {
            int tone, saturation;
            bool hasAlpha;
            int x, y;
        };
        // The first entry lowers saturation with a mixed tone, the second raises it with neutral
        // tone and pixel alpha, and the third raises it under a strong tone. Each name uses x,
        // which differs between the three.
        for (const Tint& t : {Tint{0xC04A80, 40, false, 22, 30}, Tint{0x808080, 230, true, 30, 38},
                              Tint{0x10F0FF, 200, false, 55, 40}}) {
            NamedNode* n = add_model("W0/tint" + std::to_string(t.x), random_img(rng, 11, 9, t.hasAlpha), t.hasAlpha,
                                     t.x, t.y);
            change_layer(n, [&t](Layer& l) {
                l.tone = t.tone;
                l.saturation = t.saturation;
            });
            model.back().tone = t.tone;
            model.back().saturation = t.saturation;
        }

        ASSERT_TRUE(compose());
        // The expected canvas starts all zero and receives the model layers in list order.
        Img want(64, 48);
        for (const ModelLayer& m : model) model_draw(want, m);
        EXPECT_TRUE(SameImage(picture(), want));
        EXPECT_FALSE(error_state().errorReported) << error_state().errorText;
        // The tree is freed so that the next round can create the same names again.
        free_layer_tree();
        pixel::workers().stop();
    }
}

// Siblings of equal priority are drawn in creation order; relinking puts a node
// above its equals.
TEST_F(LayerTest, EqualPrioritiesDrawInCreationOrder) {
    root(4, 1);
    // Both layers have priority 5 and cover the same pixel; b was created later, so its 0xBB ends
    // up on top.
    add("W0/a", 5, solid(4, 1, 0xFF0000AA), false, 0, 0);
    NamedNode* b = add("W0/b", 5, solid(4, 1, 0xFF0000BB), false, 0, 0);
    ASSERT_TRUE(compose());
    EXPECT_EQ(picture().px[0], 0xBB);
    end_frame_reset();
    // Setting a to its current priority relinks it above its equals, so 0xAA shows. b then has no
    // predecessor, which shows that a was moved after it.
    set_priority(find_layer("W0/a"), 5);
    ASSERT_TRUE(compose());
    EXPECT_EQ(picture().px[0], 0xAA);
    EXPECT_EQ(b->prev, nullptr);
}

// Whether a layer below a cover is drawn shows in its processed copy, which only
// drawing makes.
TEST_F(LayerTest, OnlyAFullyOpaqueCoverHidesWhatIsBelow) {
    // Of these cases, only the first hides the layer below: full opacity, no pixel alpha, mode 0
    // and full coverage. Opacity 255 is not enough to hide it.
    struct Case {
        const char* what;
        int alpha;
        bool hasAlpha;
        int mode;
        int x;
        bool hides;
    };
    const Case cases[] = {
        {"opaque cover", 256, false, 0, 0, true},
        {"alpha 255", 255, false, 0, 0, false},
        {"pixel alpha", 256, true, 0, 0, false},
        {"blend mode", 256, false, 6, 0, false},
        {"not covering", 256, false, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root(8, 8);
        NamedNode* below = add("W0/below", 1, solid(8, 8, 0xFF203040), false, 0, 0);
        // The tone makes drawing the layer create processedPixels, so whether that copy exists
        // shows whether the layer was drawn.
        change_layer(below, [](Layer& l) { l.tone = 0x404040; });
        NamedNode* cover = add("W0/cover", 2, solid(8, 8, 0xFF102030), c.hasAlpha, c.x, 0);
        change_layer(cover, [&c](Layer& l) {
            l.alpha = static_cast<std::int16_t>(c.alpha);
            l.blendMode = static_cast<std::uint8_t>(c.mode);
        });
        ASSERT_TRUE(compose());
        EXPECT_EQ(static_cast<bool>(layer_of(below)->processedPixels), !c.hides);
        free_layer_tree();
    }
}

TEST_F(LayerTest, MaskProgressZeroHidesAndFullDrawsWithoutTheMask) {
    // This entry makes any size report readable. No report is expected here, because progress 0
    // and progress 256 never read the rule.
    set_error_table_entry(0, 100310, "rule %s %dx%d %s %dx%d");
    for (int progress : {0, 256}) {
        SCOPED_TRACE(progress);
        reset_engine_state();
        root(4, 4);
        add("W0/bg", 1, solid(4, 4, 0xFF000000), false, 0, 0);
        add("W0/rule", 0, solid(2, 2, 0xFFFFFFFF), false, 0, 0);  // of another size: never used here
        NamedNode* l = add("W0/l", 2, solid(4, 4, 0xFF336699), false, 0, 0);
        change_layer(l, [progress](Layer& x) {
            x.maskName = "W0/rule";
            x.maskProgress = static_cast<std::int16_t>(progress);
        });
        ASSERT_TRUE(compose());
        // Progress 0 leaves the black background, with byte 0 = 0x00. Progress 256 draws the layer
        // in full, showing byte 0 of 0xFF336699, which is 0x99.
        EXPECT_EQ(picture().px[0], progress == 0 ? 0x00 : 0x99);
        EXPECT_FALSE(error_state().errorReported) << error_state().errorText;
        free_layer_tree();
    }
}

TEST_F(LayerTest, SubtractTakesTheDestinationFromTheSource) {
    struct Case {
        std::uint32_t below, above, want;
    };
    // Mode 2 gives max(0, s - d): white over black stays white, and black over white gives 0.
    for (const Case& c : {Case{0xFF000000, 0xFFFFFFFF, 0xFFFFFF}, Case{0xFFFFFFFF, 0xFF000000, 0x000000}}) {
        root(2, 1);
        add("W0/below", 1, solid(2, 1, c.below), false, 0, 0);
        NamedNode* a = add("W0/above", 2, solid(2, 1, c.above), false, 0, 0);
        change_layer(a, [](Layer& l) { l.blendMode = 2; });
        ASSERT_TRUE(compose());
        // Reads the second pixel as a 32-bit word and keeps only its three colour bytes.
        EXPECT_EQ(window_picture(0).pixels[1] & 0xFFFFFF, c.want);
        free_layer_tree();
    }
}

TEST_F(LayerTest, WidthLimitAndFailedAllocationsAreReported) {
    root(4, 4);
    NamedNode* l = add("W0/l", 1, solid(2, 2, 0xFF112233), false, 0, 0);
    // A width of 8192 is accepted and becomes the image that the failing calls below must leave in
    // place.
    EXPECT_TRUE(set_layer_image(l, nullptr, 8192, 1, false));
    EXPECT_FALSE(error_state().errorReported);
    struct Case {
        int w, h;
        const char* text;
    };
    // Width 8193 fails even at height 0 and gives the first message. 8192 x 2^30 fails with the
    // second message, which formats the layer's short name "l" into %s.
    for (const Case& c : {Case{8193, 1, "メモリ不足です。"}, Case{8193, 0, "メモリ不足です。"},
                          Case{8192, 1 << 30, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"}}) {
        SCOPED_TRACE(c.w);
        reset_engine_state();
        EXPECT_FALSE(set_layer_image(l, nullptr, c.w, c.h, false));
        EXPECT_TRUE(error_state().errorReported);
        EXPECT_EQ(error_state().errorText, format_message(sj(c.text), {"l"}));
        EXPECT_EQ(layer_of(l)->width, 8192);  // the old image stays
        reset_engine_state();
        // A set of the same size fails the same way and leaves no node behind under its name.
        EXPECT_EQ(create_layer_set("W0/s/", c.w, c.h, 1), nullptr);
        EXPECT_TRUE(error_state().errorReported);
        EXPECT_EQ(find_layer("W0/s/"), nullptr);
    }
}

TEST_F(LayerTest, RuleLayerOfAnotherSizeIsReportedAndTheLayerSkipped) {
    // The entry's pattern gives the reported layer name and size, then the rule's name and size.
    set_error_table_entry(0, 100310, "rule %s %dx%d %s %dx%d");
    root(4, 4);
    add("W0/bg", 1, solid(4, 4, 0xFF000000), false, 0, 0);
    // The 3 x 2 rule does not match the 4 x 4 layer, so the layer is skipped and the black
    // background stays at 0x00.
    add("W0/rule", 0, solid(3, 2, 0xFFFFFFFF), false, 0, 0);
    NamedNode* l = add("W0/l", 2, solid(4, 4, 0xFF336699), false, 0, 0);
    change_layer(l, [](Layer& x) {
        x.maskName = "W0/rule";
        x.maskProgress = 100;
    });
    ASSERT_TRUE(compose());
    EXPECT_EQ(error_state().errorText, "rule l 4x4 W0/rule 3x2");
    EXPECT_EQ(picture().px[0], 0x00);
}

TEST_F(LayerTest, ZeroSizedSets) {
    root(8, 8);
    add("W0/bg", 1, solid(8, 8, 0xFF000000), false, 0, 0);
    // A 0 x 0 set is a container: its children are drawn at its offset.
    NamedNode* box = create_layer_set("W0/box/", 0, 0, 2);
    ASSERT_NE(box, nullptr);
    set_position(box, 3, 2);
    add("W0/box/c", 1, solid(2, 2, 0xFF0000FF), false, 1, 1);
    ASSERT_TRUE(compose());
    const Img p = picture();
    EXPECT_EQ(p.at(4, 3)[0], 0xFF);
    EXPECT_EQ(p.at(3, 3)[0], 0x00);
    // It cannot be shown; a shown set shrunk to nothing composes and hands over nothing.
    EXPECT_FALSE(show_layer_set(1, box));
    EXPECT_EQ(engine().quitRequested, 1);
    EXPECT_EQ(shown_layer_set(1), nullptr);
    reset_engine_state();
    // Shrinking the shown root set to 0 x 0 still composes without error, but the window gets no
    // pixel buffer.
    ASSERT_TRUE(resize_layer_set(find_layer("W0/"), 0, 0));
    EXPECT_TRUE(compose());
    EXPECT_EQ(window_picture(0).pixels, nullptr);
    EXPECT_FALSE(error_state().errorReported);
}

// Positions a script may set: negative, huge, and across every edge.
TEST_F(LayerTest, CompositionStaysInsideEveryBuffer) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The values include both int64 extremes, positions just across the 10 x 6 canvas edges and
    // the sprite's width, and far-off values.
    const std::int64_t positions[] = {kMin, -(std::int64_t{1} << 40) - 7, -7, -6, -1, 0, 5, 9, 10, 1 << 30, kMax};
    std::mt19937 rng(3);
    const Img sprite = random_img(rng, 7, 5, false);
    for (std::int64_t x : positions)
        for (std::int64_t y : positions) {
            root(10, 6);
            NamedNode* s = add("W0/s", 1, sprite, false, x, y);
            // The same sprite again inside a set that itself reaches over the edges.
            NamedNode* set = create_layer_set("W0/set/", 12, 3, 2);
            // The set's position swaps x and y. Its child at (x, -2) therefore lands at (y + x, x
            // - 2) in the canvas and is clipped to the set's 12 x 3 area.
            set_position(set, y, x);
            add("W0/set/s", 1, sprite, false, x, -2);
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(compose());
            Img want(10, 6);
            ModelLayer m;
            m.img = sprite;
            // Clamping to ±100 keeps the model in int range. Any position beyond that leaves both
            // the 7 x 5 sprite and the 12 x 3 set off the 10 x 6 canvas, so the expected picture
            // does not change.
            const auto near = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -100, 100)); };
            m.x = near(x);
            m.y = near(y);
            model_draw(want, m);
            m.x = near(y) + near(x);
            m.y = near(x) - 2;
            // The set's clip in inclusive edges: 12 columns from near(y) and 3 rows from near(x).
            m.clip = Rect{near(y), near(x), near(y) + 11, near(x) + 2};
            model_draw(want, m);
            EXPECT_TRUE(SameImage(picture(), want)) << "x " << x << ", y " << y;
            free_layer_tree();
        }
}

TEST_F(LayerTest, DirtyMarkingMergesClipsAndResets) {
    root(100, 50);
    NamedNode* set = create_layer_set("W0/set/", 40, 30, 1);
    set_position(set, 10, 5);
    NamedNode* a = add("W0/set/a", 1, solid(8, 4, 0xFF000000), false, 0, 0);
    end_frame_reset();
    Layer& top = *layer_of(find_layer("W0/"));
    Layer& mid = *layer_of(set);

    // The old area 0..7 x 0..3 and the new one, 35..42 x -2..1, are clipped to the 40 x 30 set and
    // merged into {0, 0, 39, 3}. The root gets the same area shifted by the set's (10, 5).
    set_position(a, 35, -2);  // the old area and the new one, clipped to the set
    EXPECT_EQ(mid.dirtyRect, (Rect{0, 0, 39, 3}));
    EXPECT_EQ(top.dirtyRect, (Rect{10, 5, 49, 8}));
    EXPECT_EQ(mid.dirtyMergeCount, 1);
    EXPECT_TRUE(top.changed);

    // The reset clears the dirty and changed flags and the update area, and carries the merge
    // count over into prevMergeCount.
    end_frame_reset();
    EXPECT_FALSE(top.dirty || top.changed || mid.dirty);
    EXPECT_EQ(mid.prevMergeCount, 1);
    EXPECT_TRUE(top.updateRect.empty());

    // Wholly outside the set: discarded, nothing above is touched.
    Rect outside{50, 0, 60, 5};
    // The rectangle starts beyond the set's width of 40, so it is discarded: the call returns
    // false and overwrites it with the -kNoEdge values.
    EXPECT_FALSE(merge_dirty(mid, outside));
    EXPECT_EQ(outside, (Rect{-kNoEdge, -kNoEdge, -kNoEdge, -kNoEdge}));
    change_layer(a, [](Layer& l) { l.x = 300; });
    EXPECT_TRUE(mid.dirty);  // its old place
    end_frame_reset();
    // With x = 300 and y = 100, both the old and the new place lie outside the set, so nothing is
    // marked.
    change_layer(a, [](Layer& l) { l.y = 100; });
    EXPECT_FALSE(mid.dirty || top.dirty);

    // Moving a set marks what it draws: its visible plain descendants.
    end_frame_reset();
    set_position(a, 2, 3);
    NamedNode* hidden = add("W0/set/h", 2, solid(5, 5, 0xFF000000), false, 20, 20);
    set_visible(hidden, false);
    end_frame_reset();
    // Only the visible plain child a at (2, 3), 8 x 4, is marked; the hidden one is left out. In
    // the root this becomes {12, 8, 19, 11}.
    mark_set_dirty(set);
    EXPECT_EQ(mid.dirtyRect, (Rect{2, 3, 9, 6}));
    EXPECT_EQ(top.dirtyRect, (Rect{12, 8, 19, 11}));
}

// Recomposing only the dirty areas gives the picture a composition from scratch gives.
TEST_F(LayerTest, DirtyRecompositionMatchesAFreshComposition) {
    std::mt19937 rng(5);
    const Img bg = random_img(rng, 48, 32, false), s1 = random_img(rng, 9, 7, true), s2 = random_img(rng, 6, 6, true);
    // Builds the whole tree from its parameters. Calling it with the values that the incremental
    // step sets gives the reference picture composed from scratch.
    auto build = [&](int x1, int x2, int alpha, std::int64_t set_y) {
        root(48, 32);
        add("W0/bg", 1, bg, false, 0, 0);
        add("W0/s1", 2, s1, true, x1, 4);
        NamedNode* set = create_layer_set("W0/g/", 20, 20, 3);
        set_position(set, 10, set_y);
        NamedNode* n = add("W0/g/s2", 1, s2, true, x2, 3);
        change_layer(n, [alpha](Layer& l) { l.alpha = static_cast<std::int16_t>(alpha); });
    };
    build(3, 2, 256, 8);
    ASSERT_TRUE(compose());
    end_frame_reset();
    // A move, an opacity change and a set move in the same frame, so that the dirty areas of a
    // child and a set must be merged.
    set_position(find_layer("W0/s1"), 30, 4);
    set_alpha(find_layer("W0/g/s2"), 120);
    set_position(find_layer("W0/g/"), 10, 12);
    ASSERT_TRUE(compose());
    const Img incremental = picture();
    free_layer_tree();
    build(30, 2, 120, 12);
    ASSERT_TRUE(compose());
    EXPECT_TRUE(SameImage(incremental, picture()));
}

// compose_set_canvas: a nested set is composed into its own canvas and drawn
// into its parent as an opaque image.
TEST_F(LayerTest, IndirectModeDrawsNestedSetsOpaquely) {
    root(4, 1);
    NamedNode* outer = create_layer_set("W0/o/", 4, 1, 1);
    add("W0/o/bg", 1, solid(4, 1, 0xFF000010), false, 0, 0);
    NamedNode* inner = create_layer_set("W0/o/i/", 2, 1, 2);
    set_position(inner, 1, 0);
    // The child's 0x80 alpha over white lands at outer x = 2. It is alone in its row, so its span
    // has odd length 1 and takes the exact path: (0 * 127 + 255 * 128) / 255 = 128.
    add("W0/o/i/half", 1, solid(1, 1, 0x80FFFFFF), true, 1, 0);
    ASSERT_TRUE(compose_set_canvas(outer));
    const std::uint32_t* px = layer_of(outer)->ownPixels.words();
    EXPECT_EQ(px[0], 0xFF000010u);
    EXPECT_EQ(px[1], 0x00000000u);  // the inner canvas's cleared pixel replaces the background
    EXPECT_EQ(px[2] & 0xFF, 0x80u);  // half of white over the cleared inner canvas
    EXPECT_EQ(px[3], 0xFF000010u);
    // In the window the inner set's child blends straight into the picture.
    ASSERT_TRUE(compose());
    // In the window the child is at x = 2, so x = 1 keeps the background's 0x10 instead of the
    // inner set's cleared pixel.
    EXPECT_EQ(picture().at(1, 0)[0], 0x10);
}

TEST_F(LayerTest, SharedRecordsAndDeletion) {
    root(4, 4);
    NamedNode* a = add("W0/a", 1, solid(2, 2, 0xFF0000FF), false, 0, 0);
    // b shares a's layer record instead of copying it, so the record's reference count rises to 2.
    NamedNode* b = create_shared_layer("W0/b", 2, a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(layer_of(a), layer_of(b));
    EXPECT_EQ(layer_of(a)->refCount, 2);
    EXPECT_EQ(create_shared_layer("W0/c", 1, find_layer("W0/")), nullptr);  // sets are never shared
    ASSERT_TRUE(compose());
    end_frame_reset();
    // Deleting a leaves the record alive for b and marks the root set dirty where a was drawn.
    delete_layer(a);
    EXPECT_EQ(layer_of(b)->refCount, 1);
    EXPECT_TRUE(layer_of(find_layer("W0/"))->dirty);
    // Deleting the root set also clears what window 0 shows, and composing with nothing shown
    // still succeeds.
    delete_layer(find_layer("W0/"));
    EXPECT_EQ(shown_layer_set(0), nullptr);
    EXPECT_TRUE(compose());
}

}  // namespace
}  // namespace kv::layer

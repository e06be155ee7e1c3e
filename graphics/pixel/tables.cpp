// The lookup tables behind the row routines, built once.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "graphics/pixel/pixel_ops.h"

namespace kv::pixel {

namespace {

// Used by the modes whose formulas can leave 0..255, such as LinearBurn with s + d below 255.
int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// f(d, s) of each mode in its table form.
int mode_value(int mode, int s, int d) {
    switch (static_cast<BlendMode>(mode)) {
        case BlendMode::Normal: return s;
        case BlendMode::Add: return std::min(255, d + s);
        case BlendMode::Subtract: return std::max(0, s - d);
        case BlendMode::Multiply: return s * d / 255;
        // With d 0 the result is 0 for s 0, else 255.
        case BlendMode::Divide: return d == 0 ? std::min(255, s * 255) : std::min(255, s * 255 / d);
        case BlendMode::Screen: return s + d - s * d / 255;
        case BlendMode::Lighten: return std::max(s, d);
        case BlendMode::Darken: return std::min(s, d);
        case BlendMode::Difference: return s > d ? s - d : d - s;
        case BlendMode::Exclusion: return s + d - 2 * (s * d / 255);
        case BlendMode::Overlay:
            if (d < 128) return 2 * s * d / 255;
            if (d == 128) return s;
            return (2 * d - 1 + s * (512 - 2 * d) / 255) & 0xFF;
        // s is at most 255, so 256 - s is at least 1; s 255 with d 1 gives 256, capped to 255.
        case BlendMode::ColourDodge: return std::min(255, d * 256 / (256 - s));
        case BlendMode::ColourBurn: return std::max(0, 255 - 256 * (255 - d) / (s + 1));
        case BlendMode::LinearBurn: return clamp255(s + d - 255);
        case BlendMode::HardLight:
            if (s < 128) return 2 * s * d / 255;
            if (s == 128) return d;
            return (d * (512 - 2 * s) / 255 + 2 * s - 257) & 0xFF;
        // With s 128 every branch returns d, as s - 128 is 0; the first two branches shift the
        // weighted difference by 15, the last by 16.
        case BlendMode::SoftLight: {
            constexpr double K = 16384.0;
            const double root = std::sqrt(static_cast<double>(256 - d));
            if (s < 128) {
                const int t = static_cast<int>(K - root);
                return clamp255(d + (((s - 128) * t) >> 15));
            }
            if (d <= 32) {
                const int t = static_cast<int>(K - root * static_cast<double>(768 - 8 * d));
                return clamp255(d + (((s - 128) * t) >> 15));
            }
            const int t = static_cast<int>(K - root);
            return clamp255(d + (((s - 128) * t) >> 16));
        }
        case BlendMode::VividLight:
            // s 0 and s 255 return early, so the divisors 2 s and 510 - 2 s are never zero.
            if (s == 0) return 0;
            if (s < 128) return std::max(0, 255 * (d + 2 * s - 255) / (2 * s));
            if (s == 255) return 255;
            return std::min(255, 255 * d / (510 - 2 * s));
        case BlendMode::LinearLight: return clamp255(d + 2 * s - 256);
        case BlendMode::PinLight:
            if (s < 128) return std::min(d, 2 * s);
            return std::max(d, 2 * s - 255);
    }
    // A mode number outside the enum gets the Normal result.
    return s;
}

PixelTables g_tables;  // zero-initialised storage, filled once by pixel_tables()

// satAdd and satSub take a sum 0..510 (satSub[300] = 45); signed256 and signed255 take j as j -
// 255 (signed256[256][0] = -255); reciprocal row 0 stays zero, as c starts at 1.
void build(PixelTables& t) {
    for (int i = 0; i < 511; ++i) {
        t.satAdd[i] = static_cast<std::uint8_t>(std::min(i, 255));
        t.satSub[i] = static_cast<std::uint8_t>(std::max(0, i - 255));
    }
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) t.product[a][b] = static_cast<std::uint8_t>(a * b / 255);
    for (int i = 0; i <= 256; ++i) {
        for (int j = 0; j < 512; ++j) {
            t.signed256[i][j] = static_cast<std::int16_t>(i * (j - 255) / 256);
            t.signed255[i][j] = static_cast<std::int16_t>(i * (j - 255) / 255);
        }
    }
    // Entries reach 255 * 256 = 65280, hence unsigned 16-bit.
    for (int c = 1; c < 256; ++c)
        for (int i = 0; i < 256; ++i) t.reciprocal[c][i] = static_cast<std::uint16_t>(i * 256 / c);
}

ModeTable g_modes[kBlendModes];  // filled one mode at a time by mode_table()
// One flag per mode, so each mode's table is built on first use, apart from the others.
std::once_flag g_mode_built[kBlendModes];

}  // namespace

const PixelTables& pixel_tables() {
    // A function-local static is initialised once even under concurrent first calls, which wait
    // until build returns.
    static const bool built = (build(g_tables), true);
    (void)built;
    return g_tables;
}

const ModeTable& mode_table(int mode) {
    // mode indexes both arrays, so it must lie in 0..kBlendModes - 1; every [s][d] entry comes
    // from mode_value.
    std::call_once(g_mode_built[mode], [mode] {
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d) g_modes[mode][s][d] = static_cast<std::uint8_t>(mode_value(mode, s, d));
    });
    return g_modes[mode];
}

}  // namespace kv::pixel

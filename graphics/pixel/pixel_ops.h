#pragma once
// The pixel operation table: every row routine the engine's pixel loops use.
//
// Pixels are 32-bit BGRA (byte 0 blue, byte 3 alpha), not premultiplied. Row
// routines take pixel counts (except the byte routines zero, fill_bytes and copy)
// and blend in place into the destination row. Source and destination rows must
// not overlap unless they are the same row.
//
// Rounding rule shared by every implementation: pixels are processed in pairs
// (eight bytes) with the "x (s + 1) >> 8" forms; a row with an odd pixel count
// handles its last pixel with the exact division by 255 where the pair form
// uses x (s + 1) >> 8. The scalar implementation is the reference; the SSE2 and
// AVX2 tables give exactly its bytes.
#include <cstddef>
#include <cstdint>

namespace kv::pixel {

inline constexpr int kBlendModes = 19;

enum class BlendMode : std::uint8_t {
    Normal = 0, Add, Subtract, Multiply, Divide, Screen, Lighten, Darken, Difference, Exclusion,
    Overlay, ColourDodge, ColourBurn, LinearBurn, HardLight, SoftLight, VividLight, LinearLight, PinLight,
};

// Avx512: the AVX2 table with the over routines using AVX-512 VL and VBMI (rows_avx512.cpp).
enum class Isa : std::uint8_t { Scalar, Sse2, Avx2, Avx512 };
const char* isa_name(Isa isa);

// Processor features read once (x86-64 only; everything false elsewhere).
struct CpuFeatures {
    bool sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
    bool avx = false, avx2 = false, sse4a = false, xop = false;
    // AVX-512: 128/256-bit forms and byte permutes, with the system saving the registers.
    bool avx512vl = false, avx512vbmi = false;
};
const CpuFeatures& cpu_features();

// The best instruction set this processor offers, or Scalar when SIMD is not allowed.
Isa best_isa(bool simd_allowed);

// Mask weights W[0..255], rebuilt before every masked draw.
struct MaskWeights {
    std::int32_t w[256];
};
// progress c, softness k and alpha a are limited to 0..256 first.
void build_mask_weights(MaskWeights& out, int progress, int softness, int alpha);

// d: destination row, s: source row, n: pixels, a: opacity 0..256 (ignored by routines without one).
using RowFn = void (*)(std::uint8_t* d, const std::uint8_t* s, int n, int a);
// m: the mask row (BGRA; its blue byte indexes the weights).
using MaskedRowFn = void (*)(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n,
                             const MaskWeights& w);

// Two-operand primitives with the RowFn signature, in table order.
enum class Prim : std::uint8_t {
    Fade,              // d + (((s - d) * a) >> 8) on all bytes
    Over,              // (d * (256 - sa) + s * (sa + 1)) >> 8; the pair form includes the alpha byte
    OverOpacity,       // e = (a * sa) >> 8; ((d * (256 - e)) >> 8) + (((e + 1) * s) >> 8)
    Add,               // min(255, d + s)
    AddOpacity,        // min(255, d + ((s * a) >> 8))
    AddAlpha,          // d + ((min(255, d + s) - d) * (sa + 1) >> 8), colour bytes
    AddAlphaOpacity,   // the same with the weight (a * sa + a) >> 8
    Subtract,          // max(0, s - d)
    Multiply,          // (d * (s + 1)) >> 8
    Screen,            // d + s - ((d * (s + 1)) >> 8)
    ScreenOpacity,     // screen at partial opacity (the partial-opacity rule of the blend modes)
    Lighten,           // max(d, s)
    Darken,            // min(d, s)
    LinearBurn,        // clamp(d + s - 255)
    LinearLight,       // clamp(d + 2s - 256)
    UnionOver,         // alpha-union of two non-premultiplied layers (destination alpha kept meaningful)
    UnionOverOpacity,  // the same with the source alpha scaled by a
    UnionOverScaled,   // the same with the destination alpha scaled by a first
    Count
};
inline constexpr int kPrimCount = static_cast<int>(Prim::Count);

struct PixelOps {
    Isa isa = Isa::Scalar;

    // Byte routines.
    void (*zero)(void* d, std::size_t bytes);
    void (*fill_bytes)(void* d, std::uint8_t value, std::size_t bytes);
    void (*copy)(void* d, const void* s, std::size_t bytes);
    // n pixels of one 32-bit value.
    void (*fill_pixels)(std::uint8_t* d, std::uint32_t bgra, int n);

    RowFn prim[kPrimCount];
    // out = p + (((q - p) * a) >> 8) on all bytes; out may be p or q.
    void (*cross_fade)(std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* q, int n, int a);
    // n output pixels, each the per-byte average (sum >> 2) of a 2 x 2 block of rows r0 and r1 (2n pixels each).
    void (*halve)(std::uint8_t* out, const std::uint8_t* r0, const std::uint8_t* r1, int n);
    // Union over with the destination alpha scaled by a_dst and the source alpha by a_src.
    void (*union_over_two)(std::uint8_t* d, const std::uint8_t* s, int n, int a_dst, int a_src);

    // Blend routines by mode; [mode][0] full opacity (a = 256), [mode][1] partial opacity.
    RowFn opaque[kBlendModes][2];        // source without pixel alpha
    RowFn alpha[kBlendModes][2];         // source with pixel alpha
    MaskedRowFn opaqueMasked[kBlendModes];
    MaskedRowFn alphaMasked[kBlendModes];

    RowFn operator[](Prim p) const { return prim[static_cast<int>(p)]; }

    // The blend routine of a layer draw. Modes outside 0..18 draw as mode 0.
    RowFn blend(bool has_alpha, int mode, int opacity) const {
        const int m = (mode >= 0 && mode < kBlendModes) ? mode : 0;
        const int partial = opacity < 256 ? 1 : 0;
        return has_alpha ? alpha[m][partial] : opaque[m][partial];
    }
    MaskedRowFn blend_masked(bool has_alpha, int mode) const {
        const int m = (mode >= 0 && mode < kBlendModes) ? mode : 0;
        return has_alpha ? alphaMasked[m] : opaqueMasked[m];
    }
};

// The table of one instruction set (each falls back to the best table below it where the
// processor lacks it). Valid after the lookup tables exist (built on first use).
const PixelOps& pixel_ops_for(Isa isa);

// The engine's selected table. init_pixel_ops selects it once at start (before any
// drawing); until then the scalar table is in use.
void init_pixel_ops(bool simd_allowed);
const PixelOps& pixel_ops();

// ---- lookup tables -----------------------------------------------------------
// Built once (thread-safe on first use) and read-only afterwards.
struct PixelTables {
    std::uint8_t satAdd[511];            // min(i, 255)
    std::uint8_t satSub[511];            // max(0, i - 255), indexed s - d + 255
    std::uint8_t product[256][256];      // a * b / 255
    std::int16_t signed256[257][512];    // i * (j - 255) / 256
    std::int16_t signed255[257][512];    // i * (j - 255) / 255
    std::uint16_t reciprocal[256][256];  // i * 256 / c (c >= 1; row 0 is zero)
};
// Built on the first call (from any thread): about 720 KB that a start does not touch until
// a routine uses them.
const PixelTables& pixel_tables();
// f(d, s) of one blend mode (0 .. kBlendModes - 1) in its table form, indexed [s][d]. Each
// mode's table is built on its first use, from whichever thread comes first: a start builds
// none of the 19 (1.2 MB) until a layer is drawn in that mode.
using ModeTable = std::uint8_t[256][256];
const ModeTable& mode_table(int mode);

}  // namespace kv::pixel

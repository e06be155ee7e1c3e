// Routine selection, processor features and the mask weights.
#include "graphics/pixel/pixel_ops.h"

#include <algorithm>

#include "graphics/pixel/rows_internal.h"

namespace kv::pixel {

namespace {

// Read once through cpu_features. __builtin_cpu_init comes first so that the
// __builtin_cpu_supports queries have the processor data even when this runs during static
// initialisation. Off x86 every flag stays false.
CpuFeatures detect() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.sse3 = __builtin_cpu_supports("sse3");
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.sse42 = __builtin_cpu_supports("sse4.2");
    f.avx = __builtin_cpu_supports("avx");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.sse4a = __builtin_cpu_supports("sse4a");
    f.xop = __builtin_cpu_supports("xop");
    // GCC's check includes the system's support (the AVX-512 register state enabled).
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

// What the AVX-512 table needs besides AVX2.
bool has_avx512() {
    const CpuFeatures& f = cpu_features();
    return f.avx2 && f.avx512vl && f.avx512vbmi;
}

struct Tables {
    PixelOps scalar{}, sse2{}, avx2{}, avx512{};
    // Each table starts as a copy of the one below it, and the fill calls replace only the
    // routines they speed up. Without AVX2, the avx2 and avx512 slots hold the SSE2 table. Off
    // x86-64, all four are the scalar table.
    Tables() {
        // The lookup tables (pixel_tables) are built by the first routine that needs them, not
        // here: most titles never draw with those routines, and a start need not pay for them.
        detail::fill_scalar(scalar);
        sse2 = scalar;
        avx2 = scalar;
        avx512 = scalar;
#if defined(__x86_64__)
        detail::fill_sse2(sse2, scalar);
        if (cpu_features().avx2) {
            avx2 = sse2;
            detail::fill_avx2(avx2, scalar);
        } else {
            avx2 = sse2;
        }
        avx512 = avx2;
        if (has_avx512()) detail::fill_avx512(avx512, scalar);
#endif
    }
};

const Tables& tables() {
    // Built on the first call of pixel_ops_for; a function-local static is initialised once even
    // when threads race to it.
    static const Tables t;
    return t;
}

const PixelOps* g_selected = nullptr;

}  // namespace

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse2: return "SSE2";
        case Isa::Avx2: return "AVX2";
        case Isa::Avx512: return "AVX-512";
    }
    return "?";
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures f = detect();
    return f;
}

Isa best_isa(bool simd_allowed) {
    // Checked from the widest set down, so the first one present wins.
    if (!simd_allowed) return Isa::Scalar;
    if (has_avx512()) return Isa::Avx512;
    if (cpu_features().avx2) return Isa::Avx2;
    if (cpu_features().sse2) return Isa::Sse2;
    return Isa::Scalar;
}

const PixelOps& pixel_ops_for(Isa isa) {
    const Tables& t = tables();
    switch (isa) {
        case Isa::Scalar: return t.scalar;
        case Isa::Sse2: return t.sse2;
        case Isa::Avx2: return t.avx2;
        case Isa::Avx512: return t.avx512;
    }
    return t.scalar;
}

void init_pixel_ops(bool simd_allowed) { g_selected = &pixel_ops_for(best_isa(simd_allowed)); }

const PixelOps& pixel_ops() { return g_selected != nullptr ? *g_selected : pixel_ops_for(Isa::Scalar); }

// Example: progress 128 with softness 128 gives e = 64m - 8064, so mask values up to 125 get 0,
// 126 gets 1, 127 gets 65, 128 gets 129, 129 gets 193, and 130 and up get 256. Softness 0 gives
// every m the same weight, progress + 1, capped at 256. Alpha then scales each weight by a / 256.
void build_mask_weights(MaskWeights& out, int progress, int softness, int alpha) {
    const int c = std::clamp(progress, 0, 256);
    const int k = std::clamp(softness, 0, 256);
    const int a = std::clamp(alpha, 0, 256);
    for (int m = 0; m < 256; ++m) {
        int w;
        if (k == 256) {
            // Full softness is a hard edge: progress 64 sets mask values 192 and above to 256 and
            // the rest to 0.
            w = m >= 256 - c ? 256 : 0;
        } else {
            const int e = c * (k >> 1) + c + ((m * k) >> 1) - 128 * k;
            w = e < 256 ? std::max(0, e + 1) : 256;
        }
        out.w[m] = (a * w) >> 8;
    }
}

}  // namespace kv::pixel

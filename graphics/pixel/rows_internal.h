#pragma once
// Shared between the scalar reference and the SIMD tables.
#include "graphics/pixel/pixel_ops.h"

namespace kv::pixel::detail {

inline int clamp_opacity(int a) { return a < 0 ? 0 : (a > 256 ? 256 : a); }

// Each fills a whole table; the SIMD ones start from the scalar table and replace
// the routines they speed up.
void fill_scalar(PixelOps& ops);
// Points the blend routines that are primitives (copy, fade, over, add, ...) at ops.prim.
void link_primitives(PixelOps& ops);
void fill_sse2(PixelOps& ops, const PixelOps& scalar);
void fill_avx2(PixelOps& ops, const PixelOps& scalar);
// Starts from the AVX2 table and replaces the over routines.
void fill_avx512(PixelOps& ops, const PixelOps& scalar);

}  // namespace kv::pixel::detail

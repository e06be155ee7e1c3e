// The AVX2 row routines. Only this file is compiled with -mavx2; its table is
// selected at start when the processor has AVX2.
#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/pixel/rows_internal.h"

namespace kv::pixel::detail {
namespace {

#include "graphics/pixel/vectors_avx2.inl"

#include "graphics/pixel/rows_simd.inl"

}  // namespace

void fill_avx2(PixelOps& ops, const PixelOps& scalar) {
    fill_simd(ops, scalar);
    ops.isa = Isa::Avx2;
}

}  // namespace kv::pixel::detail
#endif

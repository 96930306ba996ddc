#pragma once
// Small vector helpers for the image loops, written with the compiler's generic
// vectors. A loop body is written once as an always-inlined function and wrapped
// once per target: the plain wrapper compiles for the portable baseline, the one
// marked __attribute__((target("avx2"))) for AVX2 (never "fma": contracting a
// multiply and an add would change results). Both perform the same IEEE operations
// in the same order, so their results are identical; only the instructions differ.
#include <cstring>

#include <xmmintrin.h>

// Generic 32-byte vectors are passed only between always-inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

#define QUIL_SIMD_INLINE inline __attribute__((always_inline))

namespace quil::simd {

using D4 = double __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));

// One RGBA pixel widened to double.
QUIL_SIMD_INLINE D4 loadD4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, D4);
}
// Narrowed back to float, round to nearest.
QUIL_SIMD_INLINE void storeD4(float* p, const D4& v) {
    const F4 f = __builtin_convertvector(v, F4);
    std::memcpy(p, &f, sizeof f);
}
// The same, written around the caches (p 16-byte aligned; fence() before another
// thread reads the results).
QUIL_SIMD_INLINE void streamD4(float* p, const D4& v) {
    const F4 f = __builtin_convertvector(v, F4);
    _mm_stream_ps(p, (__m128)f);
}

QUIL_SIMD_INLINE F4 loadF4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_SIMD_INLINE void storeF4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
// Written around the caches, like streamD4.
QUIL_SIMD_INLINE void streamF4(float* p, F4 v) { _mm_stream_ps(p, (__m128)v); }

// Orders earlier streaming stores before later stores (end of a work item).
inline void fence() { _mm_sfence(); }

}  // namespace quil::simd

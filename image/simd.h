#pragma once
// Small vector helpers for the image loops. Written with the compiler's generic
// vectors, so one body compiles to SSE on the baseline target and to AVX2 inside a
// function marked __attribute__((target("avx2"))), with identical arithmetic.
// Bodies meant for both are marked QUIL_SIMD_INLINE and wrapped once per target.
#include <cstring>

#include <xmmintrin.h>

// Generic 32-byte vectors are passed only between always-inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

#define QUIL_SIMD_INLINE inline __attribute__((always_inline))

namespace quil::simd {

using D4 = double __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));

// One RGBA pixel widened to double / narrowed back with round-to-nearest.
QUIL_SIMD_INLINE D4 loadD4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, D4);
}
QUIL_SIMD_INLINE void storeD4(float* p, const D4& v) {
    const F4 f = __builtin_convertvector(v, F4);
    std::memcpy(p, &f, sizeof f);
}
// Stores a pixel around the caches (for results too large to stay cached before
// they are read again); needs 16-byte alignment and an sfence before others read.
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
QUIL_SIMD_INLINE F8 loadF8(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_SIMD_INLINE void storeF8(float* p, const F8& v) { std::memcpy(p, &v, sizeof v); }

}  // namespace quil::simd

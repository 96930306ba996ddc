#pragma once
// Vector types and lane operations for the engine's hot loops (internal to the
// engine), written with the compiler's generic vectors.
//
// A loop body is written once as an always-inlined function over a lane type and
// wrapped once per target: the plain wrapper compiles for the portable baseline,
// the one marked __attribute__((target(...))) for AVX2. Which arithmetic a variant
// may change is the kernel's own promise (see image/cpu_features.h):
// - The image filters wrap their bodies with target("avx2") only, never "fma":
//   both wrappers perform the same IEEE operations in the same order, so their
//   results are identical.
// - The compositor's pixel formulas are written over Lanes4 (baseline, four pixels
//   per block) or Lanes8 (AVX2 and FMA, eight pixels per block), one pixel per lane
//   and one vector per channel. Lanes8::madd fuses the multiply and the add (one
//   rounding), Lanes4::madd rounds the product first; Lanes8::divMul divides the
//   two factors first, Lanes4::divMul takes the vector through both steps.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

// Generic vectors wider than 16 bytes are passed only between always-inlined
// functions, so no such vector ever crosses a real call and GCC's note about the
// calling convention of such calls does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define QUIL_INLINE inline __attribute__((always_inline))
#define QUIL_LAMBDA_INLINE __attribute__((always_inline))
// For helpers that use AVX2 or FMA instructions themselves.
#define QUIL_INLINE_AVX2 inline __attribute__((always_inline, target("avx2,fma")))

namespace quil::simd {

using D4 = double __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// One RGBA pixel widened to double.
QUIL_INLINE D4 loadD4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, D4);
}
// Narrowed back to float, round to nearest.
QUIL_INLINE void storeD4(float* p, const D4& v) {
    const F4 f = __builtin_convertvector(v, F4);
    std::memcpy(p, &f, sizeof f);
}
// The same, written around the caches (p 16-byte aligned; fence() before another
// thread reads the results).
QUIL_INLINE void streamD4(float* p, const D4& v) {
    const F4 f = __builtin_convertvector(v, F4);
    _mm_stream_ps(p, (__m128)f);
}

QUIL_INLINE F4 loadF4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_INLINE void storeF4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
// Written around the caches, like streamD4.
QUIL_INLINE void streamF4(float* p, F4 v) { _mm_stream_ps(p, (__m128)v); }

// Orders earlier streaming stores before later stores (end of a work item).
inline void fence() { _mm_sfence(); }

// Keeps the compiler from fusing the multiplication that produced v into the
// arithmetic that follows (a fused multiply-add rounds once instead of twice).
template <class V>
QUIL_INLINE void roundedHere(V& v) {
    asm("" : "+x"(v));
}
// The same for a 256-bit vector. Only functions compiled for AVX have registers
// that hold one, and clang checks the constraint in the callee's own target, so
// this overload carries the AVX2 target itself.
QUIL_INLINE_AVX2 void roundedHere(__m256& v) {
    asm("" : "+x"(v));
}

// Sets lane k of iota to k.
template <class VF>
QUIL_INLINE void laneIndices(VF& iota) {
    for (int k = 0; k < int(sizeof(VF) / sizeof(float)); ++k) iota[k] = float(k);
}

// Whether every lane of a comparison result is true (all bits set), halving the
// vector down to one lane.
QUIL_INLINE bool allLanes(I4 m) {
    const I4 h = m & __builtin_shufflevector(m, m, 2, 3, 2, 3);
    return (h[0] & h[1]) != 0;
}
QUIL_INLINE bool allLanes(I8 m) {
    return allLanes(I4(__builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}

// Four channel vectors of a block of pixels: lane k of each is pixel k.
template <class F>
struct Channels {
    F r, g, b, a;
};

// Lane operations of the baseline: four pixels per block, products rounded before
// they are added.
struct Lanes4 {
    static constexpr int kCount = 4;
    using F = F4;
    using I = I4;

    // a * b + c, the product rounded on its own.
    static QUIL_INLINE F madd(F a, F b, F c) {
        F p = a * b;
        roundedHere(p);
        return p + c;
    }
    // c - a * b, the product rounded on its own.
    static QUIL_INLINE F nmadd(F a, F b, F c) {
        F p = a * b;
        roundedHere(p);
        return c - p;
    }
    // a * b - c, the product rounded on its own.
    static QUIL_INLINE F msub(F a, F b, F c) {
        F p = a * b;
        roundedHere(p);
        return p - c;
    }
    // a / d * m, each step rounded.
    static QUIL_INLINE F divMul(F a, float d, float m) { return a / d * m; }
    // Lane-wise minimum and maximum; where a is NaN, b.
    static QUIL_INLINE F min(F a, F b) { return F(_mm_min_ps(__m128(a), __m128(b))); }
    static QUIL_INLINE F max(F a, F b) { return F(_mm_max_ps(__m128(a), __m128(b))); }
    static QUIL_INLINE F floor(F a) { return F(_mm_floor_ps(__m128(a))); }
    // Whether each lane of a is not <= b (true where a is NaN).
    static QUIL_INLINE I notAtMost(F a, F b) { return I(_mm_cmpnle_ps(__m128(a), __m128(b))); }
    // Bit k set where lane k of a comparison result is true.
    static QUIL_INLINE int laneBits(I m) { return _mm_movemask_ps(__m128(m)); }
    // Whether any lane of v is NaN or infinite.
    static QUIL_INLINE bool anyNonFinite(F v) {
        const F z = v - v;  // 0 where finite, NaN elsewhere
        return _mm_movemask_ps(_mm_cmpunord_ps(__m128(z), __m128(z))) != 0;
    }
    // Pixels px[0..3] as channel vectors, and back.
    static QUIL_INLINE Channels<F> toChannels(const F4* px) {
        const F4 t0 = __builtin_shufflevector(px[0], px[1], 0, 4, 1, 5);  // r0 r1 g0 g1
        const F4 t1 = __builtin_shufflevector(px[2], px[3], 0, 4, 1, 5);  // r2 r3 g2 g3
        const F4 t2 = __builtin_shufflevector(px[0], px[1], 2, 6, 3, 7);  // b0 b1 a0 a1
        const F4 t3 = __builtin_shufflevector(px[2], px[3], 2, 6, 3, 7);  // b2 b3 a2 a3
        return {__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
                __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
    }
    static QUIL_INLINE void toPixels(const Channels<F>& c, F4* px) {
        const F4 t0 = __builtin_shufflevector(c.r, c.g, 0, 4, 1, 5);  // r0 g0 r1 g1
        const F4 t1 = __builtin_shufflevector(c.b, c.a, 0, 4, 1, 5);  // b0 a0 b1 a1
        const F4 t2 = __builtin_shufflevector(c.r, c.g, 2, 6, 3, 7);  // r2 g2 r3 g3
        const F4 t3 = __builtin_shufflevector(c.b, c.a, 2, 6, 3, 7);  // b2 a2 b3 a3
        px[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        px[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        px[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        px[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    }
};

// Lane operations of the AVX2 variant: eight pixels per block, multiply-adds fused.
// Only for functions compiled with target("avx2,fma").
struct Lanes8 {
    static constexpr int kCount = 8;
    using F = F8;
    using I = I8;

    static QUIL_INLINE_AVX2 F madd(F a, F b, F c) { return F(_mm256_fmadd_ps(__m256(a), __m256(b), __m256(c))); }
    static QUIL_INLINE_AVX2 F nmadd(F a, F b, F c) { return F(_mm256_fnmadd_ps(__m256(a), __m256(b), __m256(c))); }
    static QUIL_INLINE_AVX2 F msub(F a, F b, F c) { return F(_mm256_fmsub_ps(__m256(a), __m256(b), __m256(c))); }
    // a * (m / d): one division per call rather than per lane, within rounding of
    // a / d * m.
    static QUIL_INLINE_AVX2 F divMul(F a, float d, float m) { return a * (m / d); }
    static QUIL_INLINE_AVX2 F min(F a, F b) { return F(_mm256_min_ps(__m256(a), __m256(b))); }
    static QUIL_INLINE_AVX2 F max(F a, F b) { return F(_mm256_max_ps(__m256(a), __m256(b))); }
    static QUIL_INLINE_AVX2 F floor(F a) { return F(_mm256_floor_ps(__m256(a))); }
    static QUIL_INLINE_AVX2 I notAtMost(F a, F b) { return I(_mm256_cmp_ps(__m256(a), __m256(b), _CMP_NLE_UQ)); }
    static QUIL_INLINE_AVX2 int laneBits(I m) { return _mm256_movemask_ps(__m256(m)); }
    static QUIL_INLINE_AVX2 bool anyNonFinite(F v) {
        const __m256 z = _mm256_sub_ps(__m256(v), __m256(v));  // 0 where finite, NaN elsewhere
        return _mm256_movemask_ps(_mm256_cmp_ps(z, z, _CMP_UNORD_Q)) != 0;
    }
    // Pixels px[0..7] as channel vectors, and back.
    static QUIL_INLINE_AVX2 Channels<F> toChannels(const F4* px) {
        const __m256 t0 = _mm256_set_m128(__m128(px[4]), __m128(px[0]));
        const __m256 t1 = _mm256_set_m128(__m128(px[5]), __m128(px[1]));
        const __m256 t2 = _mm256_set_m128(__m128(px[6]), __m128(px[2]));
        const __m256 t3 = _mm256_set_m128(__m128(px[7]), __m128(px[3]));
        const __m256 u0 = _mm256_unpacklo_ps(t0, t1);  // r0 r1 g0 g1 | r4 r5 g4 g5
        const __m256 u1 = _mm256_unpackhi_ps(t0, t1);  // b0 b1 a0 a1 | b4 b5 a4 a5
        const __m256 u2 = _mm256_unpacklo_ps(t2, t3);  // r2 r3 g2 g3 | r6 r7 g6 g7
        const __m256 u3 = _mm256_unpackhi_ps(t2, t3);  // b2 b3 a2 a3 | b6 b7 a6 a7
        return {F(_mm256_shuffle_ps(u0, u2, 0x44)), F(_mm256_shuffle_ps(u0, u2, 0xEE)),
                F(_mm256_shuffle_ps(u1, u3, 0x44)), F(_mm256_shuffle_ps(u1, u3, 0xEE))};
    }
    static QUIL_INLINE_AVX2 void toPixels(const Channels<F>& c, F4* px) {
        const __m256 u0 = _mm256_unpacklo_ps(__m256(c.r), __m256(c.g));  // r0 g0 r1 g1 | r4 g4 r5 g5
        const __m256 u1 = _mm256_unpackhi_ps(__m256(c.r), __m256(c.g));  // r2 g2 r3 g3 | r6 g6 r7 g7
        const __m256 u2 = _mm256_unpacklo_ps(__m256(c.b), __m256(c.a));  // b0 a0 b1 a1 | b4 a4 b5 a5
        const __m256 u3 = _mm256_unpackhi_ps(__m256(c.b), __m256(c.a));  // b2 a2 b3 a3 | b6 a6 b7 a7
        const __m256 p[4] = {_mm256_shuffle_ps(u0, u2, 0x44), _mm256_shuffle_ps(u0, u2, 0xEE),
                             _mm256_shuffle_ps(u1, u3, 0x44), _mm256_shuffle_ps(u1, u3, 0xEE)};
        for (int k = 0; k < 4; ++k) {
            px[k] = F4(_mm256_castps256_ps128(p[k]));
            px[k + 4] = F4(_mm256_extractf128_ps(p[k], 1));
        }
    }
};

}  // namespace quil::simd

#pragma once
// The light behind a glass layer (internal to compositing/): where in the source a
// block of pixels takes it from, and the source's bilinear light there as channel
// vectors, for a loop of 4 lanes (baseline) or 8 lanes (AVX2 and FMA).
//
// Positions are host pixel coordinates (pixel centres at integers, rows upwards),
// clamped into the source, so every read stays inside it. The light is the source
// as premultiplied colour (see convertSource).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "compositing/detail/pixel_sampling.h"

namespace quil::pixels {

// Straight colour is recovered only where alpha is above this.
constexpr float kMinAlpha = 1e-8f;
// Tint of the light a glass surface reflects.
constexpr float kReflectR = 0.92f, kReflectG = 0.97f, kReflectB = 1.0f;
// Largest share of reflected light taken from a glass map's blue channel.
constexpr float kMaxReflection = 0.4f;
// Weights of the five-tap softening of transmitted light (centre, each neighbour).
constexpr float kSoftCentre = 0.4f, kSoftSide = 0.15f;

// Where glass samples the light behind it: the source's bounds as floats for
// clamping positions, and what reading a pixel involves.
struct SourceGrid {
    const Surface* s;
    float fx0, fx1, fy0, fy1;  // clamping range of positions: [x0, x1 - 1] x [y0, y1 - 1]
    bool plain;                // no conversions on reading
    // Every pixel's byte offset from data fits in 32 bits, and every bound is an
    // integer a float holds exactly (magnitude at most 2^24), so that a position
    // clamped into the bounds floors to a pixel inside them.
    bool offsets32;
};

inline SourceGrid sourceGrid(const Surface& s) {
    SourceGrid g{&s, float(s.x0), float(s.x1 - 1), float(s.y0), float(s.y1 - 1), !s.opaque && !s.unpremultiplied,
                 false};
    const std::int64_t extent =
        std::abs(std::int64_t(s.rowBytes)) * (std::int64_t(s.y1) - s.y0) + 16 * (std::int64_t(s.x1) - s.x0);
    constexpr std::int32_t kExact = 1 << 24;
    const auto exact = [](std::int32_t b) { return b >= -kExact && b <= kExact; };
    g.offsets32 = extent < (std::int64_t(1) << 31) && exact(s.x0) && exact(s.x1) && exact(s.y0) && exact(s.y1);
    return g;
}

// Positions of light for a block of lanes, ready for per-pixel reads: each position
// clamped into the source (NaN to its low end), split into the top-left neighbour
// and fractions; the far neighbours as byte steps from it (0 at the last column or
// row, so that they stay inside too). Kept in aligned arrays, so that each pixel's
// read takes its values with plain loads. kOffsets32: the caller knows that every
// pixel's byte offset from the source's data fits in 32 bits and that its bounds
// are exact as floats (SourceGrid::offsets32);
// the top-left neighbour is then kept as that offset, else as host coordinates.
// Filled by locateLight (compositing/detail/glass_span.inl), compiled per
// instruction set.
template <int kLanes, bool kOffsets32>
struct LightTaps {
    using Ops = Lanes<kLanes>;
    using VF = typename Ops::F;
    alignas(32) std::int32_t off[kLanes];     // kOffsets32: byte offset of the top-left neighbour
    alignas(32) std::int32_t xa[kLanes];      // otherwise: its host column
    alignas(32) std::int32_t ya[kLanes];      // and row
    alignas(32) std::int32_t dx[kLanes];      // byte steps to the right-hand neighbour
    alignas(32) std::int32_t dy[kLanes];      // and to the upper one
    alignas(32) float ax[kLanes], ay[kLanes];  // fractions
    bool steady;                               // every lane steps 16 bytes right and one row up

    // The top-left neighbour of lane k.
    QUIL_INLINE const char* pixel(const SourceGrid& g, int k) const {
        if constexpr (kOffsets32)
            return reinterpret_cast<const char*>(g.s->data) + off[k];
        else
            return reinterpret_cast<const char*>(g.s->pixel(xa[k], ya[k]));
    }
    // The fractions across as a vector.
    QUIL_INLINE VF across() const {
        VF v;
        std::memcpy(&v, ax, sizeof v);
        return v;
    }

    // Stores the lanes of v into one of the arrays above.
    template <class T, class V>
    static QUIL_INLINE void put(T (&to)[kLanes], const V& v) {
        static_assert(sizeof to == sizeof v);
        std::memcpy(to, &v, sizeof v);
    }
};

// Bilinear light from the pixel at p and its neighbours `right` and `up` bytes
// away, fractions ax and ay: horizontal first, then towards the next higher row,
// each pixel read with the source's conversions unless `plain`. kClean: pixels
// where one of `channels` is not finite count as zeros (see finiteSourcePixel).
template <bool kClean>
QUIL_INLINE V4 bilinearLight(const Surface& s, bool plain, const char* p, std::ptrdiff_t right, std::ptrdiff_t up,
                             float ax, float ay, int channels) {
    V4 q[4] = {load(reinterpret_cast<const float*>(p)), load(reinterpret_cast<const float*>(p + right)),
               load(reinterpret_cast<const float*>(p + up)), load(reinterpret_cast<const float*>(p + up + right))};
    for (V4& v : q) {
        if constexpr (kClean) v = finiteSourcePixel(v, s, channels);
        if (!plain) v = convertSource(v, s);
    }
    return mix(mix(q[0], q[1], ax), mix(q[2], q[3], ax), ay);
}

// The light of every lane as channel vectors, of which kChannels are used; kPlain:
// the source is read without conversions; kClean: source pixels where one of
// kChannels is not finite count as zeros (without it, the pixels as they are).
//
// Baseline: every lane mixed across, then down, on its own.
template <bool kPlain, bool kClean, int kChannels, bool kOffsets32>
QUIL_INLINE Channels<V4> lightChannels(const SourceGrid& g, const LightTaps<4, kOffsets32>& t) {
    const Surface& s = *g.s;
    V4 px[4];
    if (t.steady) {
        for (int k = 0; k < 4; ++k)
            px[k] = bilinearLight<kClean>(s, kPlain, t.pixel(g, k), 16, s.rowBytes, t.ax[k], t.ay[k], kChannels);
    } else {
        for (int k = 0; k < 4; ++k)
            px[k] = bilinearLight<kClean>(s, kPlain, t.pixel(g, k), t.dx[k], t.dy[k], t.ax[k], t.ay[k], kChannels);
    }
    return simd::Lanes4::toChannels(px);
}

// Two neighbouring source pixels as read: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied (rounded on its own, as in
// convertSource).
QUIL_INLINE_AVX2 __m256 convertPair(__m256 p, const Surface& s) {
    const __m256 one = _mm256_set1_ps(1.0f);
    if (s.opaque) p = _mm256_blend_ps(p, one, 0x88);
    if (s.unpremultiplied) p = _mm256_mul_ps(p, _mm256_blend_ps(_mm256_permute_ps(p, 0xFF), one, 0x88));
    roundedHere(p);
    return p;
}

// Two neighbouring source pixels as stored, each cleaned by finiteSourcePixel.
QUIL_INLINE_AVX2 __m256 finiteSourcePair(__m256 p, const Surface& s, int channels) {
    const V4 left = finiteSourcePixel(V4(_mm256_castps256_ps128(p)), s, channels);
    const V4 right = finiteSourcePixel(V4(_mm256_extractf128_ps(p, 1)), s, channels);
    return _mm256_set_m128(__m128(right), __m128(left));
}

// Light of lane k mixed towards the upper row: both columns of each row in one
// register (left column low, right column high). kSteady: the caller knows that
// t.steady holds.
template <bool kSteady, bool kPlain, bool kClean, int kChannels, bool kOffsets32>
QUIL_INLINE_AVX2 __m256 lightDown(const SourceGrid& g, const LightTaps<8, kOffsets32>& t, int k) {
    const Surface& s = *g.s;
    const char* p = t.pixel(g, k);
    __m256 row0, row1;
    if constexpr (kSteady) {
        row0 = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
        row1 = _mm256_loadu_ps(reinterpret_cast<const float*>(p + s.rowBytes));
    } else {
        const char* q = p + t.dy[k];
        row0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(p))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(p + t.dx[k])), 1);
        row1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(q))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(q + t.dx[k])), 1);
    }
    if constexpr (kClean) {
        row0 = finiteSourcePair(row0, s, kChannels);
        row1 = finiteSourcePair(row1, s, kChannels);
    }
    if constexpr (!kPlain) {
        row0 = convertPair(row0, s);
        row1 = convertPair(row1, s);
    }
    return _mm256_fmadd_ps(_mm256_sub_ps(row1, row0), _mm256_set1_ps(t.ay[k]), row0);
}

// AVX2: every lane mixed down, then across, in eight lanes.
template <bool kPlain, bool kClean, int kChannels, bool kOffsets32>
QUIL_INLINE_AVX2 Channels<simd::F8> lightChannels(const SourceGrid& g, const LightTaps<8, kOffsets32>& t) {
    __m256 down[8], r, gr, b, a;
    if (t.steady) {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<true, kPlain, kClean, kChannels, kOffsets32>(g, t, k);
    } else {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<false, kPlain, kClean, kChannels, kOffsets32>(g, t, k);
    }
    acrossToChannels(down, _mm256_load_ps(t.ax), r, gr, b, a);  // t.across(), read in this AVX2 function
    return {simd::F8(r), simd::F8(gr), simd::F8(b), simd::F8(a)};
}

}  // namespace quil::pixels

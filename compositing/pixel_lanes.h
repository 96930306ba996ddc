#pragma once
// Shared pieces of the CPU compositor's pixel loops (internal to compositing/):
// one RGBA pixel in a 128-bit register, the pass being rendered, bilinear sampling
// of layer images for blocks of neighbouring pixels, and the source as glass reads
// it. The portable loops (render_cpu.cpp) and the AVX2 ones (render_cpu_avx2.cpp)
// both build on them.
//
// Every helper is forced inline so that each instruction-set variant (a function
// carrying its own target attribute) compiles the whole loop for its own
// instruction set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "compositing/blend_modes.h"
#include "compositing/prepare.h"
#include "compositing/surface.h"
#include "image/rgba.h"

#define QUIL_INLINE inline __attribute__((always_inline))
#define QUIL_LAMBDA_INLINE __attribute__((always_inline))

// Some helpers take or return 256-bit vectors by value. They are always inlined into
// loops compiled for AVX2, so no such vector ever crosses a real call, and GCC's
// note about the calling convention of such calls does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quil::pixels {

// Straight colour is recovered only where alpha is above this.
constexpr float kMinAlpha = 1e-8f;
// Tint of the light a glass surface reflects.
constexpr float kReflectR = 0.92f, kReflectG = 0.97f, kReflectB = 1.0f;
// Largest share of reflected light taken from a glass map's blue channel.
constexpr float kMaxReflection = 0.4f;

// One RGBA pixel in a 128-bit register.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// Coordinates for several neighbouring pixels at once (4 lanes on the baseline
// instruction set, 8 with AVX2); pixels are then sampled one by one.
template <int kLanes>
struct Lanes;
template <>
struct Lanes<4> {
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
};

QUIL_INLINE V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_INLINE void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Non-finite pixels. A layer image or glass map pixel with a channel that is NaN or
// infinite counts as transparent black, like a pixel outside the image; so does a
// source pixel for the light glass takes from it, where a channel that light uses
// is not finite (kAllChannels, kRedAlpha, kBlueAlpha). The loops sample the pixels
// as they are and look at the samples (mostly at their sum over a block): a
// non-finite value anywhere in the 2 x 2 neighbours leaves a sample non-finite (a
// NaN or infinity never mixes back into a finite number, even at weight 0). Only
// then is the sample, or the block, taken again with non-finite pixels cleaned
// (template flag kClean). Finite inputs thus keep their arithmetic and bits;
// finite samples that overflow are merely taken twice. The second take is rare
// and runs out of line (QUIL_CLEAN, QUIL_CLEAN_AVX2), compiled for the
// instruction set of the loop that asks for it, so that it computes with the same
// arithmetic.
#define QUIL_CLEAN __attribute__((noinline, cold))
#define QUIL_CLEAN_AVX2 __attribute__((noinline, cold, target("avx2,fma")))

// Channels of a source pixel that glass takes light from: all four for the light
// itself; for the two displaced reads of dispersion, red or blue, and alpha.
constexpr int kAllChannels = 0xF, kRedAlpha = 0x9, kBlueAlpha = 0xC;

// Whether the channels of p in `channels` (bit c for channel c) are finite.
QUIL_INLINE bool finite(V4 p, int channels = kAllChannels) {
    const V4 z = p - p;  // 0 where finite, NaN elsewhere
    return (_mm_movemask_ps(_mm_cmpunord_ps(__m128(z), __m128(z))) & channels) == 0;
}
// The pixel, or transparent black where a channel is not finite.
QUIL_INLINE V4 finitePixel(V4 p) { return finite(p) ? p : V4{}; }
// A pixel as a sample reads it: cleaned with kClean.
template <bool kClean>
QUIL_INLINE V4 loadPixel(const float* p) {
    if constexpr (kClean) return finitePixel(load(p));
    return load(p);
}

// Shader-style mix: a + (b - a) * t.
QUIL_INLINE V4 mix(V4 a, V4 b, float t) { return a + (b - a) * t; }
QUIL_INLINE float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// One single-layer or multi-layer pass over a clipped, non-empty window.
struct Pass {
    Surface src;
    Surface dst;
    Window win;
    const PreparedLayer* layers = nullptr;
    int count = 0;
    bool srcEmpty = true;
    // Rows are composed in a scratch row and streamed to the destination, so that
    // its cache lines are never read first (large windows with layers only).
    bool stream = false;
};

// Keeps the compiler from fusing the multiplication that produced v into the
// arithmetic that follows (a fused multiply-add rounds once instead of twice).
// Whether it would fuse depends on the code around it, so without this the rare
// second take of a sample (see above) could round differently from the loop.
template <class V>
QUIL_INLINE void roundedHere(V& v) {
    asm("" : "+x"(v));
}

// A source pixel as premultiplied colour: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied (rounded on its own).
QUIL_INLINE V4 convertSource(V4 p, const Surface& s) {
    const V4 one = {1, 1, 1, 1};
    if (s.opaque) p = __builtin_shufflevector(p, one, 0, 1, 2, 7);
    if (s.unpremultiplied) p = p * __builtin_shufflevector(p, one, 3, 3, 3, 7);
    roundedHere(p);
    return p;
}
QUIL_INLINE V4 readSource(const Surface& s, std::int64_t x, std::int64_t y) {
    return convertSource(load(s.pixel(x, y)), s);
}

// A source pixel as stored, or zeros where one of `channels` that is read (alpha
// not, when opaque) is not finite. Cleaned before the conversion, so that the
// arithmetic after it stays the same as for a pixel read as it is.
QUIL_INLINE V4 finiteSourcePixel(V4 p, const Surface& s, int channels) {
    return finite(p, s.opaque ? channels & 0x7 : channels) ? p : V4{};
}

// Bilinear mix of the 2 x 2 pixels whose top-left one is at p (all inside the
// image): horizontal first, then vertical.
template <bool kClean = false>
QUIL_INLINE V4 bilinearInside(const float* p, std::size_t rowFloats, float fu, float fv) {
    const float* q = p + rowFloats;
    return mix(mix(loadPixel<kClean>(p), loadPixel<kClean>(p + 4), fu),
               mix(loadPixel<kClean>(q), loadPixel<kClean>(q + 4), fu), fv);
}

// Two neighbouring pixels in one 256-bit register, each cleaned with kClean (for
// loops of eight lanes).
template <bool kClean>
QUIL_INLINE Lanes<8>::F loadPair(const float* p) {
    Lanes<8>::F pair;
    std::memcpy(&pair, p, sizeof pair);
    if constexpr (kClean) {
        const V4 left = finitePixel(__builtin_shufflevector(pair, pair, 0, 1, 2, 3));
        const V4 right = finitePixel(__builtin_shufflevector(pair, pair, 4, 5, 6, 7));
        pair = __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    return pair;
}

// bilinearInside for loops of eight lanes: both columns of the 2 x 2 block in one
// 256-bit register each row, mixed down first, then across (the same value within
// rounding).
template <bool kClean>
QUIL_INLINE V4 bilinearInsideDownFirst(const float* p, std::size_t rowFloats, float fu, float fv) {
    const Lanes<8>::F top = loadPair<kClean>(p), bottom = loadPair<kClean>(p + rowFloats);
    const Lanes<8>::F down = top + (bottom - top) * fv;
    const V4 left = __builtin_shufflevector(down, down, 0, 1, 2, 3);
    const V4 right = __builtin_shufflevector(down, down, 4, 5, 6, 7);
    return left + (right - left) * fu;
}

// Whether all four neighbours of (u, v) lie inside the image.
QUIL_INLINE bool allInside(const RGBA& img, float u, float v) {
    return u >= 0.0f && v >= 0.0f && u < float(img.width - 1) && v < float(img.height - 1);
}

// Bilinear sample of a layer image at image column u, row v (pixel centres at
// integers), transparent outside: the rule of RGBA::sample in single precision.
// Returns false where the sample is transparent for certain (outside or NaN).
template <bool kClean>
QUIL_INLINE bool sampleImageAs(const RGBA& img, float u, float v, V4& out) {
    const int w = img.width, h = img.height;
    const float* base = img.pixels.data();
    if (allInside(img, u, v)) {
        const int c0 = int(u), r0 = int(v);
        out = bilinearInside<kClean>(base + (std::size_t(r0) * std::size_t(w) + std::size_t(c0)) * 4,
                                     std::size_t(w) * 4, u - float(c0), v - float(r0));
        return true;
    }
    if (!(u >= -1.0f && v >= -1.0f && u < float(w) && v < float(h))) return false;
    const float fc = std::floor(u), fr = std::floor(v);
    const int c0 = int(fc), r0 = int(fr);
    const float fu = u - fc, fv = v - fr;
    V4 p[4] = {};
    for (int k = 0; k < 4; ++k) {
        const int c = c0 + (k & 1), r = r0 + (k >> 1);
        if (c >= 0 && c < w && r >= 0 && r < h)
            p[k] = loadPixel<kClean>(base + (std::size_t(r) * std::size_t(w) + std::size_t(c)) * 4);
    }
    out = mix(mix(p[0], p[1], fu), mix(p[2], p[3], fu), fv);
    return true;
}
// The sample of a loop of kLanes lanes (4: baseline, 8: AVX2) at (u, v), not
// transparent for certain, taken again with non-finite pixels cleaned: the rare
// second take, compiled for that loop's instruction set. It takes plain values
// only, so that the loop's own data need not live in memory for it.
template <int kLanes>
struct Clean;
template <>
struct Clean<4> {
    static QUIL_CLEAN V4 sample(const RGBA& img, float u, float v) {
        V4 out = {};
        sampleImageAs<true>(img, u, v, out);
        return out;
    }
};
template <>
struct Clean<8> {
    static QUIL_CLEAN_AVX2 V4 sample(const RGBA& img, float u, float v) {
        if (allInside(img, u, v)) {
            const int c0 = int(u), r0 = int(v);
            return bilinearInsideDownFirst<true>(
                img.pixels.data() + (std::size_t(r0) * std::size_t(img.width) + std::size_t(c0)) * 4,
                std::size_t(img.width) * 4, u - float(c0), v - float(r0));
        }
        V4 out = {};
        sampleImageAs<true>(img, u, v, out);
        return out;
    }
};

// The same with non-finite pixels counted as transparent black, in a loop of
// kLanes lanes.
template <int kLanes>
QUIL_INLINE bool sampleImage(const RGBA& img, float u, float v, V4& out) {
    if (!sampleImageAs<false>(img, u, v, out)) return false;
    if (!finite(out)) [[unlikely]]
        out = Clean<kLanes>::sample(img, u, v);
    return true;
}

QUIL_INLINE void blendPixel(float* d, V4 s, float alpha, int mode) {
    if (mode == kBlendNormal) {
        store(d, s + load(d) * (1.0f - alpha));
    } else {
        float sv[4];
        store(sv, s);
        blendOverInline(sv, d, mode);
    }
}

// How many output rows ahead a layer's image is requested. A turned layer walks its
// image diagonally, entering a new image row every few output pixels at a distance
// the hardware prefetchers do not follow; without asking ahead every such step
// waits for main memory. Rows of a slab run upwards (layer-space y decreasing), so
// the pixel the same column shows kPrefetchRows rows later is at
// (u, v) - kPrefetchRows * (u.y, v.y); a few rows ahead leaves the memory system
// time while the lines still fit in the core's cache.
constexpr int kPrefetchRows = 3;

// Whether every lane of a comparison result is true (all bits set), halving the
// vector down to one lane.
QUIL_INLINE bool allLanes(Lanes<4>::I m) {
    const Lanes<4>::I h = m & __builtin_shufflevector(m, m, 2, 3, 2, 3);
    return (h[0] & h[1]) != 0;
}
QUIL_INLINE bool allLanes(Lanes<8>::I m) {
    return allLanes(Lanes<4>::I(__builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}

// An ordinary layer's sample fg blended into the output pixel d with `mode`.
QUIL_INLINE void applyImagePixel(float* d, V4 fg, V4 scale, int mode) {
    if (fg[3] <= 0.0f) return;
    const V4 s = fg * scale;
    const float alpha = clamp01(s[3]);
    blendPixel(d, __builtin_shufflevector(s, V4{} + alpha, 0, 1, 2, 7), alpha, mode);
}

// The same for Normal, without branches: d = s + d * (1 - alpha) with
// s = (fg.rgb * gain, alpha), alpha = clamp(fg.a * opacity, 0, 1); left alone
// (s = 0, alpha = 0) where fg.a <= 0.
QUIL_INLINE V4 normalOver(V4 d, V4 fg, V4 scale) {
    const __m128 s = __m128(fg * scale);
    __m128 a = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_min_ps(_mm_max_ps(a, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 fgA = _mm_shuffle_ps(__m128(fg), __m128(fg), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 keep = _mm_cmpnle_ps(fgA, _mm_setzero_ps());  // true for NaN, like the test it replaces
    const V4 src = V4(_mm_and_ps(_mm_blend_ps(s, a, 0x8), keep));
    const V4 rest = V4(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_and_ps(a, keep)));  // 1 - alpha in every lane
    return src + d * rest;
}
QUIL_INLINE void normalImagePixel(float* d, V4 fg, V4 scale) { store(d, normalOver(load(d), fg, scale)); }

// Bilinear samples of one layer image for a block of neighbouring output pixels:
// image coordinates for all lanes at once, then each pixel read on its own. Every
// pixel takes the same path whatever block it falls in, so results do not depend
// on where a window starts.
template <int kLanes>
struct ImageLanes {
    using VF = typename Lanes<kLanes>::F;
    using VI = typename Lanes<kLanes>::I;

    const RGBA* img = nullptr;
    const float* base = nullptr;
    std::size_t rowFloats = 0;
    VF zero = {};
    float fw1 = 0, fh1 = 0, fh2 = 0;
    VI widths = {};
    // Pixel offsets in 32 bits when the image is small enough (any layer image is).
    bool offsets32 = false;
    bool canPrefetch = false;

    // Per block: coordinates, whether all four neighbours are inside, and for those
    // lanes the offset of the top-left neighbour and the fractions.
    VF u, v, fu, fv;
    VI inside, c0, r0, off;

    ImageLanes() = default;
    explicit ImageLanes(const RGBA& image) { init(image); }

    QUIL_INLINE void init(const RGBA& image) {
        img = &image;
        base = image.pixels.data();
        rowFloats = std::size_t(image.width) * 4;
        fw1 = float(image.width - 1);
        fh1 = float(image.height - 1);
        fh2 = float(image.height - 2);
        widths = VI{} + image.width;
        offsets32 = std::int64_t(image.width) * image.height * 4 < (std::int64_t(1) << 31);
        canPrefetch = offsets32 && image.width >= 2 && image.height >= 2;
    }

    // x clamped into [0, hi] (NaN to 0) and truncated to integers.
    QUIL_INLINE void truncClamped(const VF& x, float hi, VI& out) const {
        out = __builtin_convertvector(x > zero ? (x < hi ? x : zero + hi) : zero, VI);
    }

    QUIL_INLINE void setBlock(const VF& uIn, const VF& vIn) {
        u = uIn;
        v = vIn;
        inside = (u >= zero) & (v >= zero) & (u < fw1) & (v < fh1);
        if (allLanes(inside)) {  // the clamps below change nothing then
            c0 = __builtin_convertvector(u, VI);
            r0 = __builtin_convertvector(v, VI);
        } else {
            truncClamped(u, fw1, c0);
            truncClamped(v, fh1, r0);
        }
        fu = u - __builtin_convertvector(c0, VF);
        fv = v - __builtin_convertvector(r0, VF);
        if (offsets32) off = (r0 * widths + c0) * 4;
    }

    // Asks for both image rows around (u, v) + (du, dv) of every fourth lane (one
    // cache line holds four pixels).
    QUIL_INLINE void prefetch(float du, float dv) const {
        if (!canPrefetch) return;
        VI col, row;
        truncClamped(u + du, fw1, col);
        truncClamped(v + dv, fh2, row);
        const VI ahead = (row * widths + col) * 4;
        for (int k = 0; k < kLanes; k += 4) {
            __builtin_prefetch(base + ahead[k], 0, 3);
            __builtin_prefetch(base + ahead[k] + rowFloats, 0, 3);
        }
    }

    // Whether every lane has all four neighbours inside the image.
    QUIL_INLINE bool allInside() const {
        return allLanes(inside);
    }

    // The sample of lane k, which has all four neighbours inside the image, from
    // the pixels as they are (non-finite ones included).
    QUIL_INLINE V4 rawInside(int k) const {
        const float* p = offsets32 ? base + off[k]
                                   : base + (std::size_t(r0[k]) * std::size_t(img->width) + std::size_t(c0[k])) * 4;
        if constexpr (kLanes == 8)
            return bilinearInsideDownFirst<false>(p, rowFloats, fu[k], fv[k]);
        else
            return bilinearInside<false>(p, rowFloats, fu[k], fv[k]);
    }
    // The sample of lane k from the pixels as they are; false where it is
    // transparent for certain.
    QUIL_INLINE bool rawSample(int k, V4& out) const {
        if (inside[k]) {
            out = rawInside(k);
            return true;
        }
        return sampleImageAs<false>(*img, u[k], v[k], out);
    }
    // Raw samples of every lane made good: those that came out non-finite taken
    // again with non-finite pixels counted as transparent black.
    QUIL_INLINE void cleanLanes(V4 (&fg)[kLanes]) const {
        for (int k = 0; k < kLanes; ++k)
            if (!finite(fg[k])) fg[k] = Clean<kLanes>::sample(*img, u[k], v[k]);
    }

    // The sample of lane k, which has all four neighbours inside the image,
    // non-finite pixels counted as transparent black.
    QUIL_INLINE V4 sampleInside(int k) const {
        const V4 s = rawInside(k);
        if (finite(s)) [[likely]]
            return s;
        return Clean<kLanes>::sample(*img, u[k], v[k]);
    }
    // The same for every lane of a block whose lanes are all inside the image: one
    // look at the block's sum, lane by lane only where that came out non-finite.
    QUIL_INLINE void sampleInsideBlock(V4 (&fg)[kLanes]) const {
        V4 sum = {};
        for (int k = 0; k < kLanes; ++k) sum += fg[k] = rawInside(k);
        if (!finite(sum)) [[unlikely]]
            cleanLanes(fg);
    }

    // Lane k's 2 x 2 block (all inside the image) mixed down: the left column's
    // value in the low half, the right column's in the high half (eight lanes only).
    // kOffsets32: the caller knows that offsets32 holds. Non-finite pixels are kept
    // unless kClean: the caller looks at the mixed result.
    template <bool kOffsets32 = false, bool kClean = false>
    QUIL_INLINE VF downInside(int k) const {
        static_assert(kLanes == 8);
        const float* p = kOffsets32 || offsets32
                             ? base + off[k]
                             : base + (std::size_t(r0[k]) * std::size_t(img->width) + std::size_t(c0[k])) * 4;
        const VF top = loadPair<kClean>(p), bottom = loadPair<kClean>(p + rowFloats);
        return top + (bottom - top) * fv[k];
    }

    // The sample of lane k (non-finite pixels counted as transparent black); false
    // where it is transparent for certain.
    QUIL_INLINE bool sample(int k, V4& out) const {
        if (inside[k]) {
            out = sampleInside(k);
            return true;
        }
        return sampleImage<kLanes>(*img, u[k], v[k], out);
    }
    // The samples of lanes [0, n) (transparent from n on, and where that is
    // certain), non-finite pixels counted as transparent black: one look at the
    // block's sum, lane by lane only where that came out non-finite.
    QUIL_INLINE void sampleBlock(int n, V4 (&fg)[kLanes]) const {
        V4 sum = {};
        for (int k = 0; k < kLanes; ++k) {
            if (k >= n || !rawSample(k, fg[k])) fg[k] = V4{};
            sum += fg[k];
        }
        if (!finite(sum)) [[unlikely]]
            cleanLanes(fg);
    }
};

// Sets lane k of iota to k.
template <class VF>
QUIL_INLINE void laneIndices(VF& iota) {
    for (int k = 0; k < int(sizeof(VF) / sizeof(float)); ++k) iota[k] = float(k);
}

// Largest number of consecutive Normal layers drawn together.
constexpr int kMaxFused = 4;

// Where glass samples the light behind it: the source's bounds as floats for
// clamping positions, and what reading a pixel involves.
struct SourceGrid {
    const Surface* s;
    float fx0, fx1, fy0, fy1;  // clamping range of positions: [x0, x1 - 1] x [y0, y1 - 1]
    bool plain;                // no conversions on reading
    bool offsets32;            // every pixel's byte offset from data fits in 32 bits
};

inline SourceGrid sourceGrid(const Surface& s) {
    SourceGrid g{&s, float(s.x0), float(s.x1 - 1), float(s.y0), float(s.y1 - 1), !s.opaque && !s.unpremultiplied,
                 false};
    const std::int64_t extent =
        std::abs(std::int64_t(s.rowBytes)) * (std::int64_t(s.y1) - s.y0) + 16 * (std::int64_t(s.x1) - s.x0);
    g.offsets32 = extent < (std::int64_t(1) << 31);
    return g;
}

}  // namespace quil::pixels

#pragma GCC diagnostic pop

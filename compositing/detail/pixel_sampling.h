#pragma once
// Shared pieces of the CPU compositor's pixel loops (internal to compositing/): the
// pass being rendered, bilinear sampling of layer images for blocks of neighbouring
// pixels, and the source as glass reads it. The loops of both instruction-set
// variants (compositing/detail/normal_span.inl, glass_span.inl) build on them.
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
#include "image/detail/simd.h"
#include "image/rgba.h"

namespace quil::pixels {

using simd::allLanes;
using simd::Channels;
using simd::laneIndices;
using simd::roundedHere;

// One RGBA pixel in a 128-bit register.
using V4 = simd::F4;
using I4 = simd::I4;

// The lane operations of a loop of kLanes lanes: 4 on the baseline instruction set,
// 8 with AVX2 (see image/detail/simd.h).
template <int kLanes>
struct LanesOf;
template <>
struct LanesOf<4> {
    using type = simd::Lanes4;
};
template <>
struct LanesOf<8> {
    using type = simd::Lanes8;
};
template <int kLanes>
using Lanes = typename LanesOf<kLanes>::type;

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

// Source pixels are converted with each product rounded on its own (roundedHere):
// whether the compiler would fuse it into the arithmetic that follows depends on the
// code around it, so without this the rare second take of a sample (see above)
// could round differently from the loop.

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

// An ordinary layer's sample fg blended into the output pixel d with `mode`.
QUIL_INLINE void applyImagePixel(float* d, V4 fg, V4 scale, int mode) {
    if (fg[3] <= 0.0f) return;
    const V4 s = fg * scale;
    const float alpha = clamp01(s[3]);
    blendPixel(d, __builtin_shufflevector(s, V4{} + alpha, 0, 1, 2, 7), alpha, mode);
}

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
    // the pixels as they are (non-finite ones included) or, with kClean, with
    // non-finite pixels counted as transparent black.
    template <bool kClean = false>
    QUIL_INLINE V4 rawInside(int k) const {
        const float* p = offsets32 ? base + off[k]
                                   : base + (std::size_t(r0[k]) * std::size_t(img->width) + std::size_t(c0[k])) * 4;
        if constexpr (kLanes == 8)
            return bilinearInsideDownFirst<kClean>(p, rowFloats, fu[k], fv[k]);
        else
            return bilinearInside<kClean>(p, rowFloats, fu[k], fv[k]);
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

// Largest number of consecutive Normal layers drawn together.
constexpr int kMaxFused = 4;

// One layer image sampled for a block of lanes (the first n wanted) as channel
// vectors, transparent where that is certain; kClean: non-finite pixels count as
// transparent black. Each lane's sample depends only on its own position, never on
// the block it falls in.
//
// Baseline: every lane mixed across, then down, on its own.
template <bool kClean>
QUIL_INLINE Channels<V4> sampleChannels(const ImageLanes<4>& lane, int n) {
    V4 px[4];
    if (n == 4 && lane.allInside()) {  // the common case, without a test per lane
        if (lane.offsets32)
            for (int k = 0; k < 4; ++k)
                px[k] = bilinearInside<kClean>(lane.base + lane.off[k], lane.rowFloats, lane.fu[k], lane.fv[k]);
        else
            for (int k = 0; k < 4; ++k) px[k] = lane.template rawInside<kClean>(k);
        return simd::Lanes4::toChannels(px);
    }
    for (int k = 0; k < 4; ++k) {
        px[k] = V4{};
        if (k >= n) continue;
        if (lane.inside[k])
            px[k] = lane.template rawInside<kClean>(k);
        else if (!sampleImageAs<kClean>(*lane.img, lane.u[k], lane.v[k], px[k]))
            px[k] = V4{};
    }
    return simd::Lanes4::toChannels(px);
}

// Eight pixels' 2 x 2 blocks, each already mixed down (left column | right column
// in one register, pixel k in down[k]), mixed across with the fractions fu (lane k
// for pixel k) straight into channel vectors: the same arithmetic as mixing each
// pixel across on its own, with the transposition folded in.
QUIL_INLINE_AVX2 void acrossToChannels(const __m256* down, __m256 fu, __m256& r, __m256& g, __m256& b,
                                       __m256& a) {
    __m256 half[2][4];  // [pixels 0-3 | 4-7][channel]: left of 4 pixels | right of the same 4
    for (int h = 0; h < 2; ++h) {
        const __m256* d = down + 4 * h;
        const __m256 u0 = _mm256_unpacklo_ps(d[0], d[1]);  // L0r L1r L0g L1g | R0r R1r R0g R1g
        const __m256 u1 = _mm256_unpackhi_ps(d[0], d[1]);  // L0b L1b L0a L1a | R0b R1b R0a R1a
        const __m256 u2 = _mm256_unpacklo_ps(d[2], d[3]);
        const __m256 u3 = _mm256_unpackhi_ps(d[2], d[3]);
        half[h][0] = _mm256_shuffle_ps(u0, u2, 0x44);
        half[h][1] = _mm256_shuffle_ps(u0, u2, 0xEE);
        half[h][2] = _mm256_shuffle_ps(u1, u3, 0x44);
        half[h][3] = _mm256_shuffle_ps(u1, u3, 0xEE);
    }
    __m256 out[4];
    for (int c = 0; c < 4; ++c) {
        const __m256 left = _mm256_permute2f128_ps(half[0][c], half[1][c], 0x20);
        const __m256 right = _mm256_permute2f128_ps(half[0][c], half[1][c], 0x31);
        out[c] = _mm256_fmadd_ps(_mm256_sub_ps(right, left), fu, left);
    }
    r = out[0];
    g = out[1];
    b = out[2];
    a = out[3];
}

// AVX2: lanes with all four neighbours inside the image are mixed down and then
// across in eight lanes; the others are sampled on their own. A lane's arithmetic
// thus never depends on how the compiler fuses the scalar path.
template <bool kClean>
QUIL_INLINE_AVX2 Channels<simd::F8> sampleChannels(const ImageLanes<8>& lane, int n) {
    using F8 = simd::F8;
    __m256 down[8], r, g, b, a;
    if (n == 8 && lane.allInside()) {
        if (lane.offsets32)
            for (int k = 0; k < 8; ++k) down[k] = __m256(lane.template downInside<true, kClean>(k));
        else
            for (int k = 0; k < 8; ++k) down[k] = __m256(lane.template downInside<false, kClean>(k));
        acrossToChannels(down, __m256(lane.fu), r, g, b, a);
        return {F8(r), F8(g), F8(b), F8(a)};
    }
    V4 edge[8];
    int mixed = 0;  // lanes taken from `down`
    for (int k = 0; k < 8; ++k) {
        down[k] = _mm256_setzero_ps();
        edge[k] = V4{};
        if (k >= n) continue;
        if (lane.inside[k]) {
            down[k] = __m256(lane.template downInside<false, kClean>(k));
            mixed |= 1 << k;
        } else if (!sampleImageAs<kClean>(*lane.img, lane.u[k], lane.v[k], edge[k])) {
            edge[k] = V4{};
        }
    }
    acrossToChannels(down, __m256(lane.fu), r, g, b, a);
    const Channels<F8> e = simd::Lanes8::toChannels(edge);
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256 takeEdge = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(mixed), bits), _mm256_setzero_si256()));
    return {F8(_mm256_blendv_ps(r, __m256(e.r), takeEdge)), F8(_mm256_blendv_ps(g, __m256(e.g), takeEdge)),
            F8(_mm256_blendv_ps(b, __m256(e.b), takeEdge)), F8(_mm256_blendv_ps(a, __m256(e.a), takeEdge))};
}


// The samples of a run of kCount layer images (lanes[l] for layer l) over one block
// of a loop of kLanes lanes, the first n lanes wanted, layer by layer as channel
// vectors: layer(l) is sampleChannels<kClean> of lanes[l]. kInside: every lane of
// every layer has all four neighbours inside its image (n is kLanes then). In what
// order the image is read is up to the instruction set.
template <int kLanes, int kCount, bool kClean, bool kInside>
struct RunSamples;

// Baseline, some lane outside an image: each layer read when it is asked for.
template <int kCount, bool kClean>
struct RunSamples<4, kCount, kClean, false> {
    const ImageLanes<4> (&lanes)[kCount];
    int n;

    QUIL_INLINE RunSamples(const ImageLanes<4> (&runLanes)[kCount], int wanted) : lanes(runLanes), n(wanted) {}
    QUIL_INLINE Channels<V4> layer(int l) const { return sampleChannels<kClean>(lanes[l], n); }
};

// Baseline, every layer inside: all of them read first, pixel by pixel and every
// layer in turn, so that the reads of all layers come close together (their cache
// misses overlap) and wait in registers.
template <int kCount, bool kClean>
struct RunSamples<4, kCount, kClean, true> {
    V4 px[kCount][4];

    QUIL_INLINE RunSamples(const ImageLanes<4> (&lanes)[kCount], int) {
        bool offsets32 = true;
        for (int l = 0; l < kCount; ++l) offsets32 = offsets32 && lanes[l].offsets32;
        if (offsets32) {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < kCount; ++l) {
                    const ImageLanes<4>& lane = lanes[l];
                    px[l][k] = bilinearInside<kClean>(lane.base + lane.off[k], lane.rowFloats, lane.fu[k], lane.fv[k]);
                }
        } else {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < kCount; ++l) px[l][k] = lanes[l].template rawInside<kClean>(k);
        }
    }
    QUIL_INLINE Channels<V4> layer(int l) const { return simd::Lanes4::toChannels(px[l]); }
};

// AVX2: each layer read when it is asked for (eight lanes of every layer would not
// stay in registers).
template <int kCount, bool kClean, bool kInside>
struct RunSamples<8, kCount, kClean, kInside> {
    const ImageLanes<8> (&lanes)[kCount];
    int n;

    QUIL_INLINE_AVX2 RunSamples(const ImageLanes<8> (&runLanes)[kCount], int wanted) : lanes(runLanes), n(wanted) {}
    QUIL_INLINE_AVX2 Channels<simd::F8> layer(int l) const { return sampleChannels<kClean>(lanes[l], kInside ? 8 : n); }
};

}  // namespace quil::pixels


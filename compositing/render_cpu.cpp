#include "compositing/render_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "compositing/blend_modes.h"
#include "compositing/layer.h"
#include "compositing/scratch_frames.h"
#include "image/parallel.h"

// Every helper of the pixel loops is forced inline so that each instruction-set
// variant (a function carrying its own target attribute) compiles the whole loop
// for its own instruction set.
#define QUIL_INLINE inline __attribute__((always_inline))
#define QUIL_LAMBDA_INLINE __attribute__((always_inline))

namespace quil {
namespace {

// Rows per parallel work item.
constexpr int kSlabRows = 16;
// Columns per strip of a slab (see renderRowsImpl). A 512 x 16 strip of a layer at
// scale 1 reads about 512 x 18 of its image pixels (147 KiB of float RGBA) whatever
// its rotation, so three layers' lines stay within a 512 KiB second-level cache.
constexpr std::int64_t kStripColumns = 512;
// Straight colour is recovered only where alpha is above this.
constexpr float kMinAlpha = 1e-8f;
// Tint of the light a glass surface reflects.
constexpr float kReflectR = 0.92f, kReflectG = 0.97f, kReflectB = 1.0f;
// Largest share of reflected light taken from a glass map's blue channel.
constexpr float kMaxReflection = 0.4f;
// Weights of the five-tap softening of transmitted light (centre, each neighbour).
constexpr float kSoftCentre = 0.4f, kSoftSide = 0.15f;

// One RGBA pixel in a 128-bit register.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

QUIL_INLINE V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_INLINE void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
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

// A source pixel as premultiplied colour: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied.
QUIL_INLINE V4 convertSource(V4 p, const Surface& s) {
    const V4 one = {1, 1, 1, 1};
    if (s.opaque) p = __builtin_shufflevector(p, one, 0, 1, 2, 7);
    if (s.unpremultiplied) p = p * __builtin_shufflevector(p, one, 3, 3, 3, 7);
    return p;
}
QUIL_INLINE V4 readSource(const Surface& s, std::int64_t x, std::int64_t y) {
    return convertSource(load(s.pixel(x, y)), s);
}

// Bilinear mix of the 2 x 2 pixels whose top-left one is at p (all inside the
// image): horizontal first, then vertical.
QUIL_INLINE V4 bilinearInside(const float* p, std::size_t rowFloats, float fu, float fv) {
    const float* q = p + rowFloats;
    return mix(mix(load(p), load(p + 4), fu), mix(load(q), load(q + 4), fu), fv);
}

// Whether all four neighbours of (u, v) lie inside the image.
QUIL_INLINE bool allInside(const RGBA& img, float u, float v) {
    return u >= 0.0f && v >= 0.0f && u < float(img.width - 1) && v < float(img.height - 1);
}

// Bilinear sample of a layer image at image column u, row v (pixel centres at
// integers), transparent outside: the rule of RGBA::sample in single precision.
// Returns false where the sample is transparent for certain (outside or NaN).
QUIL_INLINE bool sampleImage(const RGBA& img, float u, float v, V4& out) {
    const int w = img.width, h = img.height;
    const float* base = img.pixels.data();
    if (allInside(img, u, v)) {
        const int c0 = int(u), r0 = int(v);
        out = bilinearInside(base + (std::size_t(r0) * std::size_t(w) + std::size_t(c0)) * 4, std::size_t(w) * 4,
                             u - float(c0), v - float(r0));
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
            p[k] = load(base + (std::size_t(r) * std::size_t(w) + std::size_t(c)) * 4);
    }
    out = mix(mix(p[0], p[1], fu), mix(p[2], p[3], fu), fv);
    return true;
}

// Copies a composed row to the destination without reading the destination's
// cache lines first (non-temporal stores where the row is 16-byte aligned).
QUIL_INLINE void streamRow(const float* row, float* dst, std::size_t pixels) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 15) != 0) {
        std::memcpy(dst, row, pixels * 16);
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i) _mm_stream_ps(dst + i * 4, _mm_load_ps(row + i * 4));
}

// Whether row j of the window is a plain block copy of the source.
QUIL_INLINE bool copiesSourceRow(const Pass& P, std::int64_t j) {
    const Surface& s = P.src;
    return !P.srcEmpty && j >= s.y0 && j < s.y1 && P.win.x0 >= s.x0 && P.win.x1 <= s.x1 && !s.opaque &&
           !s.unpremultiplied;
}

// Background of row j over the window: the source, or transparent outside it.
// Columns [skip0, skip1) are left out when the row is a block copy (a layer then
// reads its backdrop straight from the source row).
QUIL_INLINE void background(const Pass& P, std::int64_t j, float* row, std::int64_t skip0 = 0,
                            std::int64_t skip1 = 0) {
    const Surface& s = P.src;
    const std::int64_t x0 = P.win.x0, x1 = P.win.x1;
    const bool rowInside = !P.srcEmpty && j >= s.y0 && j < s.y1;
    if (copiesSourceRow(P, j)) {
        if (skip0 < skip1) {
            std::memcpy(row, s.pixel(x0, j), std::size_t(skip0 - x0) * 16);
            std::memcpy(row + (skip1 - x0) * 4, s.pixel(skip1, j), std::size_t(x1 - skip1) * 16);
            return;
        }
        std::memcpy(row, s.pixel(x0, j), std::size_t(x1 - x0) * 16);
        return;
    }
    const std::int64_t in0 = rowInside ? std::clamp<std::int64_t>(s.x0, x0, x1) : x1;
    const std::int64_t in1 = rowInside ? std::clamp<std::int64_t>(s.x1, in0, x1) : x1;
    std::memset(row, 0, std::size_t(in0 - x0) * 16);
    for (std::int64_t i = in0; i < in1; ++i) store(row + (i - x0) * 4, readSource(s, i, j));
    std::memset(row + (in1 - x0) * 4, 0, std::size_t(x1 - in1) * 16);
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

    // The sample of lane k, which has all four neighbours inside the image.
    QUIL_INLINE V4 sampleInside(int k) const {
        const float* p = offsets32 ? base + off[k]
                                   : base + (std::size_t(r0[k]) * std::size_t(img->width) + std::size_t(c0[k])) * 4;
        if constexpr (kLanes == 8) {
            // Both columns of the 2 x 2 block in one 256-bit register each row: mixed
            // down first, then across (the same bilinear value within rounding).
            VF top, bottom;
            std::memcpy(&top, p, sizeof top);
            std::memcpy(&bottom, p + rowFloats, sizeof bottom);
            const VF down = top + (bottom - top) * fv[k];
            const V4 left = __builtin_shufflevector(down, down, 0, 1, 2, 3);
            const V4 right = __builtin_shufflevector(down, down, 4, 5, 6, 7);
            return left + (right - left) * fu[k];
        } else {
            return bilinearInside(p, rowFloats, fu[k], fv[k]);
        }
    }

    // Lane k's 2 x 2 block (all inside the image) mixed down: the left column's
    // value in the low half, the right column's in the high half (eight lanes only).
    // kOffsets32: the caller knows that offsets32 holds.
    template <bool kOffsets32 = false>
    QUIL_INLINE VF downInside(int k) const {
        static_assert(kLanes == 8);
        const float* p = kOffsets32 || offsets32
                             ? base + off[k]
                             : base + (std::size_t(r0[k]) * std::size_t(img->width) + std::size_t(c0[k])) * 4;
        VF top, bottom;
        std::memcpy(&top, p, sizeof top);
        std::memcpy(&bottom, p + rowFloats, sizeof bottom);
        return top + (bottom - top) * fv[k];
    }

    // The sample of lane k; false where it is transparent for certain.
    QUIL_INLINE bool sample(int k, V4& out) const {
        if (inside[k]) {
            out = sampleInside(k);
            return true;
        }
        return sampleImage(*img, u[k], v[k], out);
    }
};

// Sets lane k of iota to k.
template <class VF>
QUIL_INLINE void laneIndices(VF& iota) {
    for (int k = 0; k < int(sizeof(VF) / sizeof(float)); ++k) iota[k] = float(k);
}

constexpr int kMaxFused = 4;

// The AVX2 loop for Normal image layers (defined with the other AVX2 loops below).
__attribute__((target("avx2,fma"))) void normalLanesAvx2(const Pass& P, const PreparedLayer* const* group,
                                                          int count, float py, std::int64_t c0, std::int64_t c1,
                                                          float* row, const float* under);

// An image or video layer over columns [i0, i1) of row j (layer-space row py).
// under: where the backdrop of the window's row is read (the row itself if null;
// Normal layers only).
template <bool kNormal, int kLanes>
QUIL_INLINE void imageSpanMode(const Pass& P, const PreparedLayer& L, float py, std::int64_t i0, std::int64_t i1,
                               float* row, const float* under = nullptr) {
    if constexpr (kNormal && kLanes == 8) {
        const PreparedLayer* group[1] = {&L};
        normalLanesAvx2(P, group, 1, py, i0, i1, row, under);
        return;
    }
    using VF = typename Lanes<kLanes>::F;
    ImageLanes<kLanes> lanes(*L.asset);
    const V4 scale = {L.gain, L.gain, L.gain, L.opacity};
    const float uy = L.u.y * py, vy = L.v.y * py;
    const float aheadU = -L.u.y * float(kPrefetchRows), aheadV = -L.v.y * float(kPrefetchRows);
    VF iota;
    laneIndices(iota);
    const std::int64_t sx0 = P.src.x0;
    float* out = row + (i0 - P.win.x0) * 4;
    const float* below = under ? under + (i0 - P.win.x0) * 4 : out;
    for (std::int64_t i = i0; i < i1; i += kLanes, out += 4 * kLanes, below += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, i1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const VF px = (first + iota) + 0.5f;
        lanes.setBlock(L.u.x * px + uy + L.u.z, L.v.x * px + vy + L.v.z);
        lanes.prefetch(aheadU, aheadV);
        if constexpr (kNormal) {
            if (n == kLanes && lanes.allInside()) {  // the common case, without per-pixel tests
                for (int k = 0; k < kLanes; ++k)
                    store(out + k * 4, normalOver(load(below + k * 4), lanes.sampleInside(k), scale));
                continue;
            }
        }
        if (below != out) std::memcpy(out, below, std::size_t(n) * 16);
        for (int k = 0; k < n; ++k) {
            V4 fg;
            if (!lanes.sample(k, fg)) continue;
            if constexpr (kNormal)
                normalImagePixel(out + k * 4, fg, scale);
            else
                applyImagePixel(out + k * 4, fg, scale, L.blendMode);
        }
    }
}

template <int kLanes>
QUIL_INLINE void imageSpan(const Pass& P, const PreparedLayer& L, float py, std::int64_t i0, std::int64_t i1,
                           float* row) {
    if (L.blendMode == kBlendNormal)
        imageSpanMode<true, kLanes>(P, L, py, i0, i1, row);
    else
        imageSpanMode<false, kLanes>(P, L, py, i0, i1, row);
}

// Consecutive Normal image layers fused over the columns they all cover: each
// output pixel is read and written once for all of them, the layers applied bottom
// first in registers with the same arithmetic as one at a time.

template <int kLanes>
QUIL_INLINE void fusedNormalSpan(const Pass& P, const PreparedLayer* const* group, int count, float py,
                                 std::int64_t c0, std::int64_t c1, float* row) {
    using VF = typename Lanes<kLanes>::F;
    ImageLanes<kLanes> lanes[kMaxFused];
    V4 scale[kMaxFused];
    float uy[kMaxFused], vy[kMaxFused], aheadU[kMaxFused], aheadV[kMaxFused];
    for (int l = 0; l < count; ++l) {
        const PreparedLayer& L = *group[l];
        lanes[l].init(*L.asset);
        scale[l] = V4{L.gain, L.gain, L.gain, L.opacity};
        uy[l] = L.u.y * py;
        vy[l] = L.v.y * py;
        aheadU[l] = -L.u.y * float(kPrefetchRows);
        aheadV[l] = -L.v.y * float(kPrefetchRows);
    }
    VF iota;
    laneIndices(iota);
    const std::int64_t sx0 = P.src.x0;
    float* out = row + (c0 - P.win.x0) * 4;
    for (std::int64_t i = c0; i < c1; i += kLanes, out += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, c1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const VF px = (first + iota) + 0.5f;
        bool inside = n == kLanes;
        for (int l = 0; l < count; ++l) {
            const PreparedLayer& L = *group[l];
            lanes[l].setBlock(L.u.x * px + uy[l] + L.u.z, L.v.x * px + vy[l] + L.v.z);
            lanes[l].prefetch(aheadU[l], aheadV[l]);
            inside = inside && lanes[l].allInside();
        }
        if (inside) {
            for (int k = 0; k < kLanes; ++k) {
                V4 d = load(out + k * 4);
                for (int l = 0; l < count; ++l) d = normalOver(d, lanes[l].sampleInside(k), scale[l]);
                store(out + k * 4, d);
            }
            continue;
        }
        for (int k = 0; k < n; ++k) {
            for (int l = 0; l < count; ++l) {
                V4 fg;
                if (lanes[l].sample(k, fg)) normalImagePixel(out + k * 4, fg, scale[l]);
            }
        }
    }
}

// Where glass samples the light behind it: the source's bounds as floats for
// clamping positions, and what reading a pixel involves.
struct SourceGrid {
    const Surface* s;
    float fx0, fx1, fy0, fy1;  // clamping range of positions: [x0, x1 - 1] x [y0, y1 - 1]
    bool plain;                // no conversions on reading
    bool offsets32;            // every pixel's byte offset from data fits in 32 bits
};

SourceGrid sourceGrid(const Surface& s) {
    SourceGrid g{&s, float(s.x0), float(s.x1 - 1), float(s.y0), float(s.y1 - 1), !s.opaque && !s.unpremultiplied,
                 false};
    const std::int64_t extent =
        std::abs(std::int64_t(s.rowBytes)) * (std::int64_t(s.y1) - s.y0) + 16 * (std::int64_t(s.x1) - s.x0);
    g.offsets32 = extent < (std::int64_t(1) << 31);
    return g;
}

// The red and green channels of kLanes pixels, one lane per pixel.
QUIL_INLINE void redsAndGreens(const V4* fg, Lanes<4>::F& r, Lanes<4>::F& g) {
    const V4 a = __builtin_shufflevector(fg[0], fg[1], 0, 1, 4, 5);  // r0 g0 r1 g1
    const V4 b = __builtin_shufflevector(fg[2], fg[3], 0, 1, 4, 5);  // r2 g2 r3 g3
    r = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    g = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
QUIL_INLINE void redsAndGreens(const V4* fg, Lanes<8>::F& r, Lanes<8>::F& g) {
    V4 r0, g0, r1, g1;
    redsAndGreens(fg, r0, g0);
    redsAndGreens(fg + 4, r1, g1);
    r = __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 4, 5, 6, 7);
    g = __builtin_shufflevector(g0, g1, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Positions of transmitted light for a block of lanes, ready for per-pixel reads:
// each position clamped into the source (NaN to its low end), split into the
// top-left neighbour and fractions; the far neighbours clamped into the source
// as well, as byte steps from it.
template <int kLanes>
struct LightLanes {
    using VF = typename Lanes<kLanes>::F;
    using VI = typename Lanes<kLanes>::I;
    VI xa, ya;    // top-left neighbour, host coordinates
    VI off;       // its byte offset from the source's data (when offsets fit 32 bits)
    VI dx, dy;    // byte steps to the right-hand and upper neighbours (0 at the last column or row)
    VF ax, ay;    // fractions
    bool steady;  // every lane steps 16 bytes right and one row up

    QUIL_INLINE void set(const SourceGrid& g, const VF& xIn, const VF& yIn) {
        const Surface& s = *g.s;
        const VF x = xIn > g.fx0 ? (xIn < g.fx1 ? xIn : VF{} + g.fx1) : VF{} + g.fx0;
        const VF y = yIn > g.fy0 ? (yIn < g.fy1 ? yIn : VF{} + g.fy1) : VF{} + g.fy0;
        // floor, lane-wise: truncate, then step down where that went up (negative x).
        xa = __builtin_convertvector(x, VI);
        ya = __builtin_convertvector(y, VI);
        xa = __builtin_convertvector(xa, VF) > x ? xa - 1 : xa;
        ya = __builtin_convertvector(ya, VF) > y ? ya - 1 : ya;
        ax = x - __builtin_convertvector(xa, VF);
        ay = y - __builtin_convertvector(ya, VF);
        const VI x0 = VI{} + s.x0, y0 = VI{} + s.y0, xLast = VI{} + (s.x1 - 1), yLast = VI{} + (s.y1 - 1);
        xa = xa < x0 ? x0 : (xa > xLast ? xLast : xa);
        ya = ya < y0 ? y0 : (ya > yLast ? yLast : ya);
        const VI inner = (xa < xLast) & (ya < yLast);
        dx = (xa < xLast) & 16;
        dy = (ya < yLast) & s.rowBytes;
        if (g.offsets32) off = (ya - y0) * s.rowBytes + (xa - x0) * 16;
        steady = allLanes(inner);
    }

    // Bilinear light of lane k: horizontal first, then towards the next higher row.
    // kSteady: the caller knows that `steady` holds.
    template <bool kSteady = false>
    QUIL_INLINE V4 at(const SourceGrid& g, int k) const {
        const Surface& s = *g.s;
        const char* p = g.offsets32 ? reinterpret_cast<const char*>(s.data) + off[k]
                                    : reinterpret_cast<const char*>(s.pixel(xa[k], ya[k]));
        const bool inner = kSteady || steady;
        const std::ptrdiff_t right = inner ? 16 : dx[k];
        const std::ptrdiff_t up = inner ? std::ptrdiff_t(s.rowBytes) : std::ptrdiff_t(dy[k]);
        V4 q00 = load(reinterpret_cast<const float*>(p));
        V4 q10 = load(reinterpret_cast<const float*>(p + right));
        V4 q01 = load(reinterpret_cast<const float*>(p + up));
        V4 q11 = load(reinterpret_cast<const float*>(p + up + right));
        if (!g.plain) {
            q00 = convertSource(q00, s);
            q10 = convertSource(q10, s);
            q01 = convertSource(q01, s);
            q11 = convertSource(q11, s);
        }
        return mix(mix(q00, q10, ax[k]), mix(q01, q11, ax[k]), ay[k]);
    }
};

// T(position) for a block of lanes: the light at the position, softened by five
// taps when radius >= 0.01 (offsets of +-radius along host x, then host y).
template <int kLanes>
struct TransmittedLanes {
    using VF = typename Lanes<kLanes>::F;
    LightLanes<kLanes> taps[5];
    bool soft = false;

    QUIL_INLINE void set(const SourceGrid& g, const VF& x, const VF& y, float radius) {
        taps[0].set(g, x, y);
        soft = radius >= 0.01f;
        if (!soft) return;
        taps[1].set(g, x + radius, y);
        taps[2].set(g, x - radius, y);
        taps[3].set(g, x, y + radius);
        taps[4].set(g, x, y - radius);
    }

    template <bool kSteady = false>
    QUIL_INLINE V4 at(const SourceGrid& g, int k) const {
        const V4 c = taps[0].template at<kSteady>(g, k);
        if (!soft) return c;
        return kSoftCentre * c + kSoftSide * (((taps[1].at(g, k) + taps[2].at(g, k)) + taps[3].at(g, k)) +
                                              taps[4].at(g, k));
    }
};

// A glass layer over columns [i0, i1) of row j: the map bends the source's light.
// Map coordinates and light positions are computed kLanes columns at a time.
template <int kLanes>
QUIL_INLINE void glassSpan(const Pass& P, const PreparedLayer& L, std::int64_t j, float py, std::int64_t i0,
                           std::int64_t i1, float* row) {
    using VF = typename Lanes<kLanes>::F;
    const RGBA& map = *L.asset;
    const float uy = L.u.y * py, vy = L.v.y * py;
    const std::int64_t sx0 = P.src.x0;
    // The map's normal turned by the layer's rotation and flips, not its scale.
    const float norm = std::sqrt(L.u.x * L.u.x + L.u.y * L.u.y);
    const float exposure = L.opacity > 0.0f ? L.gain / L.opacity : 1.0f;
    const float veil = clamp01(L.veil);
    const bool disperse = L.dispersion > 0.0f;
    const float kr = 1.0f + L.dispersion, kb = 1.0f - L.dispersion;
    const SourceGrid grid = sourceGrid(P.src);
    // Per-channel weights that leave alpha alone.
    const V4 keepVeil = {1.0f - veil, 1.0f - veil, 1.0f - veil, 1.0f}, addVeil = {veil, veil, veil, 0.0f};
    const V4 tint = {kReflectR, kReflectG, kReflectB, 0.0f};
    const V4 expose = {exposure, exposure, exposure, 1.0f};
    ImageLanes<kLanes> lanes(map);
    TransmittedLanes<kLanes> light, red, blue;
    VF iota;
    laneIndices(iota);
    float* out = row + (i0 - P.win.x0) * 4;
    for (std::int64_t i = i0; i < i1; i += kLanes, out += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, i1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const VF px = (first + iota) + 0.5f;
        lanes.setBlock(L.u.x * px + uy + L.u.z, L.v.x * px + vy + L.v.z);
        V4 fg[kLanes];
        for (int k = 0; k < kLanes; ++k)
            if (k >= n || !lanes.sample(k, fg[k])) fg[k] = V4{};
        if (!P.srcEmpty) {
            VF r, g;
            redsAndGreens(fg, r, g);
            const VF nx = 2.0f * r - 1.0f, ny = 2.0f * g - 1.0f;
            const VF dx = (L.u.x * nx + L.v.x * ny) / norm * L.refraction;
            const VF dy = (L.u.y * nx + L.v.y * ny) / norm * L.refraction;
            // Host position of each pixel; layer space points down, host rows up.
            const VF hx = float(i) + iota, hy = VF{} + float(j);
            light.set(grid, hx + dx, hy - dy, L.radius);
            if (disperse) {
                red.set(grid, hx + dx * kr, hy - dy * kr, L.radius);
                blue.set(grid, hx + dx * kb, hy - dy * kb, L.radius);
            }
        }
        // The rest of output pixel k from its transmitted light c (alpha: the light's).
        // kFast: a Normal layer (the same arithmetic without the test of the mode).
        auto finish = [&](int k, V4 c, auto fast) QUIL_LAMBDA_INLINE {
            const float alpha = clamp01(fg[k][3] * L.opacity);
            const float a = c[3];
            // Milky veil, then reflected light, both premultiplied by the light's alpha.
            c = c * keepVeil + a * addVeil;
            const float reflect = std::min(std::max(fg[k][2], 0.0f), kMaxReflection);
            const V4 keepReflect = {1.0f - reflect, 1.0f - reflect, 1.0f - reflect, 1.0f};
            c = c * keepReflect + (a * reflect) * tint;
            c = c * expose;
            if constexpr (decltype(fast)::value) {
                float* d = out + k * 4;
                store(d, c * alpha + load(d) * (1.0f - alpha));
            } else {
                blendPixel(out + k * 4, c * alpha, alpha, L.blendMode);
            }
        };
        const bool fast = n == kLanes && !P.srcEmpty && L.blendMode == kBlendNormal && light.taps[0].steady &&
                          !light.soft && (!disperse || (red.taps[0].steady && blue.taps[0].steady));
        if (fast && disperse) {
            // Two pixels at a time, so that one division serves both: per pixel
            // red = red.r / red.a * a and blue = blue.b / blue.a * a (0 where that
            // alpha is not above 1e-8). Pixels the map leaves clear are computed but
            // not stored.
            [&]<int... K>(std::integer_sequence<int, K...>) QUIL_LAMBDA_INLINE {
                (
                    [&]() QUIL_LAMBDA_INLINE {
                        constexpr int k0 = 2 * K, k1 = 2 * K + 1;
                        const V4 c0 = light.template at<true>(grid, k0), c1 = light.template at<true>(grid, k1);
                        const V4 r0 = red.template at<true>(grid, k0), b0 = blue.template at<true>(grid, k0);
                        const V4 r1 = red.template at<true>(grid, k1), b1 = blue.template at<true>(grid, k1);
                        const V4 rb0 = __builtin_shufflevector(r0, b0, 0, 6, 3, 7);  // r, b, r.a, b.a
                        const V4 rb1 = __builtin_shufflevector(r1, b1, 0, 6, 3, 7);
                        const V4 num = __builtin_shufflevector(rb0, rb1, 0, 1, 4, 5);
                        const V4 den = __builtin_shufflevector(rb0, rb1, 2, 3, 6, 7);
                        const V4 a = __builtin_shufflevector(c0, c1, 3, 3, 7, 7);
                        const V4 spread = (V4)((den > kMinAlpha) & (I4)((num / den) * a));
                        if (!(fg[k0][3] <= 0.0f)) finish(k0, __builtin_shufflevector(c0, spread, 4, 1, 5, 3), std::true_type{});
                        if (!(fg[k1][3] <= 0.0f)) finish(k1, __builtin_shufflevector(c1, spread, 6, 1, 7, 3), std::true_type{});
                    }(),
                    ...);
            }(std::make_integer_sequence<int, kLanes / 2>{});
            continue;
        }
        if (fast) {
            [&]<int... K>(std::integer_sequence<int, K...>) QUIL_LAMBDA_INLINE {
                ((!(fg[K][3] <= 0.0f) ? finish(K, light.template at<true>(grid, K), std::true_type{}) : void()), ...);
            }(std::make_integer_sequence<int, kLanes>{});
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (fg[k][3] <= 0.0f) continue;
            V4 c = {};
            if (!P.srcEmpty) c = light.at(grid, k);
            const float a = c[3];
            if (disperse && !P.srcEmpty) {
                // red = red.r / red.a * a and blue = blue.b / blue.a * a (0 where that
                // alpha is not above 1e-8), both divisions in one instruction.
                const V4 rs = red.at(grid, k), bs = blue.at(grid, k);
                const V4 num = __builtin_shufflevector(rs, bs, 0, 6, 0, 6);
                const V4 den = __builtin_shufflevector(rs, bs, 3, 7, 3, 7);
                const V4 spread = (V4)((den > kMinAlpha) & (I4)((num / den) * a));
                c = __builtin_shufflevector(c, spread, 4, 1, 5, 3);
            }
            finish(k, c, std::false_type{});
        }
    }
}

// ---------------------------------------------------------------------------
// The glass loop for AVX2: the per-pixel arithmetic after the map sample runs in
// eight lanes, one pixel per lane, and only the reads of the light behind the glass
// go pixel by pixel. Each pixel's arithmetic is the same whichever block it falls
// in, so results do not depend on where a window starts.

#define QUIL_AVX2_INLINE inline __attribute__((always_inline, target("avx2,fma")))

// Eight RGBA pixels (pixel k in V4 k) as four channel vectors, lane k = pixel k.
QUIL_AVX2_INLINE void toChannels(const V4* px, __m256& r, __m256& g, __m256& b, __m256& a) {
    const __m256 t0 = _mm256_set_m128(__m128(px[4]), __m128(px[0]));
    const __m256 t1 = _mm256_set_m128(__m128(px[5]), __m128(px[1]));
    const __m256 t2 = _mm256_set_m128(__m128(px[6]), __m128(px[2]));
    const __m256 t3 = _mm256_set_m128(__m128(px[7]), __m128(px[3]));
    const __m256 u0 = _mm256_unpacklo_ps(t0, t1);  // r0 r1 g0 g1 | r4 r5 g4 g5
    const __m256 u1 = _mm256_unpackhi_ps(t0, t1);  // b0 b1 a0 a1 | b4 b5 a4 a5
    const __m256 u2 = _mm256_unpacklo_ps(t2, t3);  // r2 r3 g2 g3 | r6 r7 g6 g7
    const __m256 u3 = _mm256_unpackhi_ps(t2, t3);  // b2 b3 a2 a3 | b6 b7 a6 a7
    r = _mm256_shuffle_ps(u0, u2, 0x44);
    g = _mm256_shuffle_ps(u0, u2, 0xEE);
    b = _mm256_shuffle_ps(u1, u3, 0x44);
    a = _mm256_shuffle_ps(u1, u3, 0xEE);
}

// The inverse of toChannels.
QUIL_AVX2_INLINE void toPixels(__m256 r, __m256 g, __m256 b, __m256 a, V4* px) {
    const __m256 u0 = _mm256_unpacklo_ps(r, g);  // r0 g0 r1 g1 | r4 g4 r5 g5
    const __m256 u1 = _mm256_unpackhi_ps(r, g);  // r2 g2 r3 g3 | r6 g6 r7 g7
    const __m256 u2 = _mm256_unpacklo_ps(b, a);  // b0 a0 b1 a1 | b4 a4 b5 a5
    const __m256 u3 = _mm256_unpackhi_ps(b, a);  // b2 a2 b3 a3 | b6 a6 b7 a7
    const __m256 p[4] = {_mm256_shuffle_ps(u0, u2, 0x44), _mm256_shuffle_ps(u0, u2, 0xEE),
                         _mm256_shuffle_ps(u1, u3, 0x44), _mm256_shuffle_ps(u1, u3, 0xEE)};
    for (int k = 0; k < 4; ++k) {
        px[k] = V4(_mm256_castps256_ps128(p[k]));
        px[k + 4] = V4(_mm256_extractf128_ps(p[k], 1));
    }
}

// Eight pixels' 2 x 2 blocks, each already mixed down (left column | right column
// in one register, pixel k in down[k]), mixed across with the fractions fu (lane k
// for pixel k) straight into channel vectors: the same arithmetic as mixing each
// pixel across on its own, with the transposition folded in.
QUIL_AVX2_INLINE void acrossToChannels(const __m256* down, __m256 fu, __m256& r, __m256& g, __m256& b,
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

// One layer image sampled for a block of eight lanes (the first n wanted) as
// channel vectors. Lanes with all four neighbours inside the image are mixed down
// and then across in eight lanes; the others are sampled on their own (transparent
// where that is certain). A lane's arithmetic thus depends only on its own position,
// never on the block it falls in or on how the compiler fuses the scalar path.
QUIL_AVX2_INLINE void sampleChannels(const ImageLanes<8>& lane, int n, __m256& r, __m256& g, __m256& b,
                                     __m256& a) {
    __m256 down[8];
    if (n == 8 && lane.allInside()) {
        if (lane.offsets32)
            for (int k = 0; k < 8; ++k) down[k] = __m256(lane.template downInside<true>(k));
        else
            for (int k = 0; k < 8; ++k) down[k] = __m256(lane.downInside(k));
        acrossToChannels(down, __m256(lane.fu), r, g, b, a);
        return;
    }
    V4 edge[8];
    int mixed = 0;  // lanes taken from `down`
    for (int k = 0; k < 8; ++k) {
        down[k] = _mm256_setzero_ps();
        edge[k] = V4{};
        if (k >= n) continue;
        if (lane.inside[k]) {
            down[k] = __m256(lane.downInside(k));
            mixed |= 1 << k;
        } else if (!sampleImage(*lane.img, lane.u[k], lane.v[k], edge[k])) {
            edge[k] = V4{};
        }
    }
    acrossToChannels(down, __m256(lane.fu), r, g, b, a);
    __m256 er, eg, eb, ea;
    toChannels(edge, er, eg, eb, ea);
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256 takeEdge = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(mixed), bits), _mm256_setzero_si256()));
    r = _mm256_blendv_ps(r, er, takeEdge);
    g = _mm256_blendv_ps(g, eg, takeEdge);
    b = _mm256_blendv_ps(b, eb, takeEdge);
    a = _mm256_blendv_ps(a, ea, takeEdge);
}

// The source as eight-lane constants for locating light.
struct Grid8 {
    const char* data;
    std::ptrdiff_t rowBytes;
    __m256 fx0, fx1, fy0, fy1;   // clamping range of positions
    __m256i x0, y0, xLast, yLast, stepUp;
};

QUIL_AVX2_INLINE Grid8 grid8(const Surface& s) {
    return {reinterpret_cast<const char*>(s.data),
            std::ptrdiff_t(s.rowBytes),
            _mm256_set1_ps(float(s.x0)),
            _mm256_set1_ps(float(s.x1 - 1)),
            _mm256_set1_ps(float(s.y0)),
            _mm256_set1_ps(float(s.y1 - 1)),
            _mm256_set1_epi32(s.x0),
            _mm256_set1_epi32(s.y0),
            _mm256_set1_epi32(s.x1 - 1),
            _mm256_set1_epi32(s.y1 - 1),
            _mm256_set1_epi32(s.rowBytes)};
}

// Eight positions of light, each clamped into the source (NaN to its low end) and
// split into the top-left neighbour (a byte offset from the data, which fits 32
// bits), the byte steps to the right-hand and upper neighbours (0 at the last
// column or row) and the fractions.
struct Taps8 {
    alignas(32) std::int32_t off[8];
    alignas(32) std::int32_t right[8];
    alignas(32) std::int32_t up[8];
    alignas(32) float ax[8];
    alignas(32) float ay[8];
    bool inner;  // every lane steps 16 bytes right and one row up
};

QUIL_AVX2_INLINE void locate(const Grid8& g, __m256 x, __m256 y, Taps8& t) {
    x = _mm256_min_ps(_mm256_max_ps(x, g.fx0), g.fx1);  // max gives its second operand for NaN
    y = _mm256_min_ps(_mm256_max_ps(y, g.fy0), g.fy1);
    const __m256 xf = _mm256_floor_ps(x), yf = _mm256_floor_ps(y);
    _mm256_store_ps(t.ax, _mm256_sub_ps(x, xf));
    _mm256_store_ps(t.ay, _mm256_sub_ps(y, yf));
    const __m256i xa = _mm256_cvttps_epi32(xf), ya = _mm256_cvttps_epi32(yf);
    const __m256i rightOk = _mm256_cmpgt_epi32(g.xLast, xa), upOk = _mm256_cmpgt_epi32(g.yLast, ya);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.right), _mm256_and_si256(rightOk, _mm256_set1_epi32(16)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.up), _mm256_and_si256(upOk, g.stepUp));
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(ya, g.y0), g.stepUp),
                                         _mm256_slli_epi32(_mm256_sub_epi32(xa, g.x0), 4));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.off), off);
    t.inner = _mm256_testc_si256(_mm256_and_si256(rightOk, upOk), _mm256_set1_epi32(-1));
}

// Two neighbouring source pixels as read: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied.
QUIL_AVX2_INLINE __m256 convertPair(__m256 p, const Surface& s) {
    const __m256 one = _mm256_set1_ps(1.0f);
    if (s.opaque) p = _mm256_blend_ps(p, one, 0x88);
    if (s.unpremultiplied) p = _mm256_mul_ps(p, _mm256_blend_ps(_mm256_permute_ps(p, 0xFF), one, 0x88));
    return p;
}

// Light of lane k mixed towards the upper row: both columns of each row in one
// register (left column low, right column high).
template <bool kInner, bool kPlain>
QUIL_AVX2_INLINE __m256 lightDown(const Grid8& g, const Surface& s, const Taps8& t, int k) {
    const char* p = g.data + t.off[k];
    __m256 row0, row1;
    if constexpr (kInner) {
        row0 = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
        row1 = _mm256_loadu_ps(reinterpret_cast<const float*>(p + g.rowBytes));
    } else {
        const char* q = p + t.up[k];
        row0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(p))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(p + t.right[k])), 1);
        row1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(q))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(q + t.right[k])), 1);
    }
    if constexpr (!kPlain) {
        row0 = convertPair(row0, s);
        row1 = convertPair(row1, s);
    }
    return _mm256_fmadd_ps(_mm256_sub_ps(row1, row0), _mm256_set1_ps(t.ay[k]), row0);
}

// Bilinear light of the eight lanes as channel vectors: down first, then across.
template <bool kPlain>
QUIL_AVX2_INLINE void lightBlock(const Grid8& g, const Surface& s, const Taps8& t, __m256& r, __m256& gr,
                                 __m256& b, __m256& a) {
    __m256 down[8];
    if (t.inner) {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<true, kPlain>(g, s, t, k);
    } else {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<false, kPlain>(g, s, t, k);
    }
    acrossToChannels(down, _mm256_load_ps(t.ax), r, gr, b, a);
}

// Up to kMaxFused Normal image layers over columns [c0, c1) of a row (layer-space
// row py), applied bottom first in eight lanes: each pixel's backdrop is read once
// (from under when given, else from the row), every layer's samples are turned into
// channel vectors and blended over it, and the result is written once. Every pixel
// takes the same arithmetic whatever block it falls in and however many layers
// share the call, so drawing layers together or one at a time gives the same bits.
__attribute__((target("avx2,fma"))) void normalLanesAvx2(const Pass& P, const PreparedLayer* const* group,
                                                          int count, float py, std::int64_t c0, std::int64_t c1,
                                                          float* row, const float* under) {
    ImageLanes<8> lanes[kMaxFused];
    __m256 gain[kMaxFused], opacity[kMaxFused];
    float uy[kMaxFused], vy[kMaxFused], aheadU[kMaxFused], aheadV[kMaxFused];
    for (int l = 0; l < count; ++l) {
        const PreparedLayer& L = *group[l];
        lanes[l].init(*L.asset);
        gain[l] = _mm256_set1_ps(L.gain);
        opacity[l] = _mm256_set1_ps(L.opacity);
        uy[l] = L.u.y * py;
        vy[l] = L.v.y * py;
        aheadU[l] = -L.u.y * float(kPrefetchRows);
        aheadV[l] = -L.v.y * float(kPrefetchRows);
    }
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    Lanes<8>::F iota;
    laneIndices(iota);
    const std::int64_t sx0 = P.src.x0;
    float* out = row + (c0 - P.win.x0) * 4;
    const float* below = (under ? under : row) + (c0 - P.win.x0) * 4;
    for (std::int64_t i = c0; i < c1; i += 8, out += 32, below += 32) {
        const int n = int(std::min<std::int64_t>(8, c1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const Lanes<8>::F px = (first + iota) + 0.5f;
        V4 d[8];
        for (int k = 0; k < 8; ++k) d[k] = k < n ? load(below + k * 4) : V4{};
        __m256 dr, dg, db, da;
        toChannels(d, dr, dg, db, da);
        for (int l = 0; l < count; ++l) {
            const PreparedLayer& L = *group[l];
            ImageLanes<8>& lane = lanes[l];
            lane.setBlock(L.u.x * px + uy[l] + L.u.z, L.v.x * px + vy[l] + L.v.z);
            lane.prefetch(aheadU[l], aheadV[l]);
            __m256 fr, fgr, fb, fa;
            sampleChannels(lane, n, fr, fgr, fb, fa);
            // dst = s + dst * (1 - alpha) with s = (fg.rgb * gain, alpha) and
            // alpha = clamp(fg.a * opacity, 0, 1); left alone where fg.a <= 0.
            const __m256 keep = _mm256_cmp_ps(fa, zero, _CMP_NLE_UQ);
            const __m256 alpha =
                _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(fa, opacity[l]), zero), one), keep);
            const __m256 rest = _mm256_sub_ps(one, alpha);
            dr = _mm256_fmadd_ps(dr, rest, _mm256_and_ps(_mm256_mul_ps(fr, gain[l]), keep));
            dg = _mm256_fmadd_ps(dg, rest, _mm256_and_ps(_mm256_mul_ps(fgr, gain[l]), keep));
            db = _mm256_fmadd_ps(db, rest, _mm256_and_ps(_mm256_mul_ps(fb, gain[l]), keep));
            da = _mm256_fmadd_ps(da, rest, alpha);
        }
        toPixels(dr, dg, db, da, d);
        for (int k = 0; k < n; ++k) store(out + k * 4, d[k]);
    }
}

// A glass layer without softening over a non-empty source whose byte offsets fit
// 32 bits, columns [i0, i1) of row j.
// under: where the backdrop of the window's row is read (the row itself if null;
// Normal layers only).
template <bool kPlain>
__attribute__((target("avx2,fma"))) void glassLanesAvx2(const Pass& P, const PreparedLayer& L, std::int64_t j,
                                                         float py, std::int64_t i0, std::int64_t i1, float* row,
                                                         const float* under) {
    const Grid8 g = grid8(P.src);
    const float uy = L.u.y * py, vy = L.v.y * py;
    const std::int64_t sx0 = P.src.x0;
    // The map's normal turned by the layer's rotation and flips, not its scale, in
    // output pixels.
    const float norm = std::sqrt(L.u.x * L.u.x + L.u.y * L.u.y);
    const __m256 pixelsPerUnit = _mm256_set1_ps(L.refraction / norm);
    const __m256 ux = _mm256_set1_ps(L.u.x), vx = _mm256_set1_ps(L.v.x);
    const __m256 uyN = _mm256_set1_ps(L.u.y), vyN = _mm256_set1_ps(L.v.y);
    const float exposure = L.opacity > 0.0f ? L.gain / L.opacity : 1.0f;
    const float veil = clamp01(L.veil);
    const bool disperse = L.dispersion > 0.0f;
    const __m256 kr = _mm256_set1_ps(1.0f + L.dispersion), kb = _mm256_set1_ps(1.0f - L.dispersion);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256 keepVeil = _mm256_set1_ps(1.0f - veil), addVeil = _mm256_set1_ps(veil);
    const __m256 maxReflect = _mm256_set1_ps(kMaxReflection), minAlpha = _mm256_set1_ps(kMinAlpha);
    const __m256 tintR = _mm256_set1_ps(kReflectR), tintG = _mm256_set1_ps(kReflectG),
                 tintB = _mm256_set1_ps(kReflectB);
    const __m256 expose = _mm256_set1_ps(exposure), opacity = _mm256_set1_ps(L.opacity);
    const __m256 hy = _mm256_set1_ps(float(j));
    const bool normal = L.blendMode == kBlendNormal;
    ImageLanes<8> lanes(*L.asset);
    Lanes<8>::F iota;
    laneIndices(iota);
    float* out = row + (i0 - P.win.x0) * 4;
    const float* below = under ? under + (i0 - P.win.x0) * 4 : out;
    for (std::int64_t i = i0; i < i1; i += 8, out += 32, below += 32) {
        const int n = int(std::min<std::int64_t>(8, i1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const Lanes<8>::F px = (first + iota) + 0.5f;
        lanes.setBlock(L.u.x * px + uy + L.u.z, L.v.x * px + vy + L.v.z);
        __m256 mr, mg, mb, ma;
        sampleChannels(lanes, n, mr, mg, mb, ma);
        // Pixels the map leaves clear (alpha <= 0) are left alone.
        const __m256 keep = _mm256_cmp_ps(ma, zero, _CMP_NLE_UQ);
        const int kept = _mm256_movemask_ps(keep) & ((1 << n) - 1);
        if (kept != 0xFF && below != out) std::memcpy(out, below, std::size_t(n) * 16);
        if (kept == 0) continue;

        const __m256 nx = _mm256_fmsub_ps(two, mr, one), ny = _mm256_fmsub_ps(two, mg, one);
        const __m256 dx = _mm256_mul_ps(_mm256_fmadd_ps(ux, nx, _mm256_mul_ps(vx, ny)), pixelsPerUnit);
        const __m256 dy = _mm256_mul_ps(_mm256_fmadd_ps(uyN, nx, _mm256_mul_ps(vyN, ny)), pixelsPerUnit);
        // Host position of each pixel; layer space points down, host rows up.
        const __m256 hx = _mm256_set1_ps(float(i)) + __m256(iota);
        Taps8 taps;
        locate(g, _mm256_add_ps(hx, dx), _mm256_sub_ps(hy, dy), taps);
        __m256 cr, cg, cb, ca;
        lightBlock<kPlain>(g, P.src, taps, cr, cg, cb, ca);
        if (disperse) {
            __m256 rr, rg, rb, ra, br, bg, bb, ba;
            locate(g, _mm256_fmadd_ps(dx, kr, hx), _mm256_fnmadd_ps(dy, kr, hy), taps);
            lightBlock<kPlain>(g, P.src, taps, rr, rg, rb, ra);
            locate(g, _mm256_fmadd_ps(dx, kb, hx), _mm256_fnmadd_ps(dy, kb, hy), taps);
            lightBlock<kPlain>(g, P.src, taps, br, bg, bb, ba);
            // red = red.r / red.a * a and blue = blue.b / blue.a * a, 0 where that
            // alpha is not above 1e-8.
            cr = _mm256_and_ps(_mm256_cmp_ps(ra, minAlpha, _CMP_GT_OQ), _mm256_mul_ps(_mm256_div_ps(rr, ra), ca));
            cb = _mm256_and_ps(_mm256_cmp_ps(ba, minAlpha, _CMP_GT_OQ), _mm256_mul_ps(_mm256_div_ps(bb, ba), ca));
        }
        // Milky veil, then reflected light (both premultiplied by the light's alpha),
        // then exposure.
        const __m256 veilAdd = _mm256_mul_ps(ca, addVeil);
        cr = _mm256_fmadd_ps(cr, keepVeil, veilAdd);
        cg = _mm256_fmadd_ps(cg, keepVeil, veilAdd);
        cb = _mm256_fmadd_ps(cb, keepVeil, veilAdd);
        const __m256 reflect = _mm256_min_ps(_mm256_max_ps(mb, zero), maxReflect);
        const __m256 keepReflect = _mm256_sub_ps(one, reflect), reflected = _mm256_mul_ps(ca, reflect);
        cr = _mm256_mul_ps(_mm256_fmadd_ps(cr, keepReflect, _mm256_mul_ps(reflected, tintR)), expose);
        cg = _mm256_mul_ps(_mm256_fmadd_ps(cg, keepReflect, _mm256_mul_ps(reflected, tintG)), expose);
        cb = _mm256_mul_ps(_mm256_fmadd_ps(cb, keepReflect, _mm256_mul_ps(reflected, tintB)), expose);
        // Coverage, then the colour scaled by it.
        const __m256 alpha =
            _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(ma, opacity), zero), one), keep);
        V4 s[8];
        toPixels(_mm256_mul_ps(cr, alpha), _mm256_mul_ps(cg, alpha), _mm256_mul_ps(cb, alpha),
                 _mm256_mul_ps(ca, alpha), s);
        alignas(32) float al[8];
        _mm256_store_ps(al, alpha);
        if (normal && kept == 0xFF) {
            for (int k = 0; k < 8; ++k)
                store(out + k * 4,
                      V4(_mm_fmadd_ps(__m128(load(below + k * 4)), _mm_set1_ps(1.0f - al[k]), __m128(s[k]))));
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (!(kept >> k & 1)) continue;
            float* d = out + k * 4;
            if (normal)
                store(d, V4(_mm_fmadd_ps(__m128(load(d)), _mm_set1_ps(1.0f - al[k]), __m128(s[k]))));
            else
                blendPixel(d, s[k], al[k], L.blendMode);
        }
    }
}

// After the last layer: the row converted for an unpremultiplied destination.
QUIL_INLINE void finishRow(const Pass& P, float* row) {
    if (!P.dst.unpremultiplied) return;
    const std::int64_t n = std::int64_t(P.win.x1) - P.win.x0;
    for (std::int64_t i = 0; i < n; ++i) {
        float* p = row + i * 4;
        if (p[3] > 0.0f) {
            p[0] /= p[3];
            p[1] /= p[3];
            p[2] /= p[3];
        }
    }
}

// The glass loop compiled on its own for each instruction set: kept out of the row
// loop, its many live values stay in registers.
[[gnu::noinline]] void glassSpanBaseline(const Pass& P, const PreparedLayer& L, std::int64_t j, float py,
                                         std::int64_t i0, std::int64_t i1, float* row) {
    glassSpan<4>(P, L, j, py, i0, i1, row);
}
// Whether the AVX2 glass loop takes this layer: no softening over a non-empty
// source whose byte offsets fit 32 bits.
bool glassInLanes(const Pass& P, const PreparedLayer& L) {
    return !P.srcEmpty && !(L.radius >= 0.01f) && sourceGrid(P.src).offsets32;
}

// under: as for glassLanesAvx2; only for layers glassInLanes takes.
[[gnu::noinline]] __attribute__((target("avx2,fma"))) void glassSpanAvx2(const Pass& P, const PreparedLayer& L,
                                                                         std::int64_t j, float py, std::int64_t i0,
                                                                         std::int64_t i1, float* row,
                                                                         const float* under) {
    if (glassInLanes(P, L)) {
        if (!P.src.opaque && !P.src.unpremultiplied)
            glassLanesAvx2<true>(P, L, j, py, i0, i1, row, under);
        else
            glassLanesAvx2<false>(P, L, j, py, i0, i1, row, under);
        return;
    }
    glassSpan<8>(P, L, j, py, i0, i1, row);
}

template <int kLanes>
QUIL_INLINE void renderRow(const Pass& P, std::int64_t j, float* row) {
    const float py = float(std::int64_t(P.src.y1) - j) - 0.5f;
    // Columns [i0, i1) of the window that layer L covers on this row; false if none.
    auto span = [&](const PreparedLayer& L, std::int64_t& i0, std::int64_t& i1) {
        if (!L.asset) return false;  // nothing to draw (callers never pass this)
        if (!(float(L.rect.y0) <= py && py < float(L.rect.y1))) return false;
        i0 = std::max<std::int64_t>(std::int64_t(P.src.x0) + L.rect.x0, P.win.x0);
        i1 = std::min<std::int64_t>(std::int64_t(P.src.x0) + L.rect.x1, P.win.x1);
        return i0 < i1;
    };
    if constexpr (kLanes == 8) {
        // A single Normal layer over a row copied from the source reads its backdrop
        // straight from the source row, so that row is not copied first.
        std::int64_t i0, i1;
        if (P.count == 1 && copiesSourceRow(P, j) && span(P.layers[0], i0, i1)) {
            const PreparedLayer& L = P.layers[0];
            const float* under = P.src.pixel(P.win.x0, j);
            if (L.blendMode == kBlendNormal && (L.glass == 0 || glassInLanes(P, L))) {
                background(P, j, row, i0, i1);
                if (L.glass == 0)
                    imageSpanMode<true, kLanes>(P, L, py, i0, i1, row, under);
                else
                    glassSpanAvx2(P, L, j, py, i0, i1, row, under);
                finishRow(P, row);
                return;
            }
        }
    }
    background(P, j, row);
    auto normalImage = [](const PreparedLayer& L) { return L.glass == 0 && L.blendMode == kBlendNormal; };
    for (int k = 0; k < P.count;) {
        const PreparedLayer& L = P.layers[k];
        std::int64_t i0, i1;
        if (!span(L, i0, i1)) {
            ++k;
            continue;
        }
        if (L.glass != 0) {
            if constexpr (kLanes == 8)
                glassSpanAvx2(P, L, j, py, i0, i1, row, nullptr);
            else
                glassSpanBaseline(P, L, j, py, i0, i1, row);
            ++k;
            continue;
        }
        // A run of Normal image layers covering this row is fused where they overlap.
        const PreparedLayer* group[kMaxFused] = {&L};
        std::int64_t g0[kMaxFused] = {i0}, g1[kMaxFused] = {i1};
        int m = 1;
        if (normalImage(L)) {
            while (m < kMaxFused && k + m < P.count && normalImage(P.layers[k + m]) &&
                   span(P.layers[k + m], g0[m], g1[m])) {
                group[m] = &P.layers[k + m];
                ++m;
            }
        }
        const std::int64_t c0 = *std::max_element(g0, g0 + m), c1 = *std::min_element(g1, g1 + m);
        if (m == 1 || c0 >= c1) {
            for (int l = 0; l < m; ++l) imageSpan<kLanes>(P, *group[l], py, g0[l], g1[l], row);
        } else {
            // Outside the shared columns each layer on its own, in order; those pixels
            // are disjoint from the fused ones, so every pixel still sees the layers
            // bottom first.
            for (int l = 0; l < m; ++l) {
                if (g0[l] < c0) imageSpanMode<true, kLanes>(P, *group[l], py, g0[l], c0, row);
                if (c1 < g1[l]) imageSpanMode<true, kLanes>(P, *group[l], py, c1, g1[l], row);
            }
            if constexpr (kLanes == 8)
                normalLanesAvx2(P, group, m, py, c0, c1, row, nullptr);
            else
                fusedNormalSpan<kLanes>(P, group, m, py, c0, c1, row);
        }
        k += m;
    }
    finishRow(P, row);
}

template <int kLanes>
QUIL_INLINE void renderRowsImpl(const Pass& P, std::int64_t j0, std::int64_t j1) {
    if (!P.stream) {
        for (std::int64_t j = j0; j < j1; ++j) renderRow<kLanes>(P, j, P.dst.pixel(P.win.x0, j));
        return;
    }
    const std::size_t width = std::size_t(std::min<std::int64_t>(std::int64_t(P.win.x1) - P.win.x0, kStripColumns));
    const std::unique_ptr<float, decltype(&std::free)> scratch(
        static_cast<float*>(std::aligned_alloc(64, (width * 16 + 63) / 64 * 64)), &std::free);
    if (!scratch) throw std::bad_alloc();
    // The slab is walked in column strips, every row of a strip before the next
    // strip, so that the image lines a turned layer shares between neighbouring rows
    // are still in the core's cache when the next row needs them.
    for (std::int64_t x = P.win.x0; x < P.win.x1; x += kStripColumns) {
        Pass strip = P;
        strip.win.x0 = std::int32_t(x);
        strip.win.x1 = std::int32_t(std::min<std::int64_t>(x + kStripColumns, P.win.x1));
        for (std::int64_t j = j0; j < j1; ++j) {
            renderRow<kLanes>(strip, j, scratch.get());
            streamRow(scratch.get(), P.dst.pixel(strip.win.x0, j), std::size_t(strip.win.x1 - strip.win.x0));
        }
    }
    _mm_sfence();  // streamed rows are visible before the work item reports done
}

void renderRowsBaseline(const Pass& P, std::int64_t j0, std::int64_t j1) { renderRowsImpl<4>(P, j0, j1); }

__attribute__((target("avx2,fma"))) void renderRowsAvx2(const Pass& P, std::int64_t j0, std::int64_t j1) {
    renderRowsImpl<8>(P, j0, j1);
}

using RowsFn = void (*)(const Pass&, std::int64_t, std::int64_t);

RowsFn rowsFor(CpuVariant variant) {
    if (variant == CpuVariant::baseline || !cpuSupportsAvx2()) return renderRowsBaseline;
    return renderRowsAvx2;
}

// One pass over the window clipped to the destination, slabs of 16 rows from the
// bottom, dispatched when the window is large enough to be worth it.
void onePass(const Surface& src, const Surface& dst, Window window, const PreparedLayer* layers, int count,
             RowsFn rows) {
    Pass P;
    P.src = src;
    P.dst = dst;
    P.win = {std::max(window.x0, dst.x0), std::max(window.y0, dst.y0), std::min(window.x1, dst.x1),
             std::min(window.y1, dst.y1)};
    if (P.win.x0 >= P.win.x1 || P.win.y0 >= P.win.y1) return;
    P.layers = layers;
    P.count = count;
    P.srcEmpty = src.x0 >= src.x1 || src.y0 >= src.y1;
    const int height = P.win.y1 - P.win.y0;
    const long long pixels = (long long)(P.win.x1 - P.win.x0) * height;
    P.stream = count > 0 && worthParallel(pixels);
    parallelBands(height, kSlabRows, worthParallel(pixels),
                  [&](int b0, int b1) { rows(P, std::int64_t(P.win.y0) + b0, std::int64_t(P.win.y0) + b1); });
}

// Layer by layer: each layer composited over the result of the ones below it, in
// full-frame intermediates of the source's size (premultiplied, no flags); only the
// last step writes the real destination.
void layerByLayer(const Surface& src, const Surface& dst, Window window, const std::vector<PreparedLayer>& layers,
                  RowsFn rows) {
    const std::int32_t w = std::max(src.x1 - src.x0, 0), h = std::max(src.y1 - src.y0, 0);
    std::optional<ScratchFrame> frames[2];
    Surface below = src;
    const int n = int(layers.size());
    for (int k = 0; k < n; ++k) {
        if (k == n - 1) {
            onePass(below, dst, window, &layers[k], 1, rows);
            break;
        }
        std::optional<ScratchFrame>& frame = frames[k % 2];
        if (!frame) frame.emplace(w, h);
        Surface step;
        step.data = frame->image().pixels.data();
        step.x0 = src.x0;
        step.y0 = src.y0;
        step.x1 = src.x0 + w;
        step.y1 = src.y0 + h;
        step.rowBytes = w * 16;
        onePass(below, step, Window{step.x0, step.y0, step.x1, step.y1}, &layers[k], 1, rows);
        below = step;
    }
}

}  // namespace

bool cpuSupportsAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers, CpuVariant variant) {
    const RowsFn rows = rowsFor(variant);
    const bool glass = std::any_of(layers.begin(), layers.end(), [](const PreparedLayer& l) { return l.glass != 0; });
    if (layers.size() >= 2 && glass)
        layerByLayer(source, destination, window, layers, rows);
    else
        onePass(source, destination, window, layers.data(), int(layers.size()), rows);
}

void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers) {
    renderCPU(source, destination, window, layers, CpuVariant::automatic);
}

}  // namespace quil

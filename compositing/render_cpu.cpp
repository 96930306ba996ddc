#include "compositing/render_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "compositing/blend_modes.h"
#include "compositing/layer.h"
#include "compositing/detail/pixel_sampling.h"
#include "compositing/detail/render_cpu_avx2.h"
#include "compositing/scratch_frames.h"
#include "image/parallel.h"

namespace quil {
namespace {

using namespace pixels;

// Rows per parallel work item.
constexpr int kSlabRows = 16;
// Columns per strip of a slab (see renderRowsImpl). A 512 x 16 strip of a layer at
// scale 1 reads about 512 x 18 of its image pixels (147 KiB of float RGBA) whatever
// its rotation, so three layers' lines stay within a 512 KiB second-level cache.
constexpr std::int64_t kStripColumns = 512;

// Weights of the five-tap softening of transmitted light (centre, each neighbour).
constexpr float kSoftCentre = 0.4f, kSoftSide = 0.15f;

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
QUIL_INLINE bool copiesSourceRow(const Pass& pass, std::int64_t j) {
    const Surface& s = pass.src;
    return !pass.srcEmpty && j >= s.y0 && j < s.y1 && pass.win.x0 >= s.x0 && pass.win.x1 <= s.x1 && !s.opaque &&
           !s.unpremultiplied;
}

// Background of row j over the window: the source, or transparent outside it.
// Columns [skip0, skip1) are left out when the row is a block copy (a layer then
// reads its backdrop straight from the source row).
QUIL_INLINE void background(const Pass& pass, std::int64_t j, float* row, std::int64_t skip0 = 0,
                            std::int64_t skip1 = 0) {
    const Surface& s = pass.src;
    const std::int64_t x0 = pass.win.x0, x1 = pass.win.x1;
    const bool rowInside = !pass.srcEmpty && j >= s.y0 && j < s.y1;
    if (copiesSourceRow(pass, j)) {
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

// The Normal layers' loops, compiled once per instruction set.
namespace baseline {
#define QUIL_LANES_INLINE QUIL_INLINE
#define QUIL_LANES_CLEAN QUIL_CLEAN
#define QUIL_LANES_ENTRY QUIL_INLINE
#include "compositing/detail/normal_span.inl"
#undef QUIL_LANES_INLINE
#undef QUIL_LANES_CLEAN
#undef QUIL_LANES_ENTRY
}  // namespace baseline
namespace avx2 {
#define QUIL_LANES_INLINE QUIL_INLINE_AVX2
#define QUIL_LANES_CLEAN QUIL_CLEAN_AVX2
#define QUIL_LANES_ENTRY __attribute__((target("avx2,fma")))
#include "compositing/detail/normal_span.inl"
#undef QUIL_LANES_INLINE
#undef QUIL_LANES_CLEAN
#undef QUIL_LANES_ENTRY
}  // namespace avx2

// Up to kMaxFused Normal image layers over columns [c0, c1) of a row, in the loop of
// kLanes lanes (see normalSpan).
template <int kLanes>
QUIL_INLINE void normalSpan(const Pass& pass, const PreparedLayer* const* group, int count, float py,
                            std::int64_t c0, std::int64_t c1, float* row, const float* under = nullptr) {
    if constexpr (kLanes == 8)
        avx2::normalSpan<8>(pass, group, count, py, c0, c1, row, under);
    else
        baseline::normalSpan<4>(pass, group, count, py, c0, c1, row, under);
}

// An image or video layer with a blend mode other than Normal over columns
// [i0, i1) of row j (layer-space row py), pixel by pixel.
template <int kLanes>
QUIL_INLINE void blendedImageSpan(const Pass& pass, const PreparedLayer& layer, float py, std::int64_t i0,
                                  std::int64_t i1, float* row) {
    using VF = typename Lanes<kLanes>::F;
    ImageLanes<kLanes> lanes(*layer.asset);
    const V4 scale = {layer.gain, layer.gain, layer.gain, layer.opacity};
    const float uy = layer.u.y * py, vy = layer.v.y * py;
    const float aheadU = -layer.u.y * float(kPrefetchRows), aheadV = -layer.v.y * float(kPrefetchRows);
    VF iota;
    laneIndices(iota);
    const std::int64_t sx0 = pass.src.x0;
    float* out = row + (i0 - pass.win.x0) * 4;
    for (std::int64_t i = i0; i < i1; i += kLanes, out += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, i1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const VF px = (first + iota) + 0.5f;
        lanes.setBlock(layer.u.x * px + uy + layer.u.z, layer.v.x * px + vy + layer.v.z);
        lanes.prefetch(aheadU, aheadV);
        for (int k = 0; k < n; ++k) {
            V4 fg;
            if (lanes.sample(k, fg)) applyImagePixel(out + k * 4, fg, scale, layer.blendMode);
        }
    }
}

// One image or video layer over columns [i0, i1) of row j.
template <int kLanes>
QUIL_INLINE void imageSpan(const Pass& pass, const PreparedLayer& layer, float py, std::int64_t i0,
                           std::int64_t i1, float* row) {
    if (layer.blendMode == kBlendNormal) {
        const PreparedLayer* group[1] = {&layer};
        normalSpan<kLanes>(pass, group, 1, py, i0, i1, row);
    } else {
        blendedImageSpan<kLanes>(pass, layer, py, i0, i1, row);
    }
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

    // Bilinear light of lane k, of which `kChannels` are used; source pixels where
    // one of those is not finite count as zeros (kClean false: the light of the
    // pixels as they are). kSteady: the caller knows that `steady` holds.
    template <bool kSteady = false, int kChannels = kAllChannels, bool kClean = true>
    QUIL_INLINE V4 at(const SourceGrid& g, int k) const;
};

// Bilinear light from the pixel at p and its neighbours `right` and `up` bytes
// away, fractions ax and ay: horizontal first, then towards the next higher row,
// each pixel read with the source's conversions unless `plain`. kClean: pixels
// where one of `channels` is not finite count as zeros (see finiteSourcePixel).
template <bool kClean>
QUIL_INLINE V4 bilinearLight(const Surface& s, bool plain, const char* p, std::ptrdiff_t right, std::ptrdiff_t up,
                             float ax, float ay, int channels = kAllChannels) {
    V4 q[4] = {load(reinterpret_cast<const float*>(p)), load(reinterpret_cast<const float*>(p + right)),
               load(reinterpret_cast<const float*>(p + up)), load(reinterpret_cast<const float*>(p + up + right))};
    for (V4& v : q) {
        if constexpr (kClean) v = finiteSourcePixel(v, s, channels);
        if (!plain) v = convertSource(v, s);
    }
    return mix(mix(q[0], q[1], ax), mix(q[2], q[3], ax), ay);
}

// bilinearLight<true> for the loops of each instruction set (the rare second take,
// see compositing/detail/pixel_sampling.h).
QUIL_CLEAN V4 cleanLight(Lanes<4>, const Surface& s, bool plain, const char* p, std::ptrdiff_t right,
                         std::ptrdiff_t up, float ax, float ay, int channels) {
    return bilinearLight<true>(s, plain, p, right, up, ax, ay, channels);
}
QUIL_CLEAN_AVX2 V4 cleanLight(Lanes<8>, const Surface& s, bool plain, const char* p, std::ptrdiff_t right,
                              std::ptrdiff_t up, float ax, float ay, int channels) {
    return bilinearLight<true>(s, plain, p, right, up, ax, ay, channels);
}

template <int kLanes>
template <bool kSteady, int kChannels, bool kClean>
QUIL_INLINE V4 LightLanes<kLanes>::at(const SourceGrid& g, int k) const {
    const Surface& s = *g.s;
    const char* p = g.offsets32 ? reinterpret_cast<const char*>(s.data) + off[k]
                                : reinterpret_cast<const char*>(s.pixel(xa[k], ya[k]));
    const bool inner = kSteady || steady;
    const std::ptrdiff_t right = inner ? 16 : dx[k];
    const std::ptrdiff_t up = inner ? std::ptrdiff_t(s.rowBytes) : std::ptrdiff_t(dy[k]);
    const V4 c = bilinearLight<false>(s, g.plain, p, right, up, ax[k], ay[k]);
    if (!kClean || finite(c, kChannels)) [[likely]]
        return c;
    return cleanLight(Lanes<kLanes>{}, s, g.plain, p, right, up, ax[k], ay[k], kChannels);
}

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

    // kChannels, kClean: as for LightLanes::at.
    template <bool kSteady = false, int kChannels = kAllChannels, bool kClean = true>
    QUIL_INLINE V4 at(const SourceGrid& g, int k) const {
        const V4 c = taps[0].template at<kSteady, kChannels, kClean>(g, k);
        if (!soft) return c;
        auto tap = [&](int t) QUIL_LAMBDA_INLINE { return taps[t].template at<false, kChannels, kClean>(g, k); };
        return kSoftCentre * c + kSoftSide * (((tap(1) + tap(2)) + tap(3)) + tap(4));
    }
};

// A glass layer over one row, as the loop of kLanes lanes takes it.
template <int kLanes>
struct GlassRow {
    using VF = typename Lanes<kLanes>::F;
    float uy, vy;
    // The map's normal turned by the layer's rotation and flips, not its scale.
    float norm;
    bool disperse;
    float kr, kb;
    SourceGrid grid;
    // Per-channel weights that leave alpha alone.
    V4 keepVeil, addVeil, tint, expose;
    ImageLanes<kLanes> lanes;
    TransmittedLanes<kLanes> light, red, blue;
    VF iota;

    QUIL_INLINE GlassRow(const Pass& pass, const PreparedLayer& layer, float py)
        : uy(layer.u.y * py),
          vy(layer.v.y * py),
          norm(std::sqrt(layer.u.x * layer.u.x + layer.u.y * layer.u.y)),
          disperse(layer.dispersion > 0.0f),
          kr(1.0f + layer.dispersion),
          kb(1.0f - layer.dispersion),
          grid(sourceGrid(pass.src)),
          lanes(*layer.asset) {
        const float exposure = layer.opacity > 0.0f ? layer.gain / layer.opacity : 1.0f;
        const float veil = clamp01(layer.veil);
        keepVeil = V4{1.0f - veil, 1.0f - veil, 1.0f - veil, 1.0f};
        addVeil = V4{veil, veil, veil, 0.0f};
        tint = V4{kReflectR, kReflectG, kReflectB, 0.0f};
        expose = V4{exposure, exposure, exposure, 1.0f};
        laneIndices(iota);
    }
};

// The glass over the block of host columns [i, i + n), n <= kLanes, of row j: the
// map bends the source's light. Map coordinates and light positions are computed
// for all lanes at once. Without kClean, a map sample or light that comes out
// non-finite leaves the block as it was and returns false; with it, non-finite
// pixels count as transparent black (zeros for light).
template <int kLanes, bool kClean>
QUIL_INLINE bool glassBlock(const Pass& pass, const PreparedLayer& layer, GlassRow<kLanes>& glassRow, std::int64_t j,
                            std::int64_t i, int n, float* out) {
    using VF = typename Lanes<kLanes>::F;
    const float first = float(i - pass.src.x0);  // exact: column offsets stay far below 2^24
    const VF px = (first + glassRow.iota) + 0.5f;
    glassRow.lanes.setBlock(layer.u.x * px + glassRow.uy + layer.u.z, layer.v.x * px + glassRow.vy + layer.v.z);
    V4 fg[kLanes];
    if constexpr (kClean) {
        glassRow.lanes.sampleBlock(n, fg);
    } else {
        V4 sum = {};
        for (int k = 0; k < kLanes; ++k) {
            if (k >= n || !glassRow.lanes.rawSample(k, fg[k])) fg[k] = V4{};
            sum += fg[k];
        }
        if (!finite(sum)) return false;
    }
    const SourceGrid& grid = glassRow.grid;
    TransmittedLanes<kLanes>& light = glassRow.light, &red = glassRow.red, &blue = glassRow.blue;
    const bool disperse = glassRow.disperse;
    if (!pass.srcEmpty) {
        VF r, g;
        redsAndGreens(fg, r, g);
        const VF nx = 2.0f * r - 1.0f, ny = 2.0f * g - 1.0f;
        const VF dx = (layer.u.x * nx + layer.v.x * ny) / glassRow.norm * layer.refraction;
        const VF dy = (layer.u.y * nx + layer.v.y * ny) / glassRow.norm * layer.refraction;
        // Host position of each pixel; layer space points down, host rows up.
        const VF hx = float(i) + glassRow.iota, hy = VF{} + float(j);
        light.set(grid, hx + dx, hy - dy, layer.radius);
        if (disperse) {
            red.set(grid, hx + dx * glassRow.kr, hy - dy * glassRow.kr, layer.radius);
            blue.set(grid, hx + dx * glassRow.kb, hy - dy * glassRow.kb, layer.radius);
        }
    }
    // Without kClean the light is added up in `sum` (the channels used), and the
    // block's pixels are kept to be put back if that comes out non-finite.
    V4 sum = {}, backdrop[kLanes];
    if constexpr (!kClean)
        for (int k = 0; k < n; ++k) backdrop[k] = load(out + k * 4);
    auto centre = [&](int k, auto steady) QUIL_LAMBDA_INLINE {
        const V4 c = light.template at<decltype(steady)::value, kAllChannels, kClean>(grid, k);
        if constexpr (!kClean) sum += c;
        return c;
    };
    auto redAt = [&](int k, auto steady) QUIL_LAMBDA_INLINE {
        const V4 c = red.template at<decltype(steady)::value, kRedAlpha, kClean>(grid, k);
        if constexpr (!kClean) sum += __builtin_shufflevector(c, V4{}, 0, 4, 4, 3);
        return c;
    };
    auto blueAt = [&](int k, auto steady) QUIL_LAMBDA_INLINE {
        const V4 c = blue.template at<decltype(steady)::value, kBlueAlpha, kClean>(grid, k);
        if constexpr (!kClean) sum += __builtin_shufflevector(c, V4{}, 4, 4, 2, 3);
        return c;
    };
    // The rest of output pixel k from its transmitted light c (alpha: the light's).
    // kFast: a Normal layer (the same arithmetic without the test of the mode).
    auto finish = [&](int k, V4 c, auto fast) QUIL_LAMBDA_INLINE {
        const float alpha = clamp01(fg[k][3] * layer.opacity);
        const float a = c[3];
        // Milky veil, then reflected light, both premultiplied by the light's alpha.
        c = c * glassRow.keepVeil + a * glassRow.addVeil;
        const float reflect = std::min(std::max(fg[k][2], 0.0f), kMaxReflection);
        const V4 keepReflect = {1.0f - reflect, 1.0f - reflect, 1.0f - reflect, 1.0f};
        c = c * keepReflect + (a * reflect) * glassRow.tint;
        c = c * glassRow.expose;
        if constexpr (decltype(fast)::value) {
            float* d = out + k * 4;
            store(d, c * alpha + load(d) * (1.0f - alpha));
        } else {
            blendPixel(out + k * 4, c * alpha, alpha, layer.blendMode);
        }
    };
    const std::true_type steady;
    const bool fast = n == kLanes && !pass.srcEmpty && layer.blendMode == kBlendNormal && light.taps[0].steady &&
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
                    const V4 c0 = centre(k0, steady), c1 = centre(k1, steady);
                    const V4 r0 = redAt(k0, steady), b0 = blueAt(k0, steady);
                    const V4 r1 = redAt(k1, steady), b1 = blueAt(k1, steady);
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
    } else if (fast) {
        [&]<int... K>(std::integer_sequence<int, K...>) QUIL_LAMBDA_INLINE {
            ((!(fg[K][3] <= 0.0f) ? finish(K, centre(K, steady), std::true_type{}) : void()), ...);
        }(std::make_integer_sequence<int, kLanes>{});
    } else {
        const std::false_type unsteady;
        for (int k = 0; k < n; ++k) {
            if (fg[k][3] <= 0.0f) continue;
            V4 c = {};
            if (!pass.srcEmpty) c = centre(k, unsteady);
            const float a = c[3];
            if (disperse && !pass.srcEmpty) {
                // red = red.r / red.a * a and blue = blue.b / blue.a * a (0 where that
                // alpha is not above 1e-8), both divisions in one instruction.
                const V4 rs = redAt(k, unsteady), bs = blueAt(k, unsteady);
                const V4 num = __builtin_shufflevector(rs, bs, 0, 6, 0, 6);
                const V4 den = __builtin_shufflevector(rs, bs, 3, 7, 3, 7);
                const V4 spread = (V4)((den > kMinAlpha) & (I4)((num / den) * a));
                c = __builtin_shufflevector(c, spread, 4, 1, 5, 3);
            }
            finish(k, c, std::false_type{});
        }
    }
    if constexpr (!kClean)
        if (!finite(sum)) {
            for (int k = 0; k < n; ++k) store(out + k * 4, backdrop[k]);
            return false;
        }
    return true;
}

// glassBlock<kLanes, true>, out of line: the rare second take of a block, for the
// loop of each instruction set.
template <int kLanes>
struct CleanGlass;
template <>
struct CleanGlass<4> {
    static QUIL_CLEAN void block(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py, std::int64_t i,
                                 int n, float* out) {
        GlassRow<4> glassRow(pass, layer, py);
        glassBlock<4, true>(pass, layer, glassRow, j, i, n, out);
    }
};
template <>
struct CleanGlass<8> {
    static QUIL_CLEAN_AVX2 void block(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                      std::int64_t i, int n, float* out) {
        GlassRow<8> glassRow(pass, layer, py);
        glassBlock<8, true>(pass, layer, glassRow, j, i, n, out);
    }
};

// A glass layer over columns [i0, i1) of row j, kLanes columns at a time.
template <int kLanes>
QUIL_INLINE void glassSpan(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py, std::int64_t i0,
                           std::int64_t i1, float* row) {
    GlassRow<kLanes> glassRow(pass, layer, py);
    float* out = row + (i0 - pass.win.x0) * 4;
    for (std::int64_t i = i0; i < i1; i += kLanes, out += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, i1 - i));
        if (!glassBlock<kLanes, false>(pass, layer, glassRow, j, i, n, out)) [[unlikely]]
            CleanGlass<kLanes>::block(pass, layer, j, py, i, n, out);
    }
}

// After the last layer: the row converted for an unpremultiplied destination.
QUIL_INLINE void finishRow(const Pass& pass, float* row) {
    if (!pass.dst.unpremultiplied) return;
    const std::int64_t n = std::int64_t(pass.win.x1) - pass.win.x0;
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
[[gnu::noinline]] void glassSpanBaseline(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                         std::int64_t i0, std::int64_t i1, float* row) {
    glassSpan<4>(pass, layer, j, py, i0, i1, row);
}

// under: as for glassLanesAvx2; only for layers glassInLanes takes.
[[gnu::noinline]] __attribute__((target("avx2,fma"))) void glassSpanAvx2(const Pass& pass, const PreparedLayer& layer,
                                                                         std::int64_t j, float py, std::int64_t i0,
                                                                         std::int64_t i1, float* row,
                                                                         const float* under) {
    if (glassInLanes(pass, layer)) {
        glassLanesAvx2(pass, layer, j, py, i0, i1, row, under);
        return;
    }
    glassSpan<8>(pass, layer, j, py, i0, i1, row);
}

template <int kLanes>
QUIL_INLINE void renderRow(const Pass& pass, std::int64_t j, float* row) {
    const float py = float(std::int64_t(pass.src.y1) - j) - 0.5f;
    // Columns [i0, i1) of the window that `layer` covers on this row; false if none.
    auto span = [&](const PreparedLayer& layer, std::int64_t& i0, std::int64_t& i1) {
        if (!layer.asset) return false;  // nothing to draw (callers never pass this)
        if (!(float(layer.rect.y0) <= py && py < float(layer.rect.y1))) return false;
        i0 = std::max<std::int64_t>(std::int64_t(pass.src.x0) + layer.rect.x0, pass.win.x0);
        i1 = std::min<std::int64_t>(std::int64_t(pass.src.x0) + layer.rect.x1, pass.win.x1);
        return i0 < i1;
    };
    if constexpr (kLanes == 8) {
        // A single Normal layer over a row copied from the source reads its backdrop
        // straight from the source row, so that row is not copied first.
        std::int64_t i0, i1;
        if (pass.count == 1 && copiesSourceRow(pass, j) && span(pass.layers[0], i0, i1)) {
            const PreparedLayer& layer = pass.layers[0];
            const float* under = pass.src.pixel(pass.win.x0, j);
            if (layer.blendMode == kBlendNormal && (layer.glassKind == 0 || glassInLanes(pass, layer))) {
                background(pass, j, row, i0, i1);
                const PreparedLayer* group[1] = {&layer};
                if (layer.glassKind == 0)
                    normalSpan<kLanes>(pass, group, 1, py, i0, i1, row, under);
                else
                    glassSpanAvx2(pass, layer, j, py, i0, i1, row, under);
                finishRow(pass, row);
                return;
            }
        }
    }
    background(pass, j, row);
    auto normalImage = [](const PreparedLayer& layer) { return layer.glassKind == 0 && layer.blendMode == kBlendNormal; };
    for (int k = 0; k < pass.count;) {
        const PreparedLayer& layer = pass.layers[k];
        std::int64_t i0, i1;
        if (!span(layer, i0, i1)) {
            ++k;
            continue;
        }
        if (layer.glassKind != 0) {
            if constexpr (kLanes == 8)
                glassSpanAvx2(pass, layer, j, py, i0, i1, row, nullptr);
            else
                glassSpanBaseline(pass, layer, j, py, i0, i1, row);
            ++k;
            continue;
        }
        // A run of Normal image layers covering this row is fused where they overlap.
        const PreparedLayer* group[kMaxFused] = {&layer};
        std::int64_t g0[kMaxFused] = {i0}, g1[kMaxFused] = {i1};
        int m = 1;
        if (normalImage(layer)) {
            while (m < kMaxFused && k + m < pass.count && normalImage(pass.layers[k + m]) &&
                   span(pass.layers[k + m], g0[m], g1[m])) {
                group[m] = &pass.layers[k + m];
                ++m;
            }
        }
        const std::int64_t c0 = *std::max_element(g0, g0 + m), c1 = *std::min_element(g1, g1 + m);
        if (m == 1 || c0 >= c1) {
            for (int l = 0; l < m; ++l) imageSpan<kLanes>(pass, *group[l], py, g0[l], g1[l], row);
        } else {
            // Outside the shared columns each layer on its own, in order; those pixels
            // are disjoint from the fused ones, so every pixel still sees the layers
            // bottom first.
            for (int l = 0; l < m; ++l) {
                if (g0[l] < c0) normalSpan<kLanes>(pass, &group[l], 1, py, g0[l], c0, row);
                if (c1 < g1[l]) normalSpan<kLanes>(pass, &group[l], 1, py, c1, g1[l], row);
            }
            normalSpan<kLanes>(pass, group, m, py, c0, c1, row);
        }
        k += m;
    }
    finishRow(pass, row);
}

template <int kLanes>
QUIL_INLINE void renderRowsImpl(const Pass& pass, std::int64_t j0, std::int64_t j1) {
    if (!pass.stream) {
        for (std::int64_t j = j0; j < j1; ++j) renderRow<kLanes>(pass, j, pass.dst.pixel(pass.win.x0, j));
        return;
    }
    const std::size_t width = std::size_t(std::min<std::int64_t>(std::int64_t(pass.win.x1) - pass.win.x0, kStripColumns));
    const std::unique_ptr<float, decltype(&std::free)> scratch(
        static_cast<float*>(std::aligned_alloc(64, (width * 16 + 63) / 64 * 64)), &std::free);
    if (!scratch) throw std::bad_alloc();
    // The slab is walked in column strips, every row of a strip before the next
    // strip, so that the image lines a turned layer shares between neighbouring rows
    // are still in the core's cache when the next row needs them.
    for (std::int64_t x = pass.win.x0; x < pass.win.x1; x += kStripColumns) {
        Pass strip = pass;
        strip.win.x0 = std::int32_t(x);
        strip.win.x1 = std::int32_t(std::min<std::int64_t>(x + kStripColumns, pass.win.x1));
        for (std::int64_t j = j0; j < j1; ++j) {
            renderRow<kLanes>(strip, j, scratch.get());
            streamRow(scratch.get(), pass.dst.pixel(strip.win.x0, j), std::size_t(strip.win.x1 - strip.win.x0));
        }
    }
    _mm_sfence();  // streamed rows are visible before the work item reports done
}

void renderRowsBaseline(const Pass& pass, std::int64_t j0, std::int64_t j1) { renderRowsImpl<4>(pass, j0, j1); }

__attribute__((target("avx2,fma"))) void renderRowsAvx2(const Pass& pass, std::int64_t j0, std::int64_t j1) {
    renderRowsImpl<8>(pass, j0, j1);
}

using RowsFn = void (*)(const Pass&, std::int64_t, std::int64_t);

RowsFn rowsFor(CpuVariant variant) {
    if (variant == CpuVariant::baseline || !cpuRuns(CpuVariant::avx2)) return renderRowsBaseline;
    return renderRowsAvx2;
}

// One pass over the window clipped to the destination, slabs of 16 rows from the
// bottom, dispatched when the window is large enough to be worth it.
void onePass(const Surface& src, const Surface& dst, Window window, const PreparedLayer* layers, int count,
             RowsFn rows) {
    Pass pass;
    pass.src = src;
    pass.dst = dst;
    pass.win = {std::max(window.x0, dst.x0), std::max(window.y0, dst.y0), std::min(window.x1, dst.x1),
             std::min(window.y1, dst.y1)};
    if (pass.win.x0 >= pass.win.x1 || pass.win.y0 >= pass.win.y1) return;
    pass.layers = layers;
    pass.count = count;
    pass.srcEmpty = src.x0 >= src.x1 || src.y0 >= src.y1;
    const int height = pass.win.y1 - pass.win.y0;
    const long long pixels = (long long)(pass.win.x1 - pass.win.x0) * height;
    pass.stream = count > 0 && worthParallel(pixels);
    parallelBands(height, kSlabRows, worthParallel(pixels),
                  [&](int b0, int b1) { rows(pass, std::int64_t(pass.win.y0) + b0, std::int64_t(pass.win.y0) + b1); });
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

bool allFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Whether the layer can draw at all: its opacity, gain and placement are finite.
bool drawable(const PreparedLayer& l) {
    return allFinite({l.opacity, l.gain, l.u.x, l.u.y, l.u.z, l.v.x, l.v.y, l.v.z});
}

// Whether every setting the loops read from the layer's record is finite.
bool finiteSettings(const PreparedLayer& l) {
    return drawable(l) && allFinite({l.refraction, l.dispersion, l.radius, l.veil});
}

// The layers with their non-finite settings dealt with: a layer that cannot draw is
// left out; a non-finite refraction, dispersion, radius or veil becomes 0.
std::vector<PreparedLayer> withFiniteSettings(const std::vector<PreparedLayer>& layers) {
    std::vector<PreparedLayer> kept;
    kept.reserve(layers.size());
    for (const PreparedLayer& l : layers) {
        if (!drawable(l)) continue;
        PreparedLayer& k = kept.emplace_back(l);
        for (float* v : {&k.refraction, &k.dispersion, &k.radius, &k.veil})
            if (!std::isfinite(*v)) *v = 0;
    }
    return kept;
}

}  // namespace

void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers, CpuVariant variant) {
    if (!std::all_of(layers.begin(), layers.end(), finiteSettings)) {
        renderCPU(source, destination, window, withFiniteSettings(layers), variant);
        return;
    }
    const RowsFn rows = rowsFor(variant);
    const bool glass = std::any_of(layers.begin(), layers.end(), [](const PreparedLayer& l) { return l.glassKind != 0; });
    if (layers.size() >= 2 && glass)
        layerByLayer(source, destination, window, layers, rows);
    else
        onePass(source, destination, window, layers.data(), int(layers.size()), rows);
}

void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers) {
    renderCPU(source, destination, window, layers, cpuVariant());
}

}  // namespace quil

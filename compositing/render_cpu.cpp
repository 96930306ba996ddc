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
#include "compositing/finite_layers.h"
#include "compositing/layer.h"
#include "compositing/detail/pixel_sampling.h"
#include "compositing/detail/glass_light.h"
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

// The Normal and glass layers' loops, compiled once per instruction set.
namespace baseline {
#define QUIL_LANES_INLINE QUIL_INLINE
#define QUIL_LANES_CLEAN QUIL_CLEAN
#define QUIL_LANES_ENTRY QUIL_INLINE
#include "compositing/detail/normal_span.inl"
#include "compositing/detail/glass_span.inl"
#undef QUIL_LANES_INLINE
#undef QUIL_LANES_CLEAN
#undef QUIL_LANES_ENTRY
}  // namespace baseline
namespace avx2 {
#define QUIL_LANES_INLINE QUIL_INLINE_AVX2
#define QUIL_LANES_CLEAN QUIL_CLEAN_AVX2
#define QUIL_LANES_ENTRY __attribute__((target("avx2,fma")))
#include "compositing/detail/normal_span.inl"
#include "compositing/detail/glass_span.inl"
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

// The blend-mode loop compiled on its own for each instruction set: kept out of the
// row loop, its code does not depend on how large the Normal layers' loops make it.
[[gnu::noinline]] void blendedImageSpanBaseline(const Pass& pass, const PreparedLayer& layer, float py,
                                                std::int64_t i0, std::int64_t i1, float* row) {
    blendedImageSpan<4>(pass, layer, py, i0, i1, row);
}
[[gnu::noinline]] __attribute__((target("avx2,fma"))) void blendedImageSpanAvx2(const Pass& pass,
                                                                                const PreparedLayer& layer, float py,
                                                                                std::int64_t i0, std::int64_t i1,
                                                                                float* row) {
    blendedImageSpan<8>(pass, layer, py, i0, i1, row);
}

// One image or video layer over columns [i0, i1) of row j.
template <int kLanes>
QUIL_INLINE void imageSpan(const Pass& pass, const PreparedLayer& layer, float py, std::int64_t i0,
                           std::int64_t i1, float* row) {
    if (layer.blendMode == kBlendNormal) {
        const PreparedLayer* group[1] = {&layer};
        normalSpan<kLanes>(pass, group, 1, py, i0, i1, row);
    } else if constexpr (kLanes == 8) {
        blendedImageSpanAvx2(pass, layer, py, i0, i1, row);
    } else {
        blendedImageSpanBaseline(pass, layer, py, i0, i1, row);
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
// loop, its many live values stay in registers. under: as for glassSpan.
[[gnu::noinline]] void glassSpanBaseline(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                         std::int64_t i0, std::int64_t i1, float* row) {
    baseline::glassSpan<4>(pass, layer, j, py, i0, i1, row);
}
[[gnu::noinline]] __attribute__((target("avx2,fma"))) void glassSpanAvx2(const Pass& pass, const PreparedLayer& layer,
                                                                         std::int64_t j, float py, std::int64_t i0,
                                                                         std::int64_t i1, float* row,
                                                                         const float* under) {
    avx2::glassSpan<8>(pass, layer, j, py, i0, i1, row, under);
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
            if (layer.blendMode == kBlendNormal) {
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

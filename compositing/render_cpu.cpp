#include "compositing/render_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <immintrin.h>

#include "compositing/blend.h"
#include "compositing/layer.h"
#include "compositing/scratch_frames.h"
#include "image/parallel.h"

// Every helper of the pixel loops is forced inline so that each instruction-set
// variant (a function carrying its own target attribute) compiles the whole loop
// for its own instruction set.
#define QUIL_INLINE inline __attribute__((always_inline))

namespace quil {
namespace {

// Rows per parallel work item.
constexpr int kSlabRows = 16;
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

QUIL_INLINE V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUIL_INLINE void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
// Shader-style mix: a + (b - a) * t.
QUIL_INLINE V4 mix(V4 a, V4 b, float t) { return a + (b - a) * t; }
QUIL_INLINE float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
// Clamp that also sends NaN to lo, so the result is always a valid position.
QUIL_INLINE float clampPosition(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }

// One single-layer or multi-layer pass over a clipped, non-empty window.
struct Pass {
    Surface src;
    Surface dst;
    Window win;
    const PreparedLayer* layers = nullptr;
    int count = 0;
    bool srcEmpty = true;
};

// A source pixel as premultiplied colour: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied.
QUIL_INLINE V4 readSource(const Surface& s, std::int64_t x, std::int64_t y) {
    V4 p = load(s.pixel(x, y));
    if (s.opaque) p[3] = 1.0f;
    if (s.unpremultiplied) {
        p[0] *= p[3];
        p[1] *= p[3];
        p[2] *= p[3];
    }
    return p;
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
        if (c >= 0 && c < w && r >= 0 && r < h) p[k] = load(base + (std::size_t(r) * std::size_t(w) + std::size_t(c)) * 4);
    }
    out = mix(mix(p[0], p[1], fu), mix(p[2], p[3], fu), fv);
    return true;
}

// Light transmitted through glass from host position (x, y) of the source: the
// position and each neighbour clamped into the source, bilinear in host
// coordinates (horizontal first, then towards the next higher row).
QUIL_INLINE V4 transmittedAt(const Surface& s, float x, float y) {
    x = clampPosition(x, float(s.x0), float(s.x1 - 1));
    y = clampPosition(y, float(s.y0), float(s.y1 - 1));
    const float fx = std::floor(x), fy = std::floor(y);
    const std::int64_t xa = std::clamp<std::int64_t>(std::int64_t(fx), s.x0, s.x1 - 1);
    const std::int64_t ya = std::clamp<std::int64_t>(std::int64_t(fy), s.y0, s.y1 - 1);
    const std::int64_t xb = std::min<std::int64_t>(xa + 1, s.x1 - 1);
    const std::int64_t yb = std::min<std::int64_t>(ya + 1, s.y1 - 1);
    const float ax = x - fx, ay = y - fy;
    V4 p00, p10, p01, p11;
    if (!s.opaque && !s.unpremultiplied) {
        const float* r0 = s.pixel(xa, ya);
        const float* r1 = s.pixel(xa, yb);
        const std::ptrdiff_t dx = (xb - xa) * 4;
        p00 = load(r0);
        p10 = load(r0 + dx);
        p01 = load(r1);
        p11 = load(r1 + dx);
    } else {
        p00 = readSource(s, xa, ya);
        p10 = readSource(s, xb, ya);
        p01 = readSource(s, xa, yb);
        p11 = readSource(s, xb, yb);
    }
    return mix(mix(p00, p10, ax), mix(p01, p11, ax), ay);
}

// T(position): the transmitted light, softened by five taps when radius >= 0.01
// (offsets of +-radius along host x, then host y).
QUIL_INLINE V4 transmitted(const Surface& s, float x, float y, float radius) {
    const V4 c = transmittedAt(s, x, y);
    if (radius < 0.01f) return c;
    const V4 sides = transmittedAt(s, x + radius, y) + transmittedAt(s, x - radius, y) +
                     transmittedAt(s, x, y + radius) + transmittedAt(s, x, y - radius);
    return kSoftCentre * c + kSoftSide * sides;
}

// Background of row j over the window: the source, or transparent outside it.
QUIL_INLINE void background(const Pass& P, std::int64_t j, float* row) {
    const Surface& s = P.src;
    const std::int64_t x0 = P.win.x0, x1 = P.win.x1;
    const bool rowInside = !P.srcEmpty && j >= s.y0 && j < s.y1;
    if (rowInside && x0 >= s.x0 && x1 <= s.x1 && !s.opaque && !s.unpremultiplied) {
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
        float sv[4] = {s[0], s[1], s[2], s[3]};
        blendOver(sv, d, mode);
    }
}

// How many output pixels ahead image rows are requested. A turned layer walks its
// image diagonally, entering a new image row every few output pixels at a distance
// the hardware prefetchers do not follow; without asking ahead every such step
// waits for main memory.
constexpr int kPrefetchAhead = 24;

// Eight lanes of coordinates at once; pixels are then sampled one by one.
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// An ordinary layer's sample fg blended into the output pixel d with `mode`.
QUIL_INLINE void applyImagePixel(float* d, V4 fg, V4 scale, int mode) {
    if (fg[3] <= 0.0f) return;
    V4 s = fg * scale;
    const float alpha = clamp01(s[3]);
    s[3] = alpha;
    blendPixel(d, s, alpha, mode);
}

// The same for Normal, without branches: d = s + d * (1 - alpha) with
// s = (fg.rgb * gain, alpha), alpha = clamp(fg.a * opacity, 0, 1); left alone
// (s = 0, alpha = 0) where fg.a <= 0.
QUIL_INLINE void normalImagePixel(float* d, V4 fg, V4 scale) {
    const __m128 s = _mm_castsi128_ps(_mm_castps_si128(fg * scale));
    __m128 a = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_min_ps(_mm_max_ps(a, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 fgA = _mm_shuffle_ps(__m128(fg), __m128(fg), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 keep = _mm_cmpnle_ps(fgA, _mm_setzero_ps());
    const V4 src = V4(_mm_and_ps(_mm_blend_ps(s, a, 0x8), keep));
    const float alpha = _mm_cvtss_f32(_mm_and_ps(a, keep));
    store(d, src + load(d) * (1.0f - alpha));
}

// An image or video layer over columns [i0, i1) of row j (layer-space row py).
// Image coordinates are computed eight columns at a time; every pixel then takes
// the same path whatever block it falls in, so the result does not depend on where
// a window starts.
template <bool kNormal>
QUIL_INLINE void imageSpanMode(const Pass& P, const PreparedLayer& L, float py, std::int64_t i0, std::int64_t i1,
                               float* row) {
    const RGBA& img = *L.asset;
    const float* base = img.pixels.data();
    const std::size_t w = std::size_t(img.width), rowFloats = w * 4;
    const float fw1 = float(img.width - 1), fh1 = float(img.height - 1), fh2 = float(img.height - 2);
    // Pixel offsets in 32 bits when the image is small enough (any layer image is).
    const bool offsets32 = std::int64_t(img.width) * img.height * 4 < (std::int64_t(1) << 31);
    const bool prefetch = offsets32 && img.width >= 2 && img.height >= 2;
    const V4 scale = {L.gain, L.gain, L.gain, L.opacity};
    const float uy = L.u.y * py, vy = L.v.y * py;
    const float aheadU = L.u.x * float(kPrefetchAhead), aheadV = L.v.x * float(kPrefetchAhead);
    const V8 iota = {0, 1, 2, 3, 4, 5, 6, 7};
    const V8 zero = {};
    const I8 widths = I8{} + img.width;
    const std::int64_t sx0 = P.src.x0;
    float* out = row + (i0 - P.win.x0) * 4;
    for (std::int64_t i = i0; i < i1; i += 8, out += 32) {
        const int n = int(std::min<std::int64_t>(8, i1 - i));
        const float first = float(i - sx0);  // exact: column offsets stay far below 2^24
        const V8 px = (first + iota) + 0.5f;
        const V8 u = L.u.x * px + uy + L.u.z;
        const V8 v = L.v.x * px + vy + L.v.z;
        if (prefetch) {
            // Both image rows, a little ahead, clamped into the image (NaN to 0).
            const V8 ua = u + aheadU, va = v + aheadV;
            const V8 uc = (ua > zero) ? ((ua < fw1) ? ua : fw1 + zero) : zero;
            const V8 vc = (va > zero) ? ((va < fh2) ? va : fh2 + zero) : zero;
            const I8 off = (__builtin_convertvector(vc, I8) * widths + __builtin_convertvector(uc, I8)) * 4;
            __builtin_prefetch(base + off[0], 0, 3);
            __builtin_prefetch(base + off[0] + rowFloats, 0, 3);
            __builtin_prefetch(base + off[4], 0, 3);
            __builtin_prefetch(base + off[4] + rowFloats, 0, 3);
        }
        const I8 inside = (u >= zero) & (v >= zero) & (u < fw1) & (v < fh1);
        // Clamped (NaN to 0) before converting; only inside lanes use the result.
        const V8 uc = (u > zero) ? ((u < fw1) ? u : fw1 + zero) : zero;
        const V8 vc = (v > zero) ? ((v < fh1) ? v : fh1 + zero) : zero;
        const I8 c0 = __builtin_convertvector(uc, I8), r0 = __builtin_convertvector(vc, I8);
        const V8 fu = u - __builtin_convertvector(c0, V8), fv = v - __builtin_convertvector(r0, V8);
        const I8 off = offsets32 ? (r0 * widths + c0) * 4 : I8{};
        for (int k = 0; k < n; ++k) {
            V4 fg;
            if (inside[k]) {
                const float* p = offsets32 ? base + off[k] : base + (std::size_t(r0[k]) * w + std::size_t(c0[k])) * 4;
                fg = bilinearInside(p, rowFloats, fu[k], fv[k]);
            } else if (!sampleImage(img, u[k], v[k], fg)) {
                continue;
            }
            if constexpr (kNormal)
                normalImagePixel(out + k * 4, fg, scale);
            else
                applyImagePixel(out + k * 4, fg, scale, L.blendMode);
        }
    }
}

QUIL_INLINE void imageSpan(const Pass& P, const PreparedLayer& L, float py, std::int64_t i0, std::int64_t i1,
                           float* row) {
    if (L.blendMode == kBlendNormal)
        imageSpanMode<true>(P, L, py, i0, i1, row);
    else
        imageSpanMode<false>(P, L, py, i0, i1, row);
}

// A glass layer over columns [i0, i1) of row j: the map bends the source's light.
QUIL_INLINE void glassSpan(const Pass& P, const PreparedLayer& L, std::int64_t j, float py, std::int64_t i0,
                           std::int64_t i1, float* row) {
    const RGBA& map = *L.asset;
    const float uy = L.u.y * py, vy = L.v.y * py;
    const std::int64_t sx0 = P.src.x0;
    // The map's normal turned by the layer's rotation and flips, not its scale.
    const float norm = std::sqrt(L.u.x * L.u.x + L.u.y * L.u.y);
    const float exposure = L.opacity > 0.0f ? L.gain / L.opacity : 1.0f;
    const float veil = clamp01(L.veil);
    const float hy = float(j);
    for (std::int64_t i = i0; i < i1; ++i) {
        const float px = float(i - sx0) + 0.5f;
        V4 fg;
        if (!sampleImage(map, L.u.x * px + uy + L.u.z, L.v.x * px + vy + L.v.z, fg)) continue;
        if (fg[3] <= 0.0f) continue;
        const float alpha = clamp01(fg[3] * L.opacity);
        V4 colour = {0, 0, 0, 0};
        if (!P.srcEmpty) {
            const float nx = 2.0f * fg[0] - 1.0f, ny = 2.0f * fg[1] - 1.0f;
            const float dx = (L.u.x * nx + L.v.x * ny) / norm * L.refraction;
            const float dy = (L.u.y * nx + L.v.y * ny) / norm * L.refraction;
            const float hx = float(i);
            // Layer space points down, host rows up.
            colour = transmitted(P.src, hx + dx, hy - dy, L.radius);
            if (L.dispersion > 0.0f) {
                const float kr = 1.0f + L.dispersion, kb = 1.0f - L.dispersion;
                const V4 red = transmitted(P.src, hx + dx * kr, hy - dy * kr, L.radius);
                const V4 blue = transmitted(P.src, hx + dx * kb, hy - dy * kb, L.radius);
                colour[0] = red[3] > kMinAlpha ? red[0] / red[3] * colour[3] : 0.0f;
                colour[2] = blue[3] > kMinAlpha ? blue[2] / blue[3] * colour[3] : 0.0f;
            }
        }
        const float a = colour[3];
        // Milky veil, then reflected light, both premultiplied by the light's alpha.
        colour[0] = colour[0] * (1.0f - veil) + a * veil;
        colour[1] = colour[1] * (1.0f - veil) + a * veil;
        colour[2] = colour[2] * (1.0f - veil) + a * veil;
        const float r = std::min(std::max(fg[2], 0.0f), kMaxReflection);
        colour[0] = colour[0] * (1.0f - r) + a * r * kReflectR;
        colour[1] = colour[1] * (1.0f - r) + a * r * kReflectG;
        colour[2] = colour[2] * (1.0f - r) + a * r * kReflectB;
        colour[0] *= exposure;
        colour[1] *= exposure;
        colour[2] *= exposure;
        blendPixel(row + (i - P.win.x0) * 4, colour * alpha, alpha, L.blendMode);
    }
}

QUIL_INLINE void renderRow(const Pass& P, std::int64_t j) {
    float* row = P.dst.pixel(P.win.x0, j);
    background(P, j, row);
    const float py = float(std::int64_t(P.src.y1) - j) - 0.5f;
    for (int k = 0; k < P.count; ++k) {
        const PreparedLayer& L = P.layers[k];
        if (!L.asset) continue;  // nothing to draw (callers never pass this)
        if (!(float(L.rect.y0) <= py && py < float(L.rect.y1))) continue;
        const std::int64_t i0 = std::max<std::int64_t>(std::int64_t(P.src.x0) + L.rect.x0, P.win.x0);
        const std::int64_t i1 = std::min<std::int64_t>(std::int64_t(P.src.x0) + L.rect.x1, P.win.x1);
        if (i0 >= i1) continue;
        if (L.glass != 0)
            glassSpan(P, L, j, py, i0, i1, row);
        else
            imageSpan(P, L, py, i0, i1, row);
    }
    if (P.dst.unpremultiplied) {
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
}

QUIL_INLINE void renderRowsImpl(const Pass& P, std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j < j1; ++j) renderRow(P, j);
}

void renderRowsBaseline(const Pass& P, std::int64_t j0, std::int64_t j1) { renderRowsImpl(P, j0, j1); }

__attribute__((target("avx2,fma"))) void renderRowsAvx2(const Pass& P, std::int64_t j0, std::int64_t j1) {
    renderRowsImpl(P, j0, j1);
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

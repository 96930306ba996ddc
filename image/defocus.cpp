#include "image/defocus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "image/blur.h"
#include "image/cpu_features.h"
#include "image/parallel.h"
#include "image/resize.h"
#include "image/detail/simd.h"

namespace quil {
namespace {

// Bokeh kernels act on a copy reduced so that their radius is at most this many
// working pixels: at most 17 taps across (33 for the anamorphic oval) whatever the
// requested radius.
constexpr double kMaxKernelRadius = 8.0;

BlurStyle clamped(BlurStyle style) {
    return BlurStyle(std::clamp(std::int32_t(style), std::int32_t(0), std::int32_t(3)));
}

double stretch(BlurStyle style) { return style == BlurStyle::anamorphic ? 2.0 : 1.0; }

// Adds the `count` floats of `src` to `acc` (one tap applied along a row).
QUIL_INLINE void addRowBody(float* __restrict acc, const float* __restrict src, int count) {
    for (int t = 0; t < count; ++t) acc[t] += src[t];
}
QUIL_INLINE void divideRowBody(float* __restrict out, const float* __restrict acc, int count, float n) {
    for (int t = 0; t < count; ++t) out[t] = acc[t] / n;
}
void addRowBase(float* acc, const float* src, int count) { addRowBody(acc, src, count); }
__attribute__((target("avx2"))) void addRowAvx2(float* acc, const float* src, int count) {
    addRowBody(acc, src, count);
}
void divideRowBase(float* out, const float* acc, int count, float n) { divideRowBody(out, acc, count, n); }
__attribute__((target("avx2"))) void divideRowAvx2(float* out, const float* acc, int count, float n) {
    divideRowBody(out, acc, count, n);
}

int checkedSide(long long inner, double margin) {
    const double side = double(inner) + 2.0 * margin;
    if (!(side <= double(std::numeric_limits<std::int32_t>::max() / 4))) throw std::bad_alloc();
    return int(side);
}

}  // namespace

std::vector<BokehTap> bokehTaps(BlurStyle style, double g) {
    std::vector<BokehTap> taps;
    style = clamped(style);
    if (style == BlurStyle::gaussian || !(g >= 0) || !(g <= kMaxKernelRadius)) return taps;
    const double s = stretch(style);
    const int L = int(std::ceil(g)), M = int(std::ceil(s * g));
    for (int dy = -L; dy <= L; ++dy) {
        for (int dx = -M; dx <= M; ++dx) {
            bool inside;
            if (style == BlurStyle::sixBlade) {
                inside = std::abs(dy) <= 0.8660254 * g && std::abs(dx) / s + std::abs(dy) / 1.7320508 <= g;
            } else {
                const double u = dx / s;
                inside = u * u + double(dy) * dy <= g * g;
            }
            if (inside) taps.push_back({dx, dy});
        }
    }
    return taps;
}

RGBA defocus(const RGBA& image, double radius, BlurStyle style) {
    if (!(radius >= 0.3)) return image;
    style = clamped(style);
    if (style == BlurStyle::gaussian) return blur(image, radius);
    if (!std::isfinite(radius)) throw std::bad_alloc();

    const int w = std::max(image.width, 0), h = std::max(image.height, 0);
    const double k = std::min(kMaxKernelRadius / radius, 1.0);
    const int c = std::max(int(std::round(w * k)), 1);
    const int f = std::max(int(std::round(h * k)), 1);
    // Within the kernel radius the image is its own working copy.
    RGBA reduced;
    const bool same = c == w && f == h;
    if (!same) reduced = resize(image, c, f);
    const RGBA& small = same ? image : reduced;

    const double g = radius * k;
    const int L = int(std::ceil(g)), M = int(std::ceil(stretch(style) * g));
    const std::vector<BokehTap> taps = bokehTaps(style, g);
    if (taps.empty()) return image;
    const float n = float(taps.size());

    // Work pixel (i, j) is the mean of small at (i - M + dx, j - L + dy) over the taps,
    // added in tap order; taps falling outside small add nothing (zero).
    const int workW = c + 2 * M, workH = f + 2 * L;
    RGBA work(workW, workH, noInit);
    const bool avx2 = cpuVariant() == CpuVariant::avx2;
    parallelFor(workH, true, [&](int j) {
        std::vector<float> acc(std::size_t(workW) * 4, 0.0f);
        for (const BokehTap& t : taps) {
            const int sy = j - L + t.dy;
            if (sy < 0 || sy >= f) continue;
            float* a = acc.data() + std::size_t(M - t.dx) * 4;
            if (avx2)
                addRowAvx2(a, small.row(sy), c * 4);
            else
                addRowBase(a, small.row(sy), c * 4);
        }
        if (avx2)
            divideRowAvx2(work.row(j), acc.data(), workW * 4, n);
        else
            divideRowBase(work.row(j), acc.data(), workW * 4, n);
    });

    const int outW = checkedSide(w, std::ceil(M / k));
    const int outH = checkedSide(h, std::ceil(L / k));
    return resize(work, outW, outH);
}

}  // namespace quil

/*
 * Builds RGBA images, either cleared or with unspecified values, and samples them bilinearly,
 * where neighbours outside the image add nothing.
 */
#include "image/rgba.h"

#include <algorithm>
#include <cmath>

namespace quil {

RGBA::RGBA(std::int32_t w, std::int32_t h) : RGBA(w, h, noInit) {
    std::fill(pixels.begin(), pixels.end(), 0.0f);
}

RGBA::RGBA(std::int32_t w, std::int32_t h, NoInit) : width(w), height(h) {
    // A side of zero or less allocates no storage, yet width and height keep the values given.
    if (w > 0 && h > 0) pixels.resize(std::size_t(w) * std::size_t(h) * 4);
}

void RGBA::sample(double x, double y, float* out) const {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    // Example: x = -0.5 gives x0 = -1 and fx = 0.5, so only the column-0 neighbours count, at half
    // weight.
    if (!std::isfinite(x) || !std::isfinite(y) || x < -1.0 || y < -1.0 || x >= width || y >= height) return;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const int x0 = int(fx0), y0 = int(fy0);
    const double fx = x - fx0, fy = y - fy0;
    // Weights are formed in double and rounded to float once, in the same order the span code in
    // resize.cpp reproduces.
    const float w[4] = {float((1 - fy) * (1 - fx)), float((1 - fy) * fx), float(fy * (1 - fx)), float(fy * fx)};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1};
    const int ys[4] = {y0, y0, y0 + 1, y0 + 1};
    for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || xs[k] >= width || ys[k] < 0 || ys[k] >= height) continue;
        const float* p = pixels.data() + (std::size_t(ys[k]) * std::size_t(width) + std::size_t(xs[k])) * 4;
        out[0] += p[0] * w[k];
        out[1] += p[1] * w[k];
        out[2] += p[2] * w[k];
        out[3] += p[3] * w[k];
    }
}

}  // namespace quil

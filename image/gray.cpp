/*
 * Builds a zero-filled one-channel image and reads it by clamped pixel lookup or by bilinear
 * sampling over four clamped neighbours.
 */
#include "image/gray.h"

#include <algorithm>
#include <cmath>

namespace quil {

Gray::Gray(std::int32_t w, std::int32_t h) : width(w), height(h) {
    if (w > 0 && h > 0) pixels.assign(std::size_t(w) * std::size_t(h), 0.0f);
}

float Gray::at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
}

float Gray::sample(double x, double y) const {
    // A NaN coordinate samples as if it were 0.
    if (std::isnan(x)) x = 0;
    if (std::isnan(y)) y = 0;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    // Far-away coordinates clamp to the edge anyway; keep the integers in range.
    const int x0 = int(std::clamp(fx0, -1.0, double(width)));
    const int y0 = int(std::clamp(fy0, -1.0, double(height)));
    // An infinite coordinate gets weight 0 on its second neighbour: x = +inf clamps x0 to width,
    // and at() reads column width - 1.
    const double fx = std::isfinite(x) ? x - fx0 : 0.0, fy = std::isfinite(y) ? y - fy0 : 0.0;
    const double top = double(at(x0, y0)) * (1 - fx) + double(at(x0 + 1, y0)) * fx;
    const double bottom = double(at(x0, y0 + 1)) * (1 - fx) + double(at(x0 + 1, y0 + 1)) * fx;
    return float(top * (1 - fy) + bottom * fy);
}

}  // namespace quil

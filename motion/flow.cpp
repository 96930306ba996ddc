#include "motion/flow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "image/detail/simd.h"
#include "motion/spline.h"

namespace quil {
namespace {

constexpr int kHalfWindow = 4;          // 9 x 9 window
constexpr int kWindow = 2 * kHalfWindow + 1;
constexpr double kEdge = 5;             // closest distance of a point to any edge, pixels
constexpr int kMaxIterations = 20;
constexpr double kMinDeterminant = 1e-9;
constexpr double kMaxStep = 5;          // pixels of the current level
constexpr double kConverged = 0.015;    // pixels of the current level

bool inside(const Gray& level, double x, double y) {
    return x >= kEdge && y >= kEdge && x < level.width - kEdge && y < level.height - kEdge;
}

// Bilinear samples of `image` at (x + u, y + v) for integer u, v in [-r, r]: the same
// values as Gray::sample at those points (double weights, clamp to edge, one rounding
// to float), computed from one patch of pixels, since every sample of the grid shares
// the fractional part of (x, y). out is (2r + 1)^2 floats, row by row.
template <int r>
void sampleGrid(const Gray& image, double x, double y, float* out) {
    constexpr int n = 2 * r + 2;  // patch side: the grid plus the right/bottom neighbours
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const double fx = x - fx0, fy = y - fy0;
    const int px0 = int(fx0) - r, py0 = int(fy0) - r;
    double patch[n][n];
    const int w = image.width, h = image.height;
    const float* pixels = image.pixels.data();
    if (px0 >= 0 && py0 >= 0 && px0 + n <= w && py0 + n <= h) {
        for (int j = 0; j < n; ++j) {
            const float* row = pixels + std::size_t(py0 + j) * std::size_t(w) + std::size_t(px0);
            for (int i = 0; i < n; ++i) patch[j][i] = row[i];
        }
    } else {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) patch[j][i] = image.at(px0 + i, py0 + j);
    }
    const double gx = 1 - fx, gy = 1 - fy;
    for (int j = 0; j < n - 1; ++j) {
        for (int i = 0; i < n - 1; ++i) {
            const double top = patch[j][i] * gx + patch[j][i + 1] * fx;
            const double bottom = patch[j + 1][i] * gx + patch[j + 1][i + 1] * fx;
            out[j * (n - 1) + i] = float(top * gy + bottom * fy);
        }
    }
}

// The pixels (x + u, y + v) themselves, for integer x, y and u, v in [-r, r]; the
// grid must lie inside the image. out is (2r + 1)^2 floats, row by row.
template <int r>
void pixelGrid(const Gray& image, int x, int y, float* out) {
    constexpr int n = 2 * r + 1;
    for (int j = 0; j < n; ++j) {
        const float* row = image.pixels.data() + std::size_t(y - r + j) * std::size_t(image.width) + std::size_t(x - r);
        for (int i = 0; i < n; ++i) out[j * n + i] = row[i];
    }
}

// Cubic B-spline samples of the 9 x 9 window of the image whose spline coefficients
// are given, at (x + u, y + v) for integer u, v in [-4, 4], all inside the image: the
// same values as splineSample at those points (coefficient indices mirrored at the
// edges), computed from one 12 x 12 patch of coefficients, since every sample of the
// window shares the fractional part of (x, y): first along the rows (columns 0-3 and
// 4-7 of the window four at a time, column 8 alone), then down the columns. out is
// 81 floats, row by row.
void splineWindow(const Gray& coefficients, double x, double y, float* out) {
    using simd::F4;
    constexpr int r = kHalfWindow;
    constexpr int n = kWindow;
    constexpr int span = n + 3;  // coefficients from one before to two after the window
    static_assert(n == 9, "two four-wide vectors and one single column per row");
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    float wx[4], wy[4];
    splineWeights(float(x - fx0), wx);
    splineWeights(float(y - fy0), wy);
    const int px0 = int(fx0) - r - 1, py0 = int(fy0) - r - 1;
    const int w = coefficients.width, h = coefficients.height;
    const float* rows[span];
    float patch[span][span];
    if (px0 >= 0 && py0 >= 0 && px0 + span <= w && py0 + span <= h) {
        for (int j = 0; j < span; ++j)
            rows[j] = coefficients.pixels.data() + std::size_t(py0 + j) * std::size_t(w) + std::size_t(px0);
    } else {
        for (int j = 0; j < span; ++j) {
            const float* row = coefficients.pixels.data() + std::size_t(mirroredIndex(py0 + j, h)) * std::size_t(w);
            for (int i = 0; i < span; ++i) patch[j][i] = row[mirroredIndex(px0 + i, w)];
            rows[j] = patch[j];
        }
    }
    F4 left[span], middle[span];
    float last[span];
    for (int j = 0; j < span; ++j) {
        const float* c = rows[j];
        left[j] = wx[0] * simd::loadF4(c) + wx[1] * simd::loadF4(c + 1) + wx[2] * simd::loadF4(c + 2) +
                  wx[3] * simd::loadF4(c + 3);
        middle[j] = wx[0] * simd::loadF4(c + 4) + wx[1] * simd::loadF4(c + 5) + wx[2] * simd::loadF4(c + 6) +
                    wx[3] * simd::loadF4(c + 7);
        last[j] = wx[0] * c[8] + wx[1] * c[9] + wx[2] * c[10] + wx[3] * c[11];
    }
    for (int v = 0; v < n; ++v) {
        float* o = out + v * n;
        simd::storeF4(o, wy[0] * left[v] + wy[1] * left[v + 1] + wy[2] * left[v + 2] + wy[3] * left[v + 3]);
        simd::storeF4(o + 4,
                      wy[0] * middle[v] + wy[1] * middle[v + 1] + wy[2] * middle[v + 2] + wy[3] * middle[v + 3]);
        o[8] = wy[0] * last[v] + wy[1] * last[v + 1] + wy[2] * last[v + 2] + wy[3] * last[v + 3];
    }
}

bool sameSize(const Gray& a, const Gray& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

bool flow(const Pyramid& from, const Pyramid& to, Point p, Point& q) {
    const int levels = int(from.levels.size());
    if (levels == 0) {
        q = p;
        return true;
    }
    if (int(to.levels.size()) != levels) return false;
    for (int l = 0; l < levels; ++l)
        if (!sameSize(from.levels[std::size_t(l)], to.levels[std::size_t(l)])) return false;
    if (!sameSize(to.coefficients, to.levels[0])) return false;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;

    constexpr int kGrid = kWindow + 2;  // template samples plus a one-sample gradient margin
    float grid[kGrid * kGrid];
    double T[kWindow * kWindow], GX[kWindow * kWindow], GY[kWindow * kWindow];
    float J[kWindow * kWindow];

    double dx = 0, dy = 0;  // displacement in pixels of the current level
    for (int l = levels - 1; l >= 0; --l) {
        const Gray& a = from.levels[std::size_t(l)];
        const Gray& b = to.levels[std::size_t(l)];
        const double scale = std::ldexp(1.0, -l);
        const double gxPos = p.x * scale, gyPos = p.y * scale;
        if (l != levels - 1) {
            dx *= 2;
            dy *= 2;
        }
        if (!inside(a, gxPos, gyPos)) return false;

        // Template values and gradients, computed once per level.
        sampleGrid<kHalfWindow + 1>(a, gxPos, gyPos, grid);
        double gxx = 0, gxy = 0, gyy = 0;
        for (int v = 0; v < kWindow; ++v) {
            for (int u = 0; u < kWindow; ++u) {
                const int g = (v + 1) * kGrid + (u + 1);
                const double ddx = 0.5 * double(grid[g + 1] - grid[g - 1]);
                const double ddy = 0.5 * double(grid[g + kGrid] - grid[g - kGrid]);
                const int t = v * kWindow + u;
                T[t] = grid[g];
                GX[t] = ddx;
                GY[t] = ddy;
                gxx += ddx * ddx;
                gxy += ddx * ddy;
                gyy += ddy * ddy;
            }
        }
        const double det = gxx * gyy - gxy * gxy;
        if (det < kMinDeterminant) return false;  // flat or edge-only neighbourhood

        for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
            const double cx = gxPos + dx, cy = gyPos + dy;
            if (!inside(b, cx, cy)) return false;
            if (l > 0) {
                sampleGrid<kHalfWindow>(b, cx, cy, J);
            } else if (cx == std::floor(cx) && cy == std::floor(cy)) {
                // On the pixels themselves: identical frames give exactly the point.
                pixelGrid<kHalfWindow>(b, int(cx), int(cy), J);
            } else {
                // Between level-0 pixels the spline, not bilinear interpolation,
                // whose odd error would pull the displacement towards half pixels.
                splineWindow(to.coefficients, cx, cy, J);
            }
            double bx = 0, by = 0;
            for (int t = 0; t < kWindow * kWindow; ++t) {
                const double e = T[t] - double(J[t]);
                bx += e * GX[t];
                by += e * GY[t];
            }
            const double sx = (gyy * bx - gxy * by) / det;
            const double sy = (gxx * by - gxy * bx) / det;
            if (!std::isfinite(sx) || !std::isfinite(sy)) return false;
            const double length2 = sx * sx + sy * sy;  // compared squared: no hypot per step
            if (length2 > kMaxStep * kMaxStep) return false;
            dx += sx;
            dy += sy;
            if (length2 < kConverged * kConverged) break;
        }
    }
    q = {p.x + dx, p.y + dy};
    return true;
}

}  // namespace quil

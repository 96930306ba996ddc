#include "motion/flow.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

bool flow(const Pyramid& from, const Pyramid& to, Point p, Point& q) {
    const int levels = int(from.size());
    if (levels == 0) {
        q = p;
        return true;
    }
    if (int(to.size()) != levels) return false;
    for (int l = 0; l < levels; ++l)
        if (from[size_t(l)].width != to[size_t(l)].width || from[size_t(l)].height != to[size_t(l)].height)
            return false;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;

    constexpr int kGrid = kWindow + 2;  // template samples plus a one-sample gradient margin
    float grid[kGrid * kGrid];
    double T[kWindow * kWindow], GX[kWindow * kWindow], GY[kWindow * kWindow];
    float J[kWindow * kWindow];

    double dx = 0, dy = 0;  // displacement in pixels of the current level
    for (int l = levels - 1; l >= 0; --l) {
        const Gray& a = from[std::size_t(l)];
        const Gray& b = to[std::size_t(l)];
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
            sampleGrid<kHalfWindow>(b, cx, cy, J);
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

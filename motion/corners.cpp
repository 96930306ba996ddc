#include "motion/corners.h"

#include <algorithm>
#include <cmath>

namespace quil {
namespace {

constexpr int kMargin = 12;          // lattice distance from every edge, pixels
constexpr int kStep = 3;             // lattice step, pixels
constexpr double kMinScore = 1e-5;   // smallest accepted eigenvalue
constexpr int kGridColumns = 8;
constexpr int kGridRows = 6;
constexpr int kPerCell = 10;
// Corners keep at least 9 pixels apart. On the lattice that is a 5 x 5 block of
// lattice points around each kept corner: (2*3)^2 + (2*3)^2 = 72 < 81, 3*3 = 9 is not.
constexpr int kSpacingSteps = 2;

struct Candidate {
    double x;
    double y;
    double score;
};

// Orders by falling score; equal scores by position so that the order (and with it
// the selection) does not depend on the sorting algorithm.
bool before(const Candidate& p, const Candidate& q) {
    if (p.score != q.score) return p.score > q.score;
    if (p.y != q.y) return p.y < q.y;
    return p.x < q.x;
}

// trunc(fraction * size) as an int, safe for any double (NaN counts as 0).
int truncatedBound(double fraction, int size) {
    const double v = fraction * size;
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, -1e9, 1e9));
}

}  // namespace

std::vector<Point> corners(const Gray& image, ROI roi) {
    std::vector<Point> selected;
    const int W = image.width, H = image.height;
    if (image.empty()) return selected;
    const int x0 = std::max(kMargin, truncatedBound(roi.left, W));
    const int y0 = std::max(kMargin, truncatedBound(roi.top, H));
    const int x1 = std::min(W - kMargin, truncatedBound(roi.right, W));
    const int y1 = std::min(H - kMargin, truncatedBound(roi.bottom, H));
    if (y0 >= y1 || x0 >= x1) return selected;

    const int columns = (x1 - x0 + kStep - 1) / kStep;  // lattice points per row
    const int rows = (y1 - y0 + kStep - 1) / kStep;

    // Structure tensor per lattice point. For each lattice row, the products of the
    // central-difference gradients are summed over the five window rows per image
    // column, then over the five window columns at each lattice point.
    const int c0 = x0 - 2;                                // first window column
    const int span = (columns - 1) * kStep + 5;           // window columns of the row
    const std::size_t spanSize = std::size_t(span);
    std::vector<double> sxx(spanSize), syy(spanSize), sxy(spanSize);
    std::vector<Candidate> candidates;
    candidates.reserve(std::size_t(rows) * std::size_t(columns));
    const float* px = image.pixels.data();
    const std::size_t stride = std::size_t(W);
    for (int iy = 0; iy < rows; ++iy) {
        const int y = y0 + iy * kStep;
        std::fill(sxx.begin(), sxx.end(), 0.0);
        std::fill(syy.begin(), syy.end(), 0.0);
        std::fill(sxy.begin(), sxy.end(), 0.0);
        for (int dy = -2; dy <= 2; ++dy) {
            const float* row = px + std::size_t(y + dy) * stride + c0;
            const float* up = row - stride;
            const float* down = row + stride;
            for (int c = 0; c < span; ++c) {
                const double gx = 0.5 * double(row[c + 1] - row[c - 1]);
                const double gy = 0.5 * double(down[c] - up[c]);
                sxx[std::size_t(c)] += gx * gx;
                syy[std::size_t(c)] += gy * gy;
                sxy[std::size_t(c)] += gx * gy;
            }
        }
        for (int ix = 0; ix < columns; ++ix) {
            const int c = ix * kStep;
            double a = 0, b = 0, d = 0;
            for (int dx = 0; dx < 5; ++dx) {
                a += sxx[std::size_t(c + dx)];
                b += syy[std::size_t(c + dx)];
                d += sxy[std::size_t(c + dx)];
            }
            const double score = (a + b - std::sqrt((a - b) * (a - b) + 4 * d * d)) * 0.5;
            if (score > kMinScore) candidates.push_back({double(x0 + ix * kStep), double(y), score});
        }
    }
    if (candidates.empty()) return selected;

    // Walk the candidates best first. A heap avoids sorting the whole list when the
    // selection fills up early, which it usually does.
    const auto heapOrder = [](const Candidate& p, const Candidate& q) { return before(q, p); };
    std::make_heap(candidates.begin(), candidates.end(), heapOrder);
    int cellCount[kGridRows][kGridColumns] = {};
    std::vector<unsigned char> blocked(std::size_t(rows) * std::size_t(columns), 0);
    selected.reserve(kMaxCorners);
    for (auto end = candidates.end(); end != candidates.begin() && int(selected.size()) < kMaxCorners; --end) {
        std::pop_heap(candidates.begin(), end, heapOrder);
        const Candidate& c = *(end - 1);
        const int x = int(c.x), y = int(c.y);
        const int column = std::min(x * kGridColumns / W, kGridColumns - 1);
        const int row = std::min(y * kGridRows / H, kGridRows - 1);
        if (cellCount[row][column] >= kPerCell) continue;
        const int ix = (x - x0) / kStep, iy = (y - y0) / kStep;
        if (blocked[std::size_t(iy) * std::size_t(columns) + std::size_t(ix)]) continue;
        selected.push_back({c.x, c.y});
        ++cellCount[row][column];
        for (int by = std::max(0, iy - kSpacingSteps); by <= std::min(rows - 1, iy + kSpacingSteps); ++by)
            for (int bx = std::max(0, ix - kSpacingSteps); bx <= std::min(columns - 1, ix + kSpacingSteps); ++bx)
                blocked[std::size_t(by) * std::size_t(columns) + std::size_t(bx)] = 1;
    }
    return selected;
}

}  // namespace quil

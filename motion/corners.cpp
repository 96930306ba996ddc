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

// A lattice point worth selecting: its position as the row-major lattice index
// (ordered as y, then x) and the smaller eigenvalue of its structure tensor.
struct Candidate {
    double score;
    int index;
};

// Orders by falling score; equal scores by position so that the order (and with it
// the selection) does not depend on the sorting algorithm.
inline bool before(const Candidate& p, const Candidate& q) {
    if (p.score != q.score) return p.score > q.score;
    return p.index < q.index;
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

    // Structure tensor per lattice point, summed over its 5 x 5 window of central-
    // difference gradients. Per image row, the gradient products are summed over the
    // five window columns of every lattice column; per lattice row, five such rows are
    // added. Rows are shared by neighbouring lattice rows, so they are kept in a ring.
    const std::size_t n = std::size_t(columns);
    const int c0 = x0 - 2;                                // first window column
    const int span = (columns - 1) * kStep + 5;           // window columns of one row
    std::vector<double> products(3 * std::size_t(span));  // gx^2, gy^2, gx*gy of one row
    std::vector<double> ring(5 * 3 * n);                  // per slot: xx, yy, xy sums by column
    int ringRow[5] = {-1, -1, -1, -1, -1};
    const float* px = image.pixels.data();
    const std::size_t stride = std::size_t(W);
    const auto rowSums = [&](int y) -> const double* {
        const int slot = y % 5;  // five consecutive rows use five slots
        double* out = ring.data() + std::size_t(slot) * 3 * n;
        if (ringRow[slot] == y) return out;
        ringRow[slot] = y;
        const float* row = px + std::size_t(y) * stride + c0;
        const float* up = row - stride;
        const float* down = row + stride;
        double* pxx = products.data();
        double* pyy = pxx + span;
        double* pxy = pyy + span;
        for (int c = 0; c < span; ++c) {
            // Difference of the two float pixels, halved in double.
            const double gx = 0.5 * double(row[c + 1] - row[c - 1]);
            const double gy = 0.5 * double(down[c] - up[c]);
            pxx[c] = gx * gx;
            pyy[c] = gy * gy;
            pxy[c] = gx * gy;
        }
        for (std::size_t ix = 0; ix < n; ++ix) {
            const std::size_t c = ix * kStep;
            out[ix] = pxx[c] + pxx[c + 1] + pxx[c + 2] + pxx[c + 3] + pxx[c + 4];
            out[n + ix] = pyy[c] + pyy[c + 1] + pyy[c + 2] + pyy[c + 3] + pyy[c + 4];
            out[2 * n + ix] = pxy[c] + pxy[c + 1] + pxy[c + 2] + pxy[c + 3] + pxy[c + 4];
        }
        return out;
    };

    std::vector<Candidate> candidates;
    candidates.reserve(std::size_t(rows) * n);
    for (int iy = 0; iy < rows; ++iy) {
        const int y = y0 + iy * kStep;
        const double* r[5];
        for (int k = 0; k < 5; ++k) r[k] = rowSums(y - 2 + k);
        for (std::size_t ix = 0; ix < n; ++ix) {
            const double a = r[0][ix] + r[1][ix] + r[2][ix] + r[3][ix] + r[4][ix];
            const double b = r[0][n + ix] + r[1][n + ix] + r[2][n + ix] + r[3][n + ix] + r[4][n + ix];
            const double d = r[0][2 * n + ix] + r[1][2 * n + ix] + r[2][2 * n + ix] + r[3][2 * n + ix] + r[4][2 * n + ix];
            const double score = (a + b - std::sqrt((a - b) * (a - b) + 4 * d * d)) * 0.5;
            if (score > kMinScore) candidates.push_back({score, iy * columns + int(ix)});
        }
    }
    if (candidates.empty()) return selected;

    // Walk the candidates best first. The selection usually fills up long before the
    // list ends, so the list is ordered batch by batch rather than all at once.
    int cellCount[kGridRows][kGridColumns] = {};
    std::vector<unsigned char> blocked(std::size_t(rows) * n, 0);
    selected.reserve(kMaxCorners);
    constexpr std::ptrdiff_t kBatch = 1024;
    const auto order = [](const Candidate& p, const Candidate& q) { return before(p, q); };
    for (auto first = candidates.begin(); first != candidates.end() && int(selected.size()) < kMaxCorners;) {
        const auto last = first + std::min(kBatch, candidates.end() - first);
        if (last != candidates.end()) std::nth_element(first, last, candidates.end(), order);
        std::sort(first, last, order);
        for (auto it = first; it != last && int(selected.size()) < kMaxCorners; ++it) {
            const int ix = it->index % columns, iy = it->index / columns;
            const int x = x0 + ix * kStep, y = y0 + iy * kStep;
            const int column = std::min(x * kGridColumns / W, kGridColumns - 1);
            const int row = std::min(y * kGridRows / H, kGridRows - 1);
            if (cellCount[row][column] >= kPerCell) continue;
            if (blocked[std::size_t(iy) * n + std::size_t(ix)]) continue;
            selected.push_back({double(x), double(y)});
            ++cellCount[row][column];
            for (int by = std::max(0, iy - kSpacingSteps); by <= std::min(rows - 1, iy + kSpacingSteps); ++by)
                for (int bx = std::max(0, ix - kSpacingSteps); bx <= std::min(columns - 1, ix + kSpacingSteps); ++bx)
                    blocked[std::size_t(by) * n + std::size_t(bx)] = 1;
        }
        first = last;
    }
    return selected;
}

}  // namespace quil

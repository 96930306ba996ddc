#include "motion/pyramid.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "motion/spline.h"

namespace quil {
namespace {

constexpr int kMaxLevels = 4;
constexpr int kMinSide = 64;
// A level is halved again only while it is at least this big.
constexpr int kSplitWidth = 160;
constexpr int kSplitHeight = 120;

// Level of half the size of `src`: separable binomial (1 4 6 4 1) per axis, clamp to
// edge, accumulated in double. Horizontal sums of source rows are kept in a ring of
// five rows, so every source row is filtered once.
Gray halve(const Gray& src) {
    const int w = src.width, h = src.height;
    const int nw = w / 2, nh = h / 2;
    Gray dst(nw, nh);
    static constexpr double k[5] = {1, 4, 6, 4, 1};

    std::vector<double> ring(std::size_t(5) * std::size_t(nw));
    int tag[5] = {-99, -99, -99, -99, -99};  // unclamped source row held by each slot
    const auto horizontal = [&](int r) -> const double* {
        const int slot = (r + 10) % 5;  // r >= -2: five consecutive rows use five slots
        double* out = ring.data() + std::size_t(slot) * std::size_t(nw);
        if (tag[slot] == r) return out;
        tag[slot] = r;
        const float* row = src.pixels.data() + std::size_t(std::clamp(r, 0, h - 1)) * std::size_t(w);
        for (int i = 0; i < nw; ++i) {
            const int x = 2 * i;
            double sum;
            if (x >= 2 && x + 2 < w) {
                sum = double(row[x - 2]) + 4.0 * row[x - 1] + 6.0 * row[x] + 4.0 * row[x + 1] + double(row[x + 2]);
            } else {
                sum = 0;
                for (int dx = -2; dx <= 2; ++dx) sum += k[dx + 2] * row[std::clamp(x + dx, 0, w - 1)];
            }
            out[i] = sum;
        }
        return out;
    };

    for (int j = 0; j < nh; ++j) {
        const double* r0 = horizontal(2 * j - 2);
        const double* r1 = horizontal(2 * j - 1);
        const double* r2 = horizontal(2 * j);
        const double* r3 = horizontal(2 * j + 1);
        const double* r4 = horizontal(2 * j + 2);
        float* out = dst.pixels.data() + std::size_t(j) * std::size_t(nw);
        for (int i = 0; i < nw; ++i)
            out[i] = float((r0[i] + 4.0 * r1[i] + 6.0 * r2[i] + 4.0 * r3[i] + r4[i]) / 256.0);
    }
    return dst;
}

}  // namespace

Pyramid pyramid(Gray frame) { return pyramid(std::move(frame), Gray()); }

Pyramid pyramid(Gray frame, Gray storage) {
    if (frame.width < kMinSide || frame.height < kMinSide)
        throw std::runtime_error("Tracking requires frames of at least 64 x 64 pixels.");
    Pyramid p;
    std::vector<Gray>& levels = p.levels;
    levels.reserve(kMaxLevels);
    levels.push_back(std::move(frame));
    while (int(levels.size()) < kMaxLevels && levels.back().width >= kSplitWidth &&
           levels.back().height >= kSplitHeight)
        levels.push_back(halve(levels.back()));
    p.coefficients = std::move(storage);
    splineCoefficients(levels[0], p.coefficients);
    return p;
}

}  // namespace quil

/*
 * Scans both spans once, keeping the largest absolute difference.
 */
#include "kit/pixel_diff.h"

#include <cmath>
#include <limits>

namespace quil::test {

float maxAbsDiff(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = std::abs(a[i] - b[i]);
        // NaN never compares greater than m, so without this return it would be skipped.
        if (std::isnan(d)) return d;
        if (d > m) m = d;
    }
    return m;
}

}  // namespace quil::test

#include "kit/pixel_diff.h"

#include <cmath>
#include <limits>

namespace quil::test {

float maxAbsDiff(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    float m = 0;
    for (int c = 0; c < 4; ++c) {
        const float d = std::abs(a[std::size_t(c)] - b[std::size_t(c)]);
        if (std::isnan(d)) return d;
        if (d > m) m = d;
    }
    return m;
}

float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = std::abs(a[i] - b[i]);
        if (std::isnan(d)) return d;
        if (d > m) m = d;
    }
    return m;
}

}  // namespace quil::test

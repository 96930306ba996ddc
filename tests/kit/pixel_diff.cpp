#include "kit/pixel_diff.h"

#include <cmath>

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

}  // namespace quil::test

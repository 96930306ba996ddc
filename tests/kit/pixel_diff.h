#pragma once
// How far apart two RGBA pixels are, for checks within a tolerance.
#include <array>
#include <vector>

namespace quil::test {

// The largest absolute difference over the four channels; NaN in either pixel
// gives NaN, so a tolerance check on it fails.
float maxAbsDiff(const std::array<float, 4>& a, const std::array<float, 4>& b);

// The same over two lists of samples (pixels one after another); infinite when
// their lengths differ, NaN when either holds NaN.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace quil::test

#pragma once
// How far apart two RGBA pixels are, for checks within a tolerance.
#include <array>

namespace quil::test {

// The largest absolute difference over the four channels; NaN in either pixel
// gives NaN, so a tolerance check on it fails.
float maxAbsDiff(const std::array<float, 4>& a, const std::array<float, 4>& b);

}  // namespace quil::test

#pragma once
// How far apart two pictures' samples are, for checks within a tolerance.
#include <span>

namespace quil::test {

// The largest absolute difference between two equally long lists of samples (one
// RGBA pixel, or whole pictures pixel after pixel); infinite when their lengths
// differ. NaN in either gives NaN, so a tolerance check on it fails.
float maxAbsDiff(std::span<const float> a, std::span<const float> b);

}  // namespace quil::test

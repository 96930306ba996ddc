#pragma once
// Helpers for the render tests: user media files on disk and pixel comparisons.
#include <string>
#include <vector>

#include "image/rgba.h"
#include "runner/host.h"

namespace quil::test {

// A path in this test program's scratch folder (created on first use, removed
// when the program ends).
std::string scratchPath(const std::string& name);

// Writes an 8-bit RGBA PNG of width x height at `path`: an opaque pattern that
// depends on `seed` and on the position, so every resize or blur changes it.
void writeStill(const std::string& path, int width, int height, int seed = 0);

// The output image's pixels, row by row from the host's first row.
std::vector<float> outputPixels(runner::Host& host);

// The largest difference between two equally long pixel lists; infinite when
// their lengths differ.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b);

// Same size and the same bytes in every channel of every pixel.
bool samePixels(const RGBA& a, const RGBA& b);

}  // namespace quil::test

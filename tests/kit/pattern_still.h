#pragma once
// Still images for tests that load media from disk.
#include <string>

namespace quil::test {

// Writes an opaque 8-bit RGBA PNG of width x height at `path` whose every pixel
// depends on its position and on `seed`, so every resize or blur changes it.
void writePatternStill(const std::string& path, int width, int height, int seed = 0);

}  // namespace quil::test

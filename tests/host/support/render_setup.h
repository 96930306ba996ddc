#pragma once
// Helpers for the render tests: user media files on disk and pixel comparisons.
#include <string>
#include <vector>

#include "image/rgba.h"
#include "kit/pattern_still.h"  // writePatternStill, for the media files
#include "kit/pixel_diff.h"   // maxAbsDiff, for the rendered pixels
#include "kit/scratch_dir.h"  // scratchPath, for the media files
#include "runner/host/host.h"

namespace quil::test {

// A host whose source, output and project are all a width x height picture at the
// origin (canonical units = pixels at render scale 1).
runner::HostOptions pictureOptions(int width, int height);

// The output image's pixels, row by row from the host's first row.
std::vector<float> outputPixels(runner::Host& host);

// Same size and the same bytes in every channel of every pixel.
bool samePixels(const RGBA& a, const RGBA& b);

}  // namespace quil::test

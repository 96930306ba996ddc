#pragma once
// Helpers for the render tests: user media files on disk, a view of the
// plug-in's own instance record, and pixel comparisons.
#include <string>

#include "host/instance.h"
#include "image/rgba.h"
#include "kit/scratch_dir.h"  // scratchPath, for the media files
#include "runner/host/host.h"

namespace quil::test {

// Writes an 8-bit RGBA PNG of width x height at `path`: an opaque pattern that
// depends on `seed` and on the position, so every resize or blur changes it.
void writeStill(const std::string& path, int width, int height, int seed = 0);

// The Instance the bundle created for the host's effect (the bundle and the
// tests share its declaration). Read it only while no action runs, or under its lock.
host::Instance& pluginInstance(runner::Host& host);

// Same size and the same bytes in every channel of every pixel.
bool samePixels(const RGBA& a, const RGBA& b);

}  // namespace quil::test

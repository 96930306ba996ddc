#pragma once
// A small panning shot for the window commands' tests: frames 0..frames-1 of a
// 160 x 120 textured picture moving 2 pixels right per frame, written as 8-bit
// PNG files "DIR/pan.%04d.png".
#include <string>

#include "runner/support/scratch.h"

namespace quil::test {

// Writes the frames into `dir` and returns their pattern.
std::string writePan(const ScratchDir& dir, int frames);

}  // namespace quil::test

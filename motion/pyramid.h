#pragma once
// Image pyramid of a luminance analysis frame (analysis pixels, frames at most
// 640 pixels wide).
#include <vector>

#include "image/gray.h"

namespace quil {

// Level 0 is the frame itself; level k+1 is level k reduced to floor(w/2) x floor(h/2)
// by the 5 x 5 binomial filter (1 4 6 4 1)^2 / 256 with clamp to edge, summed in
// double and stored as float. 1 to 4 levels: a level is added while the last one is
// at least 160 x 120 (640 x 360 -> 640 x 360, 320 x 180, 160 x 90).
using Pyramid = std::vector<Gray>;

// Builds the pyramid of `frame` (moved into level 0). Throws std::runtime_error
// "Tracking requires frames of at least 64 x 64 pixels." when a side is below 64.
Pyramid pyramid(Gray frame);

}  // namespace quil

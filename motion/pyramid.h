#pragma once
// Image pyramid of a luminance analysis frame (analysis pixels, frames at most
// 640 pixels wide).
#include <vector>

#include "image/gray.h"

namespace quil {

struct Pyramid {
    // levels[0] is the frame itself; level k+1 is level k reduced to floor(w/2) x
    // floor(h/2) by the 5 x 5 binomial filter (1 4 6 4 1)^2 / 256 with clamp to
    // edge, summed in double and stored as float. 1 to 4 levels: a level is added
    // while the last one is at least 160 x 120 (640 x 360 -> 640 x 360, 320 x 180,
    // 160 x 90).
    std::vector<Gray> levels;
    // Interpolating cubic B-spline coefficients of levels[0] (motion/spline.h), same
    // size: the tracker reads this frame between level-0 pixels through them.
    Gray coefficients;
};

// Builds the pyramid of `frame` (moved into level 0) and its level-0 spline
// coefficients. Throws std::runtime_error "Tracking requires frames of at least
// 64 x 64 pixels." when a side is below 64.
Pyramid pyramid(Gray frame);

// The same, with the coefficients computed into `storage`, whose pixels are reused
// when it has the frame's size: a caller building one pyramid per frame hands back
// the coefficients of a pyramid it no longer needs.
Pyramid pyramid(Gray frame, Gray storage);

}  // namespace quil

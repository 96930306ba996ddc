#pragma once
// Selection of well-textured points ("corners") to track, in analysis pixels.
#include <vector>

#include "image/gray.h"
#include "motion/motion.h"

namespace quil {

// Most corners one selection returns.
inline constexpr int kMaxCorners = 320;

// Corners of `image` (level 0 of the earlier frame) inside `roi`, best first, at
// integer pixel positions. Candidates lie on a lattice of step 3 at least 12 pixels
// inside every edge; the score is the smaller eigenvalue of the 5 x 5 structure
// tensor and must exceed 1e-5. Selection walks the candidates by falling score and
// keeps at most 10 per cell of an 8 x 6 grid over the frame, none closer than 9
// pixels to one already kept, and at most kMaxCorners in all. Empty for a flat image
// or an empty region; never throws.
std::vector<Point> corners(const Gray& image, ROI roi);

}  // namespace quil

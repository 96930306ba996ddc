#pragma once
// Pyramidal Lucas-Kanade tracking of one point between two frames.
#include "motion/motion.h"
#include "motion/pyramid.h"

namespace quil {

// Tracks p (level-0 pixels of `from`) into `to`, coarse to fine, with a 9 x 9 window
// of bilinear samples, at most 20 Gauss-Newton steps per level (a level ends once a
// step is shorter than 0.015 pixel). Returns true and writes the tracked position to
// q, or returns false and leaves q unchanged when the point or its match comes within
// 5 pixels of an edge at any level (the window would leave the image), when the
// window is flat or edge-only (gradient matrix determinant below 1e-9), or when a
// step is not finite or longer than 5 pixels. Both pyramids must have the same level
// sizes (otherwise false). Never throws, allocates nothing.
bool flow(const Pyramid& from, const Pyramid& to, Point p, Point& q);

}  // namespace quil

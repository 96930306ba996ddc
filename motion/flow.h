#pragma once
// Pyramidal Lucas-Kanade tracking of one point between two frames.
#include "motion/motion.h"
#include "motion/pyramid.h"

namespace quil {

// Tracks p (level-0 pixels of `from`) into `to`, coarse to fine, with a 9 x 9 window,
// at most 20 Gauss-Newton steps per level (a level ends once a step is shorter than
// 0.015 pixel). The template is read from `from` by bilinear interpolation at every
// level. The window of `to` is read bilinearly on the coarse levels and through its
// cubic B-spline coefficients on level 0, where the result's sub-pixel accuracy is
// decided (bilinear reading biases it towards half pixels by up to about 0.02 pixel);
// where both fractions of the window's position are 0, the pixels themselves are
// read, so a point at a pixel tracked into an identical frame comes back exactly.
// Returns true and writes the tracked position to q, or returns false and leaves q
// unchanged when the point or its match comes within 5 pixels of an edge at any level
// (the window would leave the image), when the window is flat or edge-only (gradient
// matrix determinant below 1e-9), or when a step is not finite or longer than 5
// pixels. Both pyramids must have the same level sizes and `to` its coefficients
// (as quil::pyramid builds them; otherwise false). Never throws, allocates nothing.
bool flow(const Pyramid& from, const Pyramid& to, Point p, Point& q);

}  // namespace quil

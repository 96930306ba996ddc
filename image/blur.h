#pragma once
// Near-Gaussian blur: three box filters per axis whose combined variance is the
// Gaussian's. Serves the soft defocus style and the softening of glass maps.
#include "image/rgba.h"

namespace quil {

// Box radius (pixels) of the three passes that approximate a Gaussian of standard
// deviation `sigma` pixels: round((sqrt(4 sigma^2 + 1) - 1) / 2), halves away from
// zero, at least 1. Only meaningful for sigma >= 0.3.
int blurBoxRadius(double sigma);

// Blurs premultiplied `src` (w x h) with standard deviation `sigma` in pixels of src.
// sigma below 0.3 (or not a number): an exact copy, w x h. Otherwise the result is
// (w + 6r) x (h + 6r) with r = blurBoxRadius(sigma): src sits centred at (3r, 3r) and
// the margin holds what spreads past its edges, so the total of every channel is
// kept. Each pass is a running sum in double precision, rounded to float once per
// written value. The cost per pixel does not depend on sigma.
// Throws std::bad_alloc when the result would not fit in memory (absurd sigma).
RGBA blur(const RGBA& src, double sigma);

}  // namespace quil

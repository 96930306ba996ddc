#pragma once
// Resampling of a four-channel image to a new size (preview detail, defocus
// working copies).
#include "image/rgba.h"

namespace quil {

// Returns `source` (w x h) resampled to width x height.
// - Both sides strictly smaller: area averaging. Output pixel (j, i) is the mean of
//   the source area [j*w/width, (j+1)*w/width) x [i*h/height, (i+1)*h/height), each
//   source pixel weighted by the part of it inside; weights in double rounded to
//   float, sums in float.
// - Otherwise (either side grows or keeps): bilinear, pixel centres aligned: output
//   (j, i) is RGBA::sample at ((j + 0.5) * w / width - 0.5, (i + 0.5) * h / height - 0.5),
//   so the outermost pixels of an enlarged image are partly transparent.
// A width or height below 1 gives an empty image (sides below 0 become 0).
// Allocates only the result.
RGBA resize(const RGBA& source, int width, int height);

}  // namespace quil

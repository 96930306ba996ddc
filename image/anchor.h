#pragma once
// Where the visible content of a cut-out asset is, as one point on that content.
#include "image/point.h"
#include "image/rgba.h"

namespace quil {

// The anchor of `image` in normalised image coordinates (0..1 across width and
// height, y down): the visible pixel nearest to the alpha-weighted centroid of the
// visible pixels, so it lies on the content even for a ring- or L-shaped cut-out.
// Visible: alpha finite and at least 0.05. Pixels are examined on a grid of every
// step-th column and row, step = max(1, floor(max(width, height) / 128)); ties go to
// the first in scan order (rows top to bottom, each left to right). Pixel centres
// are at (column + 0.5, row + 0.5). (0.5, 0.5) for an empty image or one with
// nothing visible.
Point visibleAssetAnchor(const RGBA& image);

}  // namespace quil

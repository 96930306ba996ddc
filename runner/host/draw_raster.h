#pragma once
// Paints a draw record (draw_context.h) onto a float RGBA image, so a person
// (or a test) sees the overlay over a rendered frame.
//
// Mapping: image pixel = canonical · scale + offset per axis, in the image's
// host coordinates (y up, pixel (x, y) covers [x, x+1) × [y, y+1)). For an
// output rendered at render scale 1 with pixel aspect a, scaleX = 1/a,
// scaleY = 1, offsets 0.
//
// Drawing is "over" onto premultiplied pixels with anti-aliased coverage:
//   - lines, strips, loops, rectangles (outline), polygons (outline), ellipses
//     (outline, 64 segments) are strokes of the item's line width times
//     `penScale` pixels (at least one pixel wide), with round-ish ends;
//     stipple patterns other than solid are drawn solid;
//   - text uses the 5 × 7 built-in font, each glyph pixel `textScale` image
//     pixels square, placed by the alignment flags around the anchor point
//     (left/right/centre horizontally; top/bottom/baseline/centre vertically;
//     no vertical flag = baseline).
// Pixels outside the image are skipped. Nothing throws.
#include <vector>

#include "runner/host/draw_context.h"
#include "runner/host/image.h"

namespace quil::runner {

struct RasterMapping {
    double scaleX = 1, scaleY = 1;
    double offsetX = 0, offsetY = 0;
    double penScale = 1;   // image pixels per screen pixel of line width
    double textScale = 1;  // image pixels per font pixel
};

void rasterise(const std::vector<DrawItem>& items, HostImage& image, const RasterMapping& mapping = {});

}  // namespace quil::runner

#pragma once
// The 2-D camera motion model shared by the analysis, the track, the renderer and
// the overlay: a similarity (uniform zoom, rotation, translation) and its points.
//
// Two spaces, and every holder of a Motion knows which one it is in:
// - analysis pixels: pixels of the luminance analysis image, origin at the top-left
//   pixel, x right, y down. Frame-to-frame estimates come out in this space.
// - normalised frame space: origin at the frame centre, x right, y down, one unit =
//   the frame width on both axes. Tracks, smoothing, constraining and rendering use
//   this space, which makes a track independent of the analysis resolution.
// All operations are pure, allocation-free and never fail.
#include "image/point.h"

namespace quil {

// Analysis region ("Tracking area"), as fractions of the frame: left/right of the
// width, top/bottom of the height, measured from the top-left corner.
struct ROI {
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;
};

// Similarity p -> (a*x - b*y + tx, b*x + a*y + ty), with a = scale*cos(angle) and
// b = scale*sin(angle); angle in radians, positive from +x towards +y.
// confidence: the inlier ratio (0..1) of the estimate that produced it; 0 marks a
// failed estimate (then the motion is the identity), 1 the reference frame.
struct Motion {
    double a = 1;
    double b = 0;
    double tx = 0;
    double ty = 0;
    double confidence = 1;

    Point apply(Point p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
};

// One tracked feature: its position in the earlier frame and in the later one.
struct Pair {
    Point from;
    Point to;
};

// The motion that applies `inner` first, then `outer`: compose(o, i)(p) = o(i(p)).
// confidence is the smaller of the two.
Motion compose(const Motion& outer, const Motion& inner);

// Converts m from continuous coordinates of a width x height image (see toContinuous)
// to normalised frame space: a and b unchanged (rotation and zoom now act about the
// frame centre (width / 2, height / 2)), the translation becomes the frame centre's
// displacement divided by the width.
Motion normalized(const Motion& m, int width, int height);

// m, given in analysis pixels (integer coordinates at pixel centres), for continuous
// image coordinates, in which pixel i covers [i, i + 1) and the frame centre lies at
// (width / 2, height / 2): p -> m(p - h) + h with h = (0.5, 0.5). a and b and the
// confidence are unchanged; a pure translation stays exactly as it is. An estimate is
// converted with this before it is normalised: normalising analysis pixels directly
// would put the centre of rotation and zoom half a pixel off the frame's centre.
Motion toContinuous(const Motion& m);

}  // namespace quil

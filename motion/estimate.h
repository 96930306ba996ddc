#pragma once
// Robust frame-to-frame camera motion between two analysis frames.
//
// Corners of the earlier frame are tracked forward and back (pairs whose round trip
// misses by 0.8 pixel or more are dropped), a two-point consensus with a fixed-seed
// MT19937 (4711, fresh for every estimate) finds the similarity most pairs agree on
// within 1.25 pixels, and least squares refits it on those inliers, followed by five
// rounds of Tukey-weighted least squares over the same inliers (weights fall to 0 at
// 0.5 pixel), so that points of something moving within a pixel of the background
// do not pull the fit. The result maps points of the earlier frame to the later one
// in analysis pixels (origin top-left pixel, y down); confidence is the consensus's
// inlier ratio. Deterministic: the same frames and region always give bit-identical
// results.
//
// A frame pair that cannot be estimated (fewer than 12 consistent pairs, fewer than
// 12 inliers or fewer than half the pairs, frame-to-frame zoom outside 0.85..1.18,
// inliers covering less than 2.5 % of the frame) is not an error: the result is the
// identity with confidence 0, kFailedEstimate.
#include "image/gray.h"
#include "motion/motion.h"
#include "motion/pyramid.h"

namespace quil {

inline constexpr Motion kFailedEstimate{1, 0, 0, 0, 0};

// Motion from the frame of `from` to the frame of `to` within `roi` (fractions of the
// frame). Throws std::runtime_error "Tracking requires equal frame dimensions." when
// the two level-0 sizes differ.
Motion estimatePyramids(const Pyramid& from, const Pyramid& to, ROI roi);

// estimatePyramids of the pyramids of copies of two single frames; also throws the
// pyramid's error for frames below 64 x 64.
Motion estimate(const Gray& from, const Gray& to, ROI roi);

}  // namespace quil

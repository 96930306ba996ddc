/*
 * Estimates motion frame by frame, keeping only the last frame's pyramid and recycling the
 * coefficient storage of the pyramid it drops.
 */
#include "motion/tracker.h"

#include <utility>

#include "motion/estimate.h"

namespace quil {

MotionTracker::MotionTracker(Gray first) : previous(pyramid(std::move(first))) {}

Motion MotionTracker::next(Gray frame, ROI roi) {
    Pyramid current = pyramid(std::move(frame), std::move(spare));
    const Motion m = estimatePyramids(previous, current, roi);
    // Reached only after both calls succeed, so a throw leaves previous as it was.
    spare = std::move(previous.coefficients);
    previous = std::move(current);
    return m;
}

}  // namespace quil

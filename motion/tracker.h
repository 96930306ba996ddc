#pragma once
// Incremental camera tracker for one analysis run over a frame range, front to back.
#include "image/gray.h"
#include "motion/motion.h"
#include "motion/pyramid.h"

namespace quil {

// Keeps the pyramid of the last frame it saw, so each frame's pyramid is built once.
// Moved, never copied.
class MotionTracker {
public:
    // Builds the first frame's pyramid. Throws "Tracking requires frames of at least
    // 64 x 64 pixels." for smaller frames.
    explicit MotionTracker(Gray first);

    MotionTracker(const MotionTracker&) = delete;
    MotionTracker& operator=(const MotionTracker&) = delete;
    MotionTracker(MotionTracker&&) = default;
    MotionTracker& operator=(MotionTracker&&) = default;

    // Motion from the previous frame to `frame` in analysis pixels (see
    // estimatePyramids; a failed estimate is the identity with confidence 0), then
    // `frame` becomes the previous frame, also after a failed estimate. If the pyramid
    // or the estimate throws (frame too small, size changed), the exception passes on
    // and the previous frame stays as it was.
    Motion next(Gray frame, ROI roi);

private:
    Pyramid previous;
    // Spline coefficients of the pyramid dropped at the last step, whose storage the
    // next frame's coefficients reuse (fresh memory for a frame is slow to fault in).
    Gray spare;
};

}  // namespace quil

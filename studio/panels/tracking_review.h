#pragma once
// The tracking review: a modal window that plots a track's raw motion against
// the motion the renderer applies (after smoothing and the tracking type),
// marks samples with a weak inlier ratio, and lets the user scrub or play
// through the samples (24 per second) reading exact values per sample. It only
// reads its copy of the track: no parameter changes.
#include "motion/track.h"
#include "studio/window/window.h"

namespace quil {

// The refusal when no window can be shown (no display, not the main thread).
inline constexpr const char* kReviewNeedsDisplay = "Tracking review needs a display.";

// Shows the review of `track` with the given "smoothing", "motionMode" and
// freeze flags and returns when the user closes it (Done or the close box). An
// empty track shows the alert "No tracking to review" instead. Throws
// std::runtime_error(kReviewNeedsDisplay) when no window can be opened, and the
// window's script errors.
void showTrackingReview(const Track& track, double smoothing, int mode, bool freezeX, bool freezeY,
                        bool freezeRotation, bool freezeZoom, const window::Setup& setup);

}  // namespace quil

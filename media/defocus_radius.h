#pragma once
// The defocus radius of a layer's media, in pixels of the image being blurred
// (a working-size still or a video frame): capped and quantised so that nearby
// settings share one cached result, and skipped where it would not show.
#include <algorithm>
#include <cmath>

namespace quil {

// Radii stop here (pixels).
inline constexpr double kMaxDefocusPixels = 160;
// Radii are multiples of this step (pixels).
inline constexpr double kDefocusStep = 1.0 / 8;
// Below this radius (pixels) a defocus would not show: the image is used as is.
inline constexpr double kNegligibleDefocus = 0.3;

// min(pixels, 160) rounded to a multiple of 1/8 pixel, halves away from zero. A
// radius that is not a number stays not a number.
inline double quantisedDefocusPixels(double pixels) {
    return std::round(std::min(pixels, kMaxDefocusPixels) / kDefocusStep) * kDefocusStep;
}

// Whether a quantised radius blurs at all: at least 0.3 pixels; false for a
// radius that is not a number.
inline bool defocusShows(double pixels) { return pixels >= kNegligibleDefocus; }

}  // namespace quil

#pragma once
// Tracking types ("Tracking type" choice): which components of a camera motion a
// layer follows. Applied to smoothed track samples in normalised frame space, so
// dropped rotation or zoom is dropped about the frame centre and switching the type
// needs no new analysis.
#include "motion/motion.h"

namespace quil {

// Indices of the "Tracking type" choice.
enum TrackingMode : int {
    kTrackFull = 0,         // "Position + rotation + zoom"
    kTrackPosition = 1,     // "Position only" (also any unknown value)
    kTrackRotation = 2,     // "Position + rotation"
    kTrackZoom = 3,         // "Position + zoom"
    kTrackCustom = 4,       // "Custom / freeze axes": the four freeze flags apply
};

// Removes the components that `mode` does not use: a dropped rotation becomes 0, a
// dropped zoom 1, a frozen translation axis 0 (its value in the reference frame).
// a and b are always recomputed from angle and scale. The freeze flags only matter
// in mode 4; confidence is copied.
Motion constrainMotion(Motion m, int mode, bool freezeX, bool freezeY, bool freezeRotation,
                       bool freezeZoom);

}  // namespace quil

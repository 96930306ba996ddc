/*
 * Reduces a similarity motion to the parts a tracking mode keeps, by reading a and b as an angle
 * and a scale, resetting the dropped ones and rebuilding a and b.
 */
#include "motion/constrain.h"

#include <cmath>

namespace quil {

Motion constrainMotion(Motion m, int mode, bool freezeX, bool freezeY, bool freezeRotation,
                       bool freezeZoom) {
    bool rotation = false, zoom = false;
    switch (mode) {
        case kTrackFull: rotation = zoom = true; break;
        case kTrackRotation: rotation = true; break;
        case kTrackZoom: zoom = true; break;
        case kTrackCustom:
            rotation = !freezeRotation;
            zoom = !freezeZoom;
            break;
        default: break;  // kTrackPosition and unknown values: translation only
    }
    // For example, under kTrackZoom, a = 0 and b = 2 give angle 0 and scale 2, so r.a = 2 and r.b
    // = 0.
    const double angle = rotation ? std::atan2(m.b, m.a) : 0.0;
    const double scale = zoom ? std::hypot(m.a, m.b) : 1.0;
    Motion r = m;
    r.a = scale * std::cos(angle);
    r.b = scale * std::sin(angle);
    if (mode == kTrackCustom && freezeX) r.tx = 0;
    if (mode == kTrackCustom && freezeY) r.ty = 0;
    return r;
}

}  // namespace quil

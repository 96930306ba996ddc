#pragma once
// Layer settings that are NaN or infinite, dealt with the same way by every
// compositor before any pixel is drawn.
#include <vector>

#include "compositing/prepare.h"

namespace quil {

// Whether every setting the compositors read from the layer's record (opacity,
// gain, placement, and the glass fields) is finite.
bool finiteSettings(const PreparedLayer& layer);

// The layers with their non-finite settings dealt with: a layer whose opacity,
// gain or placement (u, v rows) is not finite is left out (it draws nothing); a
// non-finite refraction, dispersion, radius or veil becomes 0.
std::vector<PreparedLayer> withFiniteSettings(const std::vector<PreparedLayer>& layers);

}  // namespace quil

#pragma once
// Uncached glass-map builders behind the caches of compositing/glass.h. Each call
// computes a new map; use quil::glassMap / quil::sharpGlassMap in rendering code.
// Channel meanings and kinds are described in compositing/glass.h.
#include "image/rgba.h"

namespace quil {

// The sharp map of `kind`, with the kind rule of quil::sharpGlassMap: 6 is the
// drinking glass at (tiltX, tiltY) degrees; anything else is clamped into 1..9.
// Large maps are computed in parallel bands; results do not depend on the split.
RGBA buildGlassMap(int kind, double tiltX, double tiltY);

// The rasterised drinking glass (512 x 512) seen along -z after the tilt of
// quil::drinkingGlassMesh, with its edge catchlight. A non-finite tilt gives an
// empty (fully transparent) map.
RGBA drinkingGlassMap(double tiltX, double tiltY);

// Adds the edge catchlight to `map` in place: a bright line about 1.8 pixels (at the
// 768-pixel scale, proportionally wider in wider maps) inside every edge of the
// covered area and the map's border, brighter towards the left; B never exceeds 0.55
// where it is raised. Pixels with alpha 0 are left alone.
void edgeCatchlight(RGBA& map);

// `sharp` softened by a Gaussian of sigma map pixels (sigma >= 0.3): blurred with
// premultiplied normals, cut back to the sharp size and unpremultiplied; where the
// blurred alpha is not above 1e-7 the pixel becomes (0.5, 0.5, 0, alpha).
RGBA softenGlassMap(const RGBA& sharp, double sigma);

}  // namespace quil

#pragma once
// Synthetic pictures for the contact sheets, with structure that makes refraction
// and blending easy to judge: gradients, a checkerboard, colour bars, lettering.
// Colour values are display-encoded, premultiplied, in 0..1.
#include "compositing/surface.h"
#include "image/rgba.h"

namespace quil::sheet {

// An opaque w x h backdrop: sky gradient, colour bars, dark lettering, a
// checkerboard floor and a few discs.
RGBA testPicture(int w, int h);

// A size x size foreground with soft transparent edges: a hue wheel over a grey
// ramp, for showing blend modes.
RGBA blendSprite(int size);

// A host-style surface over `img` (rows counting upwards, so the row pointer starts
// at the image's bottom row and rowBytes is negative), bounds (0, 0, w, h).
Surface surfaceOf(RGBA& img);

}  // namespace quil::sheet

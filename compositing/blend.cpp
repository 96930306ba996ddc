/*
 * Gives quil::blendOver an out-of-line body that forwards to the always-inlined blendOverInline,
 * so both compute identical results.
 */
#include "compositing/blend.h"

#include "compositing/blend_modes.h"

namespace quil {

void blendOver(const float* src, float* dst, int mode) { blendOverInline(src, dst, mode); }

}  // namespace quil

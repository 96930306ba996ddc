#pragma once
// The CPU compositor: one output frame written straight into the host's buffers.
//
// Copies the source into the output over the render window and composites the
// prepared layers over it, bottom first, each with its blend mode; a glass layer
// bends the light of what lies behind it instead of painting its own colour. All
// arithmetic is single-precision float.
//
// Spaces: surfaces and the window are in host pixels (rows count upwards). Layer
// space has its origin at the source's top-left corner: host pixel (i, j) has the
// layer-space centre (i - source.x0 + 0.5, source.y1 - j - 0.5).
#include <vector>

#include "compositing/prepare.h"
#include "compositing/surface.h"
#include "image/cpu_features.h"

namespace quil {

// Writes the destination pixels inside `window` clipped to the destination bounds,
// and nothing else. Source pixels outside the source bounds count as transparent
// black. Source and destination may differ in bounds; their flags are honoured
// (see quil::Surface). Every layer must hold an image. Returns when all work is done;
// safe to call from several threads at once.
//
// Modes: with two or more layers of which one is glass, the layers are applied one
// at a time over full-frame intermediates (so glass refracts the layers below it);
// otherwise in a single pass, in which glass refracts only the source. Windows of
// more than 65,535 pixels run as slabs of 16 rows on the shared worker pool.
// Throws std::bad_alloc if the intermediates cannot be allocated.
//
// Values that are NaN or infinite, the same in every variant:
// - A layer image or glass map pixel with such a value in any channel counts as
//   transparent black, like a pixel outside the image (so a layer contributes
//   nothing where it holds only such pixels, and its samples near them fade as at
//   its border).
// - A layer whose opacity, gain or placement (u, v rows) is not finite draws
//   nothing. A glass layer's non-finite refraction, dispersion, radius or veil
//   counts as 0.
// - The source is not cleaned: the background keeps its values as they are and
//   layers blend over them with the usual arithmetic (a NaN stays NaN). Glass does
//   not spread them: a source pixel gives glass no light (reads as zeros) where a
//   value glass takes from it is not finite, as read (after the source's flags):
//   any channel for the light itself, red or blue and alpha for the displaced
//   reads of dispersion.
// So where the source is finite, the output is finite (barring overflow of finite
// values). Finite inputs take the same arithmetic as without these rules.
void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers);

// renderCPU with a chosen instruction-set variant (the one above runs cpuVariant());
// tests and benchmarks compare them. avx2 on a processor without it runs the
// baseline. Results agree within float rounding: the AVX2 variant fuses
// multiply-adds and interpolates 2 x 2 neighbours (of a layer image, and of the
// light a glass layer bends) down first, then across. Within a variant, a pixel's
// result does not depend on the window, nor on whether Normal layers are drawn
// together or one at a time.
void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers, CpuVariant variant);

}  // namespace quil

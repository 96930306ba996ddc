#pragma once
// The CPU compositor: one output frame written straight into the host's buffers.
//
// Copies the source into the output over the render window and composites the
// prepared layers over it, bottom first, each with its blend mode; a glass layer
// bends the light of what lies behind it instead of painting its own colour. This
// is the reference arithmetic for the GPU compositor (all single-precision float).
//
// Spaces: surfaces and the window are in host pixels (rows count upwards). Layer
// space has its origin at the source's top-left corner: host pixel (i, j) has the
// layer-space centre (i - source.x0 + 0.5, source.y1 - j - 0.5).
#include <vector>

#include "compositing/prepare.h"
#include "compositing/surface.h"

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
void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers);

// Instruction-set variants of the pixel loops. `automatic` takes the widest the
// processor supports; the others exist so tests and benchmarks can compare them.
// Results agree within float rounding: the AVX2 variant fuses multiply-adds and
// interpolates 2 x 2 neighbours (of a layer image, and of the light a glass layer
// bends) down first, then across. Within a variant, a pixel's result does not
// depend on the window, nor on whether Normal layers are drawn together or one at a
// time.
enum class CpuVariant { automatic, baseline, avx2 };

// Whether the processor can run CpuVariant::avx2.
bool cpuSupportsAvx2();

// renderCPU with a chosen variant; avx2 on a processor without it runs the baseline.
void renderCPU(const Surface& source, const Surface& destination, Window window,
               const std::vector<PreparedLayer>& layers, CpuVariant variant);

}  // namespace quil

#pragma once
// The CPU compositor's glass loop for processors with AVX2 and FMA: eight pixels per
// block with the arithmetic in channel vectors (internal to compositing/). Callers
// check cpuRuns(CpuVariant::avx2) first.
#include <cstdint>

#include "compositing/detail/pixel_sampling.h"

namespace quil::pixels {

// Whether glassLanesAvx2 takes this glass layer: no softening over a non-empty
// source whose byte offsets fit 32 bits.
bool glassInLanes(const Pass& pass, const PreparedLayer& layer);

// A glass layer that glassInLanes takes over columns [i0, i1) of host row j
// (layer-space row py): row is the composed row of the window; a Normal layer reads
// its backdrop from `under` (the row itself when null).
__attribute__((target("avx2,fma"))) void glassLanesAvx2(const Pass& pass, const PreparedLayer& layer, std::int64_t j,
                                                         float py, std::int64_t i0, std::int64_t i1, float* row,
                                                         const float* under);

}  // namespace quil::pixels

#pragma once
// The CPU compositor's glass loop for processors with AVX2 and FMA: eight pixels per
// block with the arithmetic in channel vectors (internal to compositing/). Callers
// check cpuRuns(CpuVariant::avx2) first.
#include <cstdint>

#include "compositing/detail/pixel_sampling.h"

namespace quil::pixels {

// Whether glassLanesAvx2 takes this glass layer: no softening over a non-empty
// source whose byte offsets fit 32 bits.
bool glassInLanes(const Pass& P, const PreparedLayer& L);

// A glass layer that glassInLanes takes over columns [i0, i1) of host row j
// (layer-space row py); row and under as for normalLanesAvx2 (the backdrop is read from under, when not null, for Normal layers only).
__attribute__((target("avx2,fma"))) void glassLanesAvx2(const Pass& P, const PreparedLayer& L, std::int64_t j,
                                                         float py, std::int64_t i0, std::int64_t i1, float* row,
                                                         const float* under);

}  // namespace quil::pixels

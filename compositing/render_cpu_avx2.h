#pragma once
// The CPU compositor's loops for processors with AVX2 and FMA: eight pixels per
// block with the arithmetic in channel vectors (internal to compositing/). Callers
// check cpuRuns(CpuVariant::avx2) first.
#include <cstdint>

#include "compositing/pixel_lanes.h"

namespace quil::pixels {

// Up to kMaxFused Normal image layers (`group`, bottom first) over columns [c0, c1)
// of a row (layer-space row py): row is the composed row of the window, under where
// its backdrop is read (the row itself when null).
__attribute__((target("avx2,fma"))) void normalLanesAvx2(const Pass& P, const PreparedLayer* const* group,
                                                          int count, float py, std::int64_t c0, std::int64_t c1,
                                                          float* row, const float* under);

// Whether glassLanesAvx2 takes this glass layer: no softening over a non-empty
// source whose byte offsets fit 32 bits.
bool glassInLanes(const Pass& P, const PreparedLayer& L);

// A glass layer that glassInLanes takes over columns [i0, i1) of host row j
// (layer-space row py); row and under as for normalLanesAvx2 (under: Normal only).
__attribute__((target("avx2,fma"))) void glassLanesAvx2(const Pass& P, const PreparedLayer& L, std::int64_t j,
                                                         float py, std::int64_t i0, std::int64_t i1, float* row,
                                                         const float* under);

}  // namespace quil::pixels

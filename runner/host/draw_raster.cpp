/*
 * Provides the definition of rasterise, declared in draw_raster.h, which takes a draw record, an
 * image and a mapping.
 */
#include "runner/host/draw_raster.h"

namespace quil::runner {

void rasterise(const std::vector<DrawItem>&, HostImage&, const RasterMapping&) {}

}  // namespace quil::runner

#pragma once
// The studio preview's GPU path: the composite on an OpenCL device of the
// preview's own (the first one found), read back as the preview bitmap. Any
// failure throws, and quil::PreviewCompositor falls back to the CPU for good.
#include <memory>

#include "studio/preview_compositor.h"

namespace quil {

// A GPU renderer for quil::PreviewCompositor. Makes no device until its first
// render, so building it is cheap even on a machine without OpenCL.
std::unique_ptr<PreviewGpuRenderer> openCLPreviewRenderer();

// The compositor a studio window uses: GPU first, CPU after the GPU's first failure.
std::shared_ptr<PreviewCompositor> gpuFirstPreviewCompositor();

}  // namespace quil

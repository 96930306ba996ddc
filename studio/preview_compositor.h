#pragma once
// The studio's composite: the prepared layers over the shot frame, as an 8-bit
// picture for the camera view. A GPU renderer, when one is given, is tried first;
// the first time it fails the compositor drops it for good and renders on the
// CPU (quil::renderCPU) from then on, without telling the user.
//
// Threads: one compositor per studio window, used by one preview job at a time
// (jobs never overlap); not safe for concurrent calls.
#include <memory>
#include <vector>

#include "compositing/prepare.h"
#include "image/rgba.h"
#include "studio/preview_bitmap.h"

namespace quil {

// A GPU path for the preview composite. Implementations keep their device,
// queue and buffers between calls (the shot frame is uploaded again only when a
// different frame object is passed in) and report any failure (no device, no
// queue, a buffer that cannot be made, a command that does not complete) by
// throwing; the compositor never shows those messages.
class PreviewGpuRenderer {
public:
    virtual ~PreviewGpuRenderer() = default;
    // `plate`: the W x H shot frame, float RGBA, host row order (bottom row
    // first). Returns the composite as quil::PreviewCompositor::render does.
    virtual PreviewBitmap render(const SharedRGBA& plate, const std::vector<PreparedLayer>& layers) = 0;
};

class PreviewCompositor {
public:
    // CPU only.
    PreviewCompositor();
    // GPU first, through `gpu` (null: CPU only).
    explicit PreviewCompositor(std::unique_ptr<PreviewGpuRenderer> gpu);
    ~PreviewCompositor();
    PreviewCompositor(const PreviewCompositor&) = delete;
    PreviewCompositor& operator=(const PreviewCompositor&) = delete;

    // The layers composited over `plate` (W x H float RGBA, host row order),
    // layer-space window (0, 0, W, H), as a W x H bitmap with its rows turned top
    // first, gain 1. Every layer must hold an image. Throws std::bad_alloc.
    PreviewBitmap render(const SharedRGBA& plate, const std::vector<PreparedLayer>& layers);

    // The GPU path failed once and is no longer tried.
    bool gpuFailed() const { return gpuFailed_; }

private:
    std::unique_ptr<PreviewGpuRenderer> gpu_;
    bool gpuFailed_ = false;
    RGBA output_;  // the CPU composite, kept for the next frame of the same size
};

// The shot frame in host row order: `frame` (rows top first) with its rows reversed.
RGBA hostRowOrder(const RGBA& frame);

}  // namespace quil

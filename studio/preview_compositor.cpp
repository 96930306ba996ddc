#include "studio/preview_compositor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compositing/render_cpu.h"
#include "compositing/surface.h"

namespace quil {

namespace {

// A host-style view of a packed W x H float RGBA image held in host row order.
Surface surfaceOver(const RGBA& image) {
    Surface s;
    s.data = const_cast<float*>(image.pixels.data());
    s.x1 = image.width;
    s.y1 = image.height;
    s.rowBytes = image.width * 16;
    return s;
}

}  // namespace

PreviewCompositor::PreviewCompositor() = default;

PreviewCompositor::PreviewCompositor(std::unique_ptr<PreviewGpuRenderer> gpu) : gpu_(std::move(gpu)) {}

PreviewCompositor::~PreviewCompositor() = default;

PreviewBitmap PreviewCompositor::render(const SharedRGBA& plate, const std::vector<PreparedLayer>& layers) {
    if (gpu_ && !gpuFailed_) {
        try {
            return gpu_->render(plate, layers);
        } catch (...) {
            // For as long as the window stays open; its buffers go with it.
            gpuFailed_ = true;
            gpu_.reset();
        }
    }
    const int W = plate->width, H = plate->height;
    if (output_.width != W || output_.height != H) output_ = RGBA(W, H, noInit);
    // renderCPU writes every pixel of the window, so the kept buffer needs no clearing.
    renderCPU(surfaceOver(*plate), surfaceOver(output_), Window{0, 0, W, H}, layers);
    return bitmapPixels(output_.pixels.data(), W, H, 1, true);
}

RGBA hostRowOrder(const RGBA& frame) {
    RGBA reversed(frame.width, frame.height, noInit);
    const std::size_t rowFloats = std::size_t(std::max(frame.width, 0)) * 4;
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(reversed.row(frame.height - 1 - y), frame.row(y), rowFloats * sizeof(float));
    return reversed;
}

}  // namespace quil

#include "studio/preview_gpu.h"

#include "compositing/opencl_frame_compositor.h"
#include "studio/preview_bitmap.h"

namespace quil {

namespace {

class OpenCLPreviewRenderer final : public PreviewGpuRenderer {
public:
    PreviewBitmap render(const SharedRGBA& plate, const std::vector<PreparedLayer>& layers) override {
        const int W = plate->width, H = plate->height;
        // The read-back buffer is kept for the next frame of the same size.
        if (output_.width != W || output_.height != H) output_ = RGBA(W, H, noInit);
        gpu_.render(plate, layers, output_.pixels.data());
        // The composite keeps the plate's host row order: turn it top row first.
        return bitmapPixels(output_.pixels.data(), W, H, 1, true);
    }

private:
    OpenCLFrameCompositor gpu_;
    RGBA output_;
};

}  // namespace

std::unique_ptr<PreviewGpuRenderer> openCLPreviewRenderer() { return std::make_unique<OpenCLPreviewRenderer>(); }

std::shared_ptr<PreviewCompositor> gpuFirstPreviewCompositor() {
    return std::make_shared<PreviewCompositor>(openCLPreviewRenderer());
}

}  // namespace quil

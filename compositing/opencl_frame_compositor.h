#pragma once
// Composites over a frame held in host memory on an OpenCL device of its own and
// reads the result back: for a caller (a preview) that renders on the GPU when it
// can and otherwise on the CPU. The frame goes to the device once and stays
// there while the same frame (by identity) is passed again.
//
// Frame and result: W x H float RGBA, rows packed; the composite is that of
// quil::renderCPU with both frames as surfaces (0, 0, W, H) of row bytes 16 * W
// (no flags) and the window (0, 0, W, H), within float rounding.
//
// Typical use, falling back for good after the first failure:
//   if (!gpuFailed) try { gpu.render(frame, layers, out); return; }
//                   catch (const std::exception&) { gpuFailed = true; gpu.release(); }
//   quil::renderCPU(...);
//
// Not safe for concurrent calls; one per preview.
#include <memory>
#include <string>
#include <vector>

#include "compositing/opencl_device.h"
#include "compositing/opencl_renderer.h"
#include "compositing/prepare.h"
#include "image/rgba.h"

namespace quil {

class OpenCLFrameCompositor {
public:
    OpenCLFrameCompositor();
    ~OpenCLFrameCompositor();

    // Writes the composite of `layers` over `frame` to `out` (frame->width x
    // frame->height pixels, rows packed), and returns when it is there. Throws
    // std::runtime_error "No preview GPU" (no device, or it cannot be set up),
    // "Preview allocation failed" (device buffers) or "Preview GPU failed" (the
    // renderer refused, or the device failed), and std::bad_alloc.
    void render(const SharedRGBA& frame, const std::vector<PreparedLayer>& layers, float* out);

    // Lets go of the frame and the device buffers (the device itself stays).
    void release();

    // The device's name, empty until the first render made it.
    std::string deviceName() const;
    // The renderer's counters (see quil::OpenCLRenderer), and frames uploaded.
    OpenCLRenderer::Counters counters() const { return renderer_.counters(); }
    int frameUploads() const { return frameUploads_; }

private:
    std::unique_ptr<OpenCLDevice> device_;
    OpenCLRenderer renderer_;
    ClMem input_, output_;
    SharedRGBA uploaded_;  // the frame now in input_
    int frameUploads_ = 0;
};

}  // namespace quil

/*
 * Keeps one lazily created OpenCL device and a pair of device buffers tied to the last frame
 * uploaded. render uploads again only when a different frame object arrives, then runs the
 * renderer from the input buffer to the output buffer and reads the result back, turning each
 * runtime failure into one of three messages.
 */
#include "compositing/opencl_frame_compositor.h"

#include <stdexcept>

namespace quil {

OpenCLFrameCompositor::OpenCLFrameCompositor() = default;
OpenCLFrameCompositor::~OpenCLFrameCompositor() = default;

void OpenCLFrameCompositor::render(const SharedRGBA& frame, const std::vector<PreparedLayer>& layers, float* out) {
    if (!frame || frame->empty()) throw std::runtime_error("Preview GPU failed");
    // The device is created on the first render; if that throws, device_ stays null and the next
    // call tries again.
    if (!device_) {
        try {
            device_ = std::make_unique<OpenCLDevice>();
        } catch (const std::runtime_error&) {
            throw std::runtime_error("No preview GPU");
        }
    }
    const std::size_t bytes = std::size_t(frame->width) * std::size_t(frame->height) * 16;
    // Reuse is decided by which frame object is passed, not by its pixels.
    if (uploaded_ != frame) {
        release();
        try {
            input_ = device_->buffer(bytes, frame->pixels.data());
            output_ = device_->buffer(bytes);
        } catch (const std::runtime_error&) {
            // Dropping both buffers and uploaded_ after a partial allocation forces a full upload
            // on the next call.
            release();
            throw std::runtime_error("Preview allocation failed");
        }
        uploaded_ = frame;
        ++frameUploads_;
    }
    Surface source;
    source.x1 = frame->width;
    source.y1 = frame->height;
    source.rowBytes = frame->width * 16;
    Surface destination = source;
    source.data = reinterpret_cast<float*>(input_.get());
    destination.data = reinterpret_cast<float*>(output_.get());
    try {
        renderer_.render(device_->queue(), source, destination, {0, 0, frame->width, frame->height}, layers);
        device_->read(output_.get(), out, bytes);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Preview GPU failed");
    }
}

void OpenCLFrameCompositor::release() {
    input_ = {};
    output_ = {};
    uploaded_.reset();
}

std::string OpenCLFrameCompositor::deviceName() const { return device_ ? device_->name() : std::string(); }

}  // namespace quil

/*
 * Draws the plug-in's viewer overlay onto copies of rendered frames. The constructor sets the
 * viewer's pixel scale, creates the overlay and allocates one picture with the output bounds,
 * which every draw reuses. draw copies a frame into that picture, moves the host to the frame's
 * time and draws. Version 1 draws through OpenGL; otherwise the recorded draw items are rasterised
 * onto the picture. The destructor destroys the overlay.
 */
#include "runner/cli/frame_overlay.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "runner/gl/overlay_gl.h"
#include "runner/host/draw_context.h"
#include "runner/host/draw_raster.h"

namespace quil::runner {

FrameOverlay::FrameOverlay(Host& host, int version, double pixelScale)
    : host_(host), version_(version), scale_(pixelScale) {
    OverlayViewer& v = host_.viewer();
    // The scale is set on the viewer before createOverlay runs, so the overlay is created under
    // these settings.
    v.pixelScaleX = v.pixelScaleY = scale_;
    const Status s = host_.createOverlay(version);
    if (s != kOfxStatOK) throw std::runtime_error("The plug-in refused its overlay (status " + std::to_string(s) + ").");
    const OfxRectI& b = host_.options().output.bounds;
    picture_ = HostImage(b, /*negativeRowBytes=*/true);
}

FrameOverlay::~FrameOverlay() {
    try {
        if (host_.hasOverlay()) host_.destroyOverlay();
    } catch (...) {
        // The host records what went wrong; nothing may escape a destructor.
    }
}

// Converts the picture's row bytes into a count of floats, with the sign flipped, giving the step
// from the returned top row to the row below.
std::ptrdiff_t FrameOverlay::stride() const { return -picture_.rowBytes() / std::ptrdiff_t(sizeof(float)); }

const float* FrameOverlay::draw(long long frame, const float* top, std::ptrdiff_t stride) {
    const OfxRectI b = picture_.bounds();
    const int w = picture_.width();
    for (int row = 0; row < picture_.height(); ++row)
        std::memcpy(picture_.pixel(b.x1, b.y2 - 1 - row), top + row * stride, std::size_t(w) * 4 * sizeof(float));
    // The time is changed only when it differs, so drawing the same frame again does not trigger a
    // time change.
    if (host_.time() != double(frame)) host_.setTime(double(frame));
    RasterMapping m;
    // Canonical x is multiplied by the pixel aspect, so the image x is divided by it; an aspect of
    // 2 halves x.
    m.scaleX = 1 / host_.options().output.pixelAspect;
    m.penScale = m.textScale = scale_;
    if (version_ == 1) {
        drawOverlayGL(host_, picture_, m);
    } else {
        DrawContext context;
        if (host_.drawOverlay(&context) == kOfxStatOK) rasterise(context.items(), picture_, m);
    }
    return picture_.pixel(b.x1, b.y2 - 1);
}

}  // namespace quil::runner

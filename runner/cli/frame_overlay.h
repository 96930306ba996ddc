#pragma once
// `quillane render --overlay`: the effect's viewer overlay drawn over each
// rendered frame before it is written, so a person sees where its controls sit.
//
// Coordinates: the overlay's canonical coordinates are the output's pixel
// coordinates at render scale 1 (origin at the bottom-left corner, y up), x
// multiplied by the output's pixel aspect; the picture is drawn with the
// inverse (image x = canonical x / pixel aspect, image y = canonical y).
// The viewer's pixel scale (canonical units per screen pixel) is `pixelScale`
// on both axes, so at 2 the overlay's screen-sized parts come out twice as
// large; version-2 line widths and text grow with it, version-1 line widths are
// OpenGL pixels and do not.
//
// Version 2 draws into a recording draw context that is rasterised onto the
// frame; version 1 draws with OpenGL into an offscreen context (overlay_gl.h).
#include <cstddef>
#include <memory>

#include "runner/host/host.h"

namespace quil::runner {

class FrameOverlay {
public:
    // Creates the overlay of `version` (1 or 2) on the host's instance. Throws
    // std::runtime_error "The plug-in registers no overlay." (or "no version-N
    // overlay."), "The plug-in refused its overlay (status N).", and for
    // version 1 the OpenGL helper's "Cannot draw the version-1 overlay: ...".
    FrameOverlay(Host& host, int version, double pixelScale);
    ~FrameOverlay();
    FrameOverlay(const FrameOverlay&) = delete;
    FrameOverlay& operator=(const FrameOverlay&) = delete;

    // Copies a rendered frame (premultiplied float RGBA, top row at `top`,
    // `stride` floats to the row below), moves the host to `frame` and draws the
    // overlay over the copy. Returns the copy's top row; its stride is
    // stride(). Valid until the next call. A draw the plug-in declines leaves
    // the frame as it was.
    const float* draw(long long frame, const float* top, std::ptrdiff_t stride);
    std::ptrdiff_t stride() const;

private:
    Host& host_;
    int version_;
    double scale_;
    HostImage picture_;  // kept between frames
};

}  // namespace quil::runner

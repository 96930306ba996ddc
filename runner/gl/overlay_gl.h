#pragma once
// Draws a version-1 overlay (legacy OpenGL immediate mode) the way a viewer
// does: in an offscreen OpenGL context made current on the calling thread,
// over the picture, with a projection in canonical coordinates, then reads the
// pixels back. Mesa through EGL (surfaceless platform with a pbuffer, falling
// back to the default display), desktop OpenGL, compatibility profile.
//
// drawOverlayGL(host, image, mapping):
//   - host: has a live version-1 overlay (Host::createOverlay(1));
//   - image: the picture, premultiplied float RGBA in host pixel coordinates;
//     it is the framebuffer's content when the draw action runs and receives
//     the result (the overlay's own blending decides how it mixes);
//   - mapping: canonical -> image pixel as for rasterise (draw_raster.h); the
//     projection is its inverse over the image bounds.
// Answers the draw action's status. Throws std::runtime_error
// "Cannot draw the version-1 overlay: <reason>." when no OpenGL context can be
// made here (no EGL display, no desktop OpenGL, no driver), and
// "There is no overlay." without one. The context and its pbuffer are
// released and destroyed before it returns; the EGL display (and so the
// driver) stays initialised for the next drawing.
#include "runner/host/draw_raster.h"
#include "runner/host/host.h"

namespace quil::runner {

Status drawOverlayGL(Host& host, HostImage& image, const RasterMapping& mapping = {});

}  // namespace quil::runner

#pragma once
// A layer reduced for compositing: its image joined with its placement and the
// camera motion of one frame, the geometry brought down to an inverse affine map
// (output pixel -> image pixel) and a bounding rectangle, so that the compositors do
// a few multiply-adds and one bilinear sample per output pixel.
#include <cstdint>

#include "compositing/layer.h"
#include "image/rgba.h"
#include "motion/motion.h"

namespace quil {

// One row of an affine map from a layer-space pixel centre (px, py) to an image
// coordinate: x * px + y * py + z.
struct AffineRow {
    float x = 0;
    float y = 0;
    float z = 0;
};

// Layer-space pixel rectangle, x1 and y1 exclusive.
struct PixelRect {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
};

struct PreparedLayer {
    // The sampled image: premultiplied colour, or a glass map for a glass layer.
    SharedRGBA asset;
    AffineRow u;  // image column of a layer-space pixel centre (image pixel centres at integers)
    AffineRow v;  // image row
    float opacity = 1;
    float gain = 1;  // 2^exposure * opacity: the factor applied to premultiplied colour
    // Outside this layer-space rectangle (within [0, W] x [0, H]) the layer adds nothing.
    PixelRect rect;
    std::int32_t glassKind = 0;  // 1..9 for a glass layer, 0 for an image or video layer
    std::int32_t blendMode = 0;  // 0..5, quil::BlendMode
    // Glass only (filled by the caller after quil::prepare):
    float refraction = 0;  // displacement of transmitted light, output pixels per unit normal
    float dispersion = 0;  // red displaced by (1 + dispersion), blue by (1 - dispersion)
    float radius = 0;      // softening of the transmitted light, output pixels; below 0.01 none
    float veil = 0;        // 0..1 strength of the milky veil
};

// Prepares `image` (taken over; premultiplied; possibly a defocused copy with a
// symmetric margin, which stays centred) for a frame of W x H output pixels.
// referenceWidth: image pixels that a layer size of 1 stretches across the frame
// width (the width before any defocus margin). camera: the frame's camera motion in
// normalised frame space. The glass fields are left zero.
// Throws std::runtime_error "Invalid foreground size." when the on-screen scale is
// not above 1e-8 (zero size, zero camera zoom, ...), when the placement is not
// finite, or when there is no image.
PreparedLayer prepare(SharedRGBA image, int referenceWidth, const Layer& layer, const Motion& camera, int W, int H);

}  // namespace quil

#pragma once
// A foreground layer as the compositing engine sees it: placement and look, no
// pixels (those come from an asset, a video frame or a glass map and are joined
// with the record by quil::prepare). Every caller that places layers uses the
// functions below, so a layer shows at the same place wherever it is drawn.
//
// Spaces shared by every user of a Layer, for a frame of W x H output pixels:
// - layer space: pixels, origin at the top-left corner of the source image, x right,
//   y down; the centre of column i, row j (rows from the top) is (i + 0.5, j + 0.5).
// - normalised frame space: origin at the frame centre, x right, y down, one unit =
//   the frame width on both axes. Layer position (x, y) is the normalised point
//   (x - 0.5, (y - 0.5) * H / W).
#include <cstdint>

#include "motion/motion.h"

namespace quil {

// Blend modes (Layer::blendMode), with the names shown to the user.
enum BlendMode : std::int32_t {
    kBlendNormal = 0,     // "Normal"
    kBlendMultiply = 1,   // "Multiply"
    kBlendScreen = 2,     // "Screen"
    kBlendAdd = 3,        // "Add"
    kBlendOverlay = 4,    // "Overlay"
    kBlendSoftLight = 5,  // "Soft Light"
};

// A plain value without invariants; consumers clamp what they need (blend mode into
// 0..5, proximity to at least 0.25 where it acts as a zoom exponent or scale).
struct Layer {
    double x = 0.5;          // centre, fraction of the frame width from the left edge
    double y = 0.5;          // centre, fraction of the frame height from the top edge
    double size = 1;         // displayed image width / frame width, before camera zoom
    double angle = 0;        // degrees, added to the camera rotation (clockwise on screen)
    double parallax = 1;     // "Camera proximity": 1 moves with the background, 0 stays put
    double opacity = 1;      // multiplies alpha
    double exposure = 0;     // stops: colour times 2^exposure
    bool flipH = false;      // mirror left to right
    bool flipV = false;      // mirror top to bottom
    bool depthZoom = false;  // camera zoom raised to a power growing with parallax
    std::int32_t blendMode = kBlendNormal;
};

// The camera motion `camera` (normalised frame space) as this layer experiences it.
// With depthZoom the zoom z becomes z^max(parallax, 0.25), its exponent ln z * that
// clamped to [-4, 4], rotation unchanged (a zoom of 0 counts as 1e-8). The
// translation is scaled by parallax, unclamped. confidence is copied.
Motion layerMotion(const Motion& camera, const Layer& layer);

// The factor by which a layer at camera proximity `parallax` is larger than at
// `reference`, the proximity at which it shows at its set size: max(parallax, 0.25)
// / reference. Lengths tied to the layer's size (its width, a glass layer's
// refraction, a blur that scales with it) are multiplied by it.
double proximityScale(double parallax, double reference);

// The layer resized for camera proximity about an anchor of its image, keeping that
// anchor where it is on screen: size times m = proximityScale(parallax, reference), the
// centre moved towards or away from the anchor. anchor: normalised image coordinates
// (0..1 across width and height, y down). assetAspect: image height / width;
// frameAspect: H / W. A layer at its reference proximity comes back unchanged.
Layer atProximity(Layer layer, double reference, Point anchor, double assetAspect, double frameAspect);

// The anchor's offset from the layer centre, in normalised frame units (frame
// widths), after the flips and the layer's own rotation. anchor and assetAspect as
// for atProximity.
Point foregroundAnchorOffset(const Layer& layer, Point anchor, double assetAspect);

}  // namespace quil

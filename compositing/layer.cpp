/*
 * Places foreground layers relative to the camera: layerMotion scales the camera motion by the
 * layer's proximity, and atProximity resizes a layer about an image anchor, taking the factor from
 * proximityScale and the anchor's flipped, rotated offset from foregroundAnchorOffset.
 */
#include "compositing/layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quil {
namespace {

// Proximity below this would make zoom exponents and scale factors vanish.
constexpr double kMinProximity = 0.25;

}  // namespace

Motion layerMotion(const Motion& camera, const Layer& layer) {
    Motion m = camera;
    if (layer.depthZoom) {
        const double z = std::max(std::sqrt(m.a * m.a + m.b * m.b), 1e-8);
        // Scaling a and b by the same k changes the zoom but keeps the rotation; for example z = 2
        // and parallax 0.5 give e = 0.35 and k = 0.71, so the new zoom is 1.41.
        const double e = std::clamp(std::log(z) * std::max(layer.parallax, kMinProximity), -4.0, 4.0);
        const double k = std::exp(e) / z;
        m.a *= k;
        m.b *= k;
    }
    m.tx *= layer.parallax;
    m.ty *= layer.parallax;
    return m;
}

Point foregroundAnchorOffset(const Layer& layer, Point anchor, double assetAspect) {
    double u = (anchor.x - 0.5) * layer.size;
    double v = (anchor.y - 0.5) * layer.size * assetAspect;
    if (layer.flipH) u = -u;
    if (layer.flipV) v = -v;
    const double theta = layer.angle * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    return {c * u - s * v, s * u + c * v};
}

double proximityScale(double parallax, double reference) { return std::max(parallax, kMinProximity) / reference; }

Layer atProximity(Layer layer, double reference, Point anchor, double assetAspect, double frameAspect) {
    const double m = proximityScale(layer.parallax, reference);
    const Point r = foregroundAnchorOffset(layer, anchor, assetAspect);
    layer.x += r.x * (1.0 - m);
    // The vertical shift is divided by frameAspect because layer.y is a fraction of the frame
    // height while r is in frame widths.
    layer.y += r.y * (1.0 - m) / frameAspect;
    layer.size *= m;
    return layer;
}

}  // namespace quil

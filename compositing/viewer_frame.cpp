#include "compositing/viewer_frame.h"

#include <algorithm>
#include <cmath>

namespace quil {

namespace {

// The layer position parameters' range, fractions of the frame.
constexpr double kMinPosition = -2;
constexpr double kMaxPosition = 3;
// Below this squared scale the layer is collapsed to a point and a pen
// displacement has no position that follows it.
constexpr double kMinScaleSquared = 1e-12;

}  // namespace

bool ViewerFrame::valid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
           std::isfinite(pixelAspect) && width > 0 && height > 0 && pixelAspect > 0;
}

Point ViewerFrame::canonical(Point p) const {
    return {x + (p.x + 0.5) * width, y + height / 2 - p.y * width / pixelAspect};
}

Point ViewerFrame::moved(const Layer& layer, const Motion& camera, Point penDelta) const {
    const Motion m = layerMotion(camera, layer);
    const double d2 = m.a * m.a + m.b * m.b;
    if (!(d2 >= kMinScaleSquared)) return {layer.x, layer.y};
    // The pen displacement in normalised frame units (frame widths, y down).
    const double u = penDelta.x / width;
    const double v = -penDelta.y * pixelAspect / width;
    // Inverse of the motion's linear part applied to (u, v).
    const double du = (m.a * u + m.b * v) / d2;
    const double dv = (m.a * v - m.b * u) / d2;
    const double nx = layer.x + du;
    const double ny = layer.y + dv * width / (pixelAspect * height);
    return {std::clamp(nx, kMinPosition, kMaxPosition), std::clamp(ny, kMinPosition, kMaxPosition)};
}

}  // namespace quil

#include "compositing/prepare.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quil {
namespace {

constexpr double kMinScale = 1e-8;

[[noreturn]] void invalidSize() { throw std::runtime_error("Invalid foreground size."); }

}  // namespace

PreparedLayer prepare(SharedRGBA image, int referenceWidth, const Layer& layer, const Motion& camera, int W, int H) {
    if (!image) invalidSize();
    const Motion m = layerMotion(camera, layer);

    PreparedLayer out;
    out.blendMode = std::clamp<std::int32_t>(layer.blendMode, kBlendNormal, kBlendSoftLight);
    out.opacity = float(layer.opacity);
    out.gain = float(std::exp2(layer.exposure) * layer.opacity);

    // Output pixels per image pixel.
    const double S = std::sqrt(m.a * m.a + m.b * m.b) * layer.size * W / referenceWidth;
    if (!(S > kMinScale) || !std::isfinite(S)) invalidSize();
    const double theta = std::atan2(m.b, m.a) + layer.angle * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);

    // Placed centre in layer space; both components scale with W because the
    // normalised unit is the frame width.
    const double t = (layer.y - 0.5) * H / W;
    const double cx = W / 2.0 + W * ((layer.x - 0.5) * m.a - m.b * t + m.tx);
    const double cy = H / 2.0 + W * ((layer.x - 0.5) * m.b + m.a * t + m.ty);
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta)) invalidSize();

    const double w = image->width, h = image->height;
    out.u = {float(c / S), float(s / S), float(w / 2 - 0.5 - (c * cx + s * cy) / S)};
    out.v = {float(-s / S), float(c / S), float(h / 2 - 0.5 - (c * cy - s * cx) / S)};
    if (layer.flipH) out.u = {-out.u.x, -out.u.y, float(w - 1) - out.u.z};
    if (layer.flipV) out.v = {-out.v.x, -out.v.y, float(h - 1) - out.v.z};

    // Image corners pushed out by half an image pixel, on the rotated axes.
    const double ex = (w / 2 + 0.5) * S, ey = (h / 2 + 0.5) * S;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const double sx : {-1.0, 1.0}) {
        for (const double sy : {-1.0, 1.0}) {
            const double x = cx + sx * ex * c - sy * ey * s;
            const double y = cy + sx * ex * s + sy * ey * c;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    // Limited to the frame before converting to integers, so a huge layer still
    // gives the full frame and one entirely off an edge a one-pixel strip there; the
    // one-pixel margin covers the bilinear fade past the half-pixel extension.
    minX = std::min(minX, double(W));
    minY = std::min(minY, double(H));
    maxX = std::max(maxX, 0.0);
    maxY = std::max(maxY, 0.0);
    out.rect.x0 = std::int32_t(std::max(std::floor(minX) - 1, 0.0));
    out.rect.y0 = std::int32_t(std::max(std::floor(minY) - 1, 0.0));
    out.rect.x1 = std::int32_t(std::min(std::ceil(maxX) + 1, double(W)));
    out.rect.y1 = std::int32_t(std::min(std::ceil(maxY) + 1, double(H)));

    out.asset = std::move(image);
    return out;
}

}  // namespace quil

/*
 * Turns pointer input into edits of the selected layer. dragTransform and wheelTransform map an
 * event and the held keys to an optional LayerTransform, which transformLayer applies. moveLayer
 * undoes the layer's camera motion so that the layer follows the pointer. transformLayer's reload
 * flag tells the caller when the preview must be prepared again.
 */
#include "studio/scene_gestures.h"

#include <algorithm>
#include <cmath>

#include "compositing/glass.h"
#include "compositing/layer.h"

namespace quil {

std::optional<LayerTransform> dragTransform(double dx, double dy, GestureKeys keys) {
    if (!keys.option) return std::nullopt;
    // The fields are positional (scaleLog, rotation, tiltX, tiltY), so vertical motion tilts about
    // X.
    return LayerTransform{0, 0, dy, dx};
}

std::optional<LayerTransform> wheelTransform(double dx, double dy, bool precise, GestureKeys keys) {
    double d = std::abs(dy) > std::abs(dx) ? dy : dx;
    if (precise) d *= 0.1;
    if (keys.shift) return LayerTransform{0, d, 0, 0};
    // For example, d = 4 gives scaleLog 0.1, so the size grows about 10.5%.
    if (keys.control || keys.command) return LayerTransform{0.025 * d, 0, 0, 0};
    return std::nullopt;
}

bool moveLayer(SceneLayer& layer, double dx, double dy, double viewWidth, double aspect) {
    if (!layer.enabled || !(viewWidth > 0) || !(aspect > 0)) return false;
    const Motion m = layerMotion(layer.motion, layer.placement);
    const double c = m.a * m.a + m.b * m.b;
    // C is the squared scale of the motion; at zero the motion cannot be undone.
    if (!(c > 0)) return false;
    // dy is negated because the view's y runs up and the layer's runs down. With no motion (a = 1,
    // b = 0) and a 1000-point view, dx = 100 moves x by 0.1.
    const double t = dx / viewWidth, o = -dy / viewWidth;
    Layer& p = layer.placement;
    p.x = std::clamp(p.x + (m.a * t + m.b * o) / c, -2.0, 3.0);
    p.y = std::clamp(p.y + (m.a * o - m.b * t) / (c * aspect), -2.0, 3.0);
    return true;
}

TransformOutcome transformLayer(SceneLayer& layer, const LayerTransform& change) {
    if (!layer.enabled) return {};
    Layer& p = layer.placement;
    p.size = std::clamp(p.size * std::exp(change.scaleLog), 0.02, 3.0);
    // For example, 170 + 20 = 190 wraps to -170.
    p.angle = std::remainder(p.angle + change.rotation, 360.0);
    const bool drinkingGlass = layer.glass == kDrinkingGlass;
    if (drinkingGlass) {
        layer.tiltX = std::remainder(layer.tiltX + change.tiltX, 360.0);
        layer.tiltY = std::remainder(layer.tiltY + change.tiltY, 360.0);
    }
    // Rotation alone never asks for a reload; a tilt does so only on the drinking glass.
    const bool tilted = drinkingGlass && (change.tiltX != 0 || change.tiltY != 0);
    return {true, change.scaleLog != 0 || tilted};
}

}  // namespace quil

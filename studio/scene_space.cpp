/*
 * Places layers and the view frame in scene space. layerPlane moves the placement through
 * atProximity at the slot's reference and then through layerMotion. It turns the result into scene
 * units scaled by 6 / R, so R = 2 gives a factor of 3 and z = 4.5.
 */
#include "studio/scene_space.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compositing/layer.h"

namespace quil {

double frontFieldOfView() { return 2 * std::atan(1.0 / 3.0) * 180 / std::numbers::pi; }

PlanePose layerPlane(const SceneLayer& layer, double aspect) {
    const Layer& p = layer.placement;
    const Layer l = atProximity(p, layer.reference, layer.depthAnchor, layer.sourceAspect, aspect);
    // The floor keeps 1 / r finite for a zero or negative parallax; at 0.25 the plane sits at z =
    // -27, behind the backdrop.
    const double r = std::max(l.parallax, 0.25);
    const Motion m = layerMotion(layer.motion, l);
    PlanePose pose;
    pose.width = std::sqrt(m.a * m.a + m.b * m.b) * p.size * kSceneWidth * layer.imageScale / layer.reference;
    const bool hasImage = layer.image && layer.image->width > 0;
    pose.height = pose.width * (hasImage ? double(layer.image->height) / layer.image->width : aspect);
    const double x = l.x - 0.5, y = (l.y - 0.5) * aspect;
    const double k = kSceneWidth / r;
    pose.x = k * (m.a * x - m.b * y + m.tx);
    pose.y = -k * (m.b * x + m.a * y + m.ty);
    pose.z = kFrontCameraZ * (1 - 1 / r);
    pose.rotation = -l.angle * std::numbers::pi / 180 - std::atan2(m.b, m.a);
    pose.scaleX = p.flipH ? -1 : 1;
    pose.scaleY = p.flipV ? -1 : 1;
    pose.opacity = l.opacity * layer.mix;
    pose.visible = layer.enabled;
    return pose;
}

ViewFrame sceneViewFrame(bool cameraMode, double aspect) {
    if (!cameraMode || !(aspect > 0)) return {0, 0, kViewAreaWidth, kViewAreaHeight};
    // For aspect 0.5625, 520 / 0.5625 is about 924, so w = 756, h = 425.25 and the frame starts
    // 47.375 points up.
    const double w = std::min(kViewAreaHeight / aspect, kViewAreaWidth);
    const double h = aspect * w;
    return {(kViewAreaWidth - w) / 2, (kViewAreaHeight - h) / 2, w, h};
}

}  // namespace quil

#pragma once
// The studio's 3-D scene: the shot frame as a backdrop plane, each foreground
// layer as a plane at a depth given by its camera proximity, and the two
// cameras. Scene units, y up, the cameras looking along -z. The backdrop is 6
// units wide at z = 0; the front camera at z = 9 sees exactly its width, so a
// layer plane seen from it covers the part of the frame the composite gives it.
#include "studio/scene_layer.h"

namespace quil {

inline constexpr double kSceneWidth = 6;        // backdrop width, scene units
inline constexpr double kFrontCameraZ = 9;      // front camera on the z axis
inline constexpr double kOrbitFieldOfView = 40; // degrees, vertical
inline constexpr double kOrbitFar = 150;        // far plane of the orbit camera
// Orbit camera's start: at (7, 4, 11), looking at (0, 0, 3).
inline constexpr double kOrbitEye[3] = {7, 4, 11};
inline constexpr double kOrbitTarget[3] = {0, 0, 3};

// Horizontal field of view of the front camera in degrees: 2 atan(1/3), so the
// backdrop's half-width of 3 fills half the view at distance 9.
double frontFieldOfView();

// Where a layer's plane lies in Spatial mode, for a frame of height / width
// `aspect`. With L = atProximity(placement, reference, depthAnchor,
// sourceAspect, aspect), R = max(L.parallax, 0.25) and a, b, tx, ty the terms
// of layerMotion(motion, L):
//   width = sqrt(a² + b²) size 6 imageScale / reference, height = width x the
//   image's height / width (aspect without an image);
//   X = L.x - 0.5, Y = (L.y - 0.5) aspect;
//   centre = ((6/R)(a X - b Y + tx), -(6/R)(b X + a Y + ty), 9 (1 - 1/R));
//   rotation about z = -L.angle pi/180 - atan2(b, a) radians;
//   scale (-1 or 1 for each flip); opacity L.opacity x mix; hidden when disabled.
struct PlanePose {
    double x = 0, y = 0, z = 0;
    double width = kSceneWidth, height = 3;
    double rotation = 0;  // radians, counter-clockwise about +z
    double scaleX = 1, scaleY = 1;
    double opacity = 1;
    bool visible = false;
};
PlanePose layerPlane(const SceneLayer& layer, double aspect);

// The 3-D view's frame inside its 756 x 520 point area (x, y of the bottom-left
// corner, points): in Camera mode the frame's shape, w = min(520 / aspect, 756),
// h = aspect x w, centred; in Spatial mode the whole area.
struct ViewFrame {
    double x = 0, y = 0, width = 0, height = 0;
};
inline constexpr double kViewAreaWidth = 756;
inline constexpr double kViewAreaHeight = 520;
ViewFrame sceneViewFrame(bool cameraMode, double aspect);

}  // namespace quil

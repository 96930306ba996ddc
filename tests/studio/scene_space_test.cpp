/*
 * Checks how a scene layer is posed in 3-D for the preview. It covers depth from proximity, flips,
 * opacity and visibility, and the camera view's frame and field of view. The central test
 * cross-checks the pose against the compositor itself. Points of the plane are projected from the
 * front camera onto the backdrop, then mapped through the compositor's prepared layer back to
 * image pixels. Both paths get the same layer, tracked motion and output size, so a mismatch shows
 * as an image point off its expected place.
 */
#include "studio/scene_space.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "compositing/layer.h"
#include "compositing/prepare.h"

namespace {

// An enabled layer at the given proximity, with a reference proximity of 2.
quil::SceneLayer layerAt(double parallax) {
    quil::SceneLayer l;
    l.enabled = true;
    l.reference = 2;
    l.placement.parallax = parallax;
    return l;
}

TEST(SceneSpace, ProximityGivesTheDepthBetweenBackdropAndFrontCamera) {
    // Each pair holds a proximity and its expected z. The depths fit 9 × (1 − 1/p): 0 for the
    // backdrop at 1 and 4.5 at 2. Proximities below 0.25 are held at −27.
    const double cases[][2] = {{1, 0}, {2, 4.5}, {4, 6.75}, {0.25, -27}, {0.1, -27}, {-3, -27}};
    for (const auto& c : cases) EXPECT_NEAR(quil::layerPlane(layerAt(c[0]), 0.5625).z, c[1], 1e-12) << c[0];
}

TEST(SceneSpace, SeenFromTheFrontCameraAPlaneCoversWhatTheCompositeDraws) {
    // A tracked camera (turned, zoomed, moved), a layer off centre at several
    // depths, rotated and scaled, with an anchor away from the centre.
    const int W = 640, H = 360;
    // The aspect is height over width, 0.5625 for 640×360.
    const double aspect = double(H) / W;
    auto image = std::make_shared<const quil::RGBA>(40, 20);
    for (double parallax : {1.0, 2.0, 3.5}) {
        for (bool depthZoom : {false, true}) {
            SCOPED_TRACE(testing::Message() << "proximity " << parallax << (depthZoom ? ", depth-aware" : ""));
            quil::SceneLayer l = layerAt(parallax);
            l.image = image;
            l.sourceAspect = 0.5;
            l.depthAnchor = {0.3, 0.7};
            l.motion = {1.1 * std::cos(0.2), 1.1 * std::sin(0.2), 0.03, -0.02, 1};
            l.placement = {.x = 0.35, .y = 0.6, .size = 0.4, .angle = 25, .parallax = parallax, .depthZoom = depthZoom};
            const quil::PlanePose pose = quil::layerPlane(l, aspect);

            // The compositor's own placement of the same layer.
            const quil::Layer placed = quil::atProximity(l.placement, l.reference, l.depthAnchor, l.sourceAspect, aspect);
            const quil::PreparedLayer prepared = quil::prepare(image, image->width, placed, l.motion, W, H);
            // Project a point of the plane (plane coordinates u, v in units of its
            // half sides, v up) from the front camera onto the backdrop, then ask
            // the compositor which image point it draws there.
            auto imagePointAt = [&](double u, double v) {
                // Plane coordinates are scaled to half sides, with scaleX and scaleY carrying any
                // flip. They are then turned by the rotation in radians and moved to the pose's
                // centre.
                const double px = u * pose.width / 2 * pose.scaleX, py = v * pose.height / 2 * pose.scaleY;
                const double c = std::cos(pose.rotation), s = std::sin(pose.rotation);
                const double x = pose.x + c * px - s * py, y = pose.y + s * px + c * py;
                // Central projection from the front camera onto the backdrop at z = 0: points
                // nearer the camera spread out by k.
                const double k = quil::kFrontCameraZ / (quil::kFrontCameraZ - pose.z);
                // Backdrop units become output pixels: 6 units span the width, and y uses the
                // width's scale too, so units stay square. Pixel y runs down from the top.
                const double lx = (x * k / 6 + 0.5) * W, ly = H / 2.0 - y * k / 6 * W;
                // u and v are the affine rows that map an output pixel back to image coordinates.
                return std::pair{prepared.u.x * lx + prepared.u.y * ly + prepared.u.z,
                                 prepared.v.x * lx + prepared.v.y * ly + prepared.v.z};
            };
            const auto centre = imagePointAt(0, 0);
            // Pixel centres sit on integers, so the 40×20 image spans −0.5 to 39.5 across. Its
            // centre is (19.5, 9.5), and its top edge is at −0.5 because image y runs down.
            EXPECT_NEAR(centre.first, 19.5, 1e-3);
            EXPECT_NEAR(centre.second, 9.5, 1e-3);
            const auto right = imagePointAt(1, 0);  // middle of the right edge
            EXPECT_NEAR(right.first, 39.5, 1e-3);
            EXPECT_NEAR(right.second, 9.5, 1e-3);
            const auto top = imagePointAt(0, 1);  // middle of the top edge
            EXPECT_NEAR(top.first, 19.5, 1e-3);
            EXPECT_NEAR(top.second, -0.5, 1e-3);
        }
    }
}

TEST(SceneSpace, FlipsOpacityAndVisibility) {
    quil::SceneLayer l = layerAt(2);
    l.placement.flipH = true;
    l.placement.opacity = 0.5;
    l.mix = 0.5;
    quil::PlanePose pose = quil::layerPlane(l, 0.5);
    // flipH mirrors x only, and opacity is placement opacity times mix: 0.5 × 0.5.
    EXPECT_EQ(pose.scaleX, -1);
    EXPECT_EQ(pose.scaleY, 1);
    EXPECT_EQ(pose.opacity, 0.25);
    EXPECT_TRUE(pose.visible);
    EXPECT_NEAR(pose.height, pose.width * 0.5, 1e-12) << "no image: the frame's shape";
    l.enabled = false;
    EXPECT_FALSE(quil::layerPlane(l, 0.5).visible);
}

TEST(SceneSpace, CameraViewTakesTheShotsShapeCentredInTheArea) {
    struct Case {
        bool camera;
        double aspect;
        quil::ViewFrame want;
    };
    // The area is 756×520. An aspect of 9/16 fills the width and centres vertically, 16/9 fills
    // the height and centres horizontally, and 520/756 fills the area exactly. With the camera
    // off, the whole area is used whatever the aspect.
    const Case cases[] = {
        {true, 9.0 / 16, {0, (520 - 756 * 9.0 / 16) / 2, 756, 756 * 9.0 / 16}},
        {true, 16.0 / 9, {(756 - 520 * 9.0 / 16) / 2, 0, 520 * 9.0 / 16, 520}},
        {true, 520.0 / 756, {0, 0, 756, 520}},
        {false, 9.0 / 16, {0, 0, 756, 520}},
    };
    for (const Case& c : cases) {
        const quil::ViewFrame f = quil::sceneViewFrame(c.camera, c.aspect);
        EXPECT_NEAR(f.x, c.want.x, 1e-9) << c.camera << " " << c.aspect;
        EXPECT_NEAR(f.y, c.want.y, 1e-9) << c.camera << " " << c.aspect;
        EXPECT_NEAR(f.width, c.want.width, 1e-9) << c.camera << " " << c.aspect;
        EXPECT_NEAR(f.height, c.want.height, 1e-9) << c.camera << " " << c.aspect;
    }
    // In degrees; 36.8699 is 2·atan(1/3).
    EXPECT_NEAR(quil::frontFieldOfView(), 36.8699, 1e-4);
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "compositing/viewer_frame.h"

namespace {

using quil::Layer;
using quil::Motion;
using quil::Point;
using quil::ViewerFrame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Motion zoomRotate(double zoom, double degrees, double tx = 0, double ty = 0) {
    const double r = degrees * std::numbers::pi / 180;
    return {zoom * std::cos(r), zoom * std::sin(r), tx, ty, 1};
}

// Where the centre of `layer` shows in the viewer under `camera`: its
// normalised position moved by the layer's motion, mapped to canonical.
Point shownAt(const ViewerFrame& frame, const Layer& layer, const Motion& camera) {
    const double frameAspect = frame.height * frame.pixelAspect / frame.width;
    const Point p{layer.x - 0.5, (layer.y - 0.5) * frameAspect};
    return frame.canonical(quil::layerMotion(camera, layer).apply(p));
}

TEST(ViewerFrame, Validity) {
    struct Case {
        const char* why;
        ViewerFrame frame;
        bool valid;
    };
    const Case cases[] = {
        {"a plain frame", {0, 0, 1920, 1080, 1}, true},
        {"an offset frame with anamorphic pixels", {-10, 20, 1440, 1080, 1.333}, true},
        {"zero width", {0, 0, 0, 1080, 1}, false},
        {"negative height", {0, 0, 1920, -1080, 1}, false},
        {"zero pixel aspect", {0, 0, 1920, 1080, 0}, false},
        {"NaN corner", {kNaN, 0, 1920, 1080, 1}, false},
        {"infinite y", {0, kInf, 1920, 1080, 1}, false},
        {"infinite width", {0, 0, kInf, 1080, 1}, false},
        {"NaN pixel aspect", {0, 0, 1920, 1080, kNaN}, false},
        {"the default record", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.frame.valid(), c.valid);
    }
}

TEST(ViewerFrame, NormalisedPointsToCanonical) {
    struct Case {
        const char* why;
        ViewerFrame frame;
        Point p;
        Point want;
    };
    const Case cases[] = {
        {"the centre", {0, 0, 200, 100, 1}, {0, 0}, {100, 50}},
        {"top-left corner (normalised y is down, canonical y up)", {0, 0, 200, 100, 1}, {-0.5, -0.25}, {0, 100}},
        {"bottom-right corner", {0, 0, 200, 100, 1}, {0.5, 0.25}, {200, 0}},
        {"the frame's own corner offsets everything", {10, -20, 200, 100, 1}, {0, 0}, {110, 30}},
        // 100 x 100 pixels of aspect 2 span 200 x 100 canonical; the top edge
        // is half the pixel height over the width away from the centre.
        {"pixel aspect 2: the top edge", {0, 0, 200, 100, 2}, {0, -0.5 * 100 / 100}, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Point got = c.frame.canonical(c.p);
        EXPECT_NEAR(got.x, c.want.x, 1e-9);
        EXPECT_NEAR(got.y, c.want.y, 1e-9);
    }
}

// The layer follows the pen: after a move, the layer's centre shows exactly the
// pen displacement away from where it showed before, whatever the camera does to
// the layer (zoom, rotation, translation, parallax, depth zoom, pixel aspect).
TEST(ViewerFrame, MovedLayerFollowsThePen) {
    struct Case {
        const char* why;
        ViewerFrame frame;
        Motion camera;
        double parallax;
        bool depthZoom;
        Point delta;
    };
    const Case cases[] = {
        {"identity camera", {0, 0, 1920, 1080, 1}, {}, 2, false, {96, -54}},
        {"2x camera zoom", {0, 0, 1920, 1080, 1}, zoomRotate(2, 0), 2, false, {100, 40}},
        {"rotated camera", {0, 0, 1920, 1080, 1}, zoomRotate(1, 90), 2, false, {100, 0}},
        {"zoom, rotation and translation", {0, 0, 1920, 1080, 1}, zoomRotate(1.3, -35, 0.1, -0.05), 3, false,
         {-70, 120}},
        {"depth zoom changes the layer's zoom", {0, 0, 1920, 1080, 1}, zoomRotate(1.5, 20), 3, true, {50, 50}},
        {"offset frame with anamorphic pixels", {-100, 50, 1440 * 1.333, 1080, 1.333}, zoomRotate(0.8, 10), 2,
         false, {30, -80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer layer;
        layer.x = 0.4;
        layer.y = 0.55;
        layer.parallax = c.parallax;
        layer.depthZoom = c.depthZoom;
        const Point before = shownAt(c.frame, layer, c.camera);
        const Point moved = c.frame.moved(layer, c.camera, c.delta);
        Layer after = layer;
        after.x = moved.x;
        after.y = moved.y;
        const Point now = shownAt(c.frame, after, c.camera);
        EXPECT_NEAR(now.x - before.x, c.delta.x, 1e-9);
        EXPECT_NEAR(now.y - before.y, c.delta.y, 1e-9);
    }
}

TEST(ViewerFrame, MoveUnderTwiceTheZoomIsHalfThePenDisplacement) {
    const ViewerFrame frame{0, 0, 1000, 500, 1};
    Layer layer;
    layer.x = 0.5;
    layer.y = 0.5;
    // 100 canonical units right and 50 up: a tenth of the width, a tenth of the
    // height; half of each under a 2x zoom (y fractions are downwards).
    const Point moved = frame.moved(layer, zoomRotate(2, 0), {100, 50});
    EXPECT_NEAR(moved.x, 0.55, 1e-12);
    EXPECT_NEAR(moved.y, 0.45, 1e-12);
}

TEST(ViewerFrame, RotatedCameraTurnsThePenDisplacementBack) {
    const ViewerFrame frame{0, 0, 1000, 1000, 1};
    Layer layer;
    layer.x = 0.5;
    layer.y = 0.5;
    // The camera turns the layer by +90 degrees (x towards y-down): moving the pen
    // right on screen must move the layer up in its own (unturned) frame.
    const Point moved = frame.moved(layer, zoomRotate(1, 90), {100, 0});
    EXPECT_NEAR(moved.x, 0.5, 1e-12);
    EXPECT_NEAR(moved.y, 0.4, 1e-12);
}

TEST(ViewerFrame, CollapsedMotionLeavesThePosition) {
    const ViewerFrame frame{0, 0, 1000, 500, 1};
    Layer layer;
    layer.x = 0.3;
    layer.y = 0.7;
    for (const Motion& camera : {Motion{0, 0, 0.1, 0.2, 1}, Motion{1e-7, 0, 0, 0, 1}}) {
        const Point moved = frame.moved(layer, camera, {100, 100});
        EXPECT_EQ(moved.x, 0.3);
        EXPECT_EQ(moved.y, 0.7);
    }
    // Just above the cut-off the move still happens (a zoom of 2e-6).
    const Point small = frame.moved(layer, Motion{2e-6, 0, 0, 0, 1}, {1e-9, 0});
    EXPECT_GT(small.x, 0.3);
}

TEST(ViewerFrame, MovedPositionIsClampedToTheParameterRange) {
    const ViewerFrame frame{0, 0, 100, 100, 1};
    Layer layer;
    layer.x = 0.5;
    layer.y = 0.5;
    struct Case {
        Point delta;
        Point want;
    };
    const Case cases[] = {
        {{1e6, 0}, {3, 0.5}},
        {{-1e6, 0}, {-2, 0.5}},
        {{0, 1e6}, {0.5, -2}},   // up on screen is towards y = 0
        {{0, -1e6}, {0.5, 3}},
        {{250, -50}, {3, 1}},    // x clamps, y does not
    };
    for (const Case& c : cases) {
        const Point moved = frame.moved(layer, Motion{}, c.delta);
        EXPECT_DOUBLE_EQ(moved.x, c.want.x);
        EXPECT_DOUBLE_EQ(moved.y, c.want.y);
    }
}

}  // namespace

/*
 * Checks the gestures that edit a scene layer. A drag moves the layer's placement, with the move
 * divided through the layer's tracked camera motion. A transform scales, rotates and tilts the
 * layer with clamping and angle wrapping. Wheel and drag input becomes such a transform only under
 * the right modifier key. Each table case builds a fresh layer, so no case sees another's edits,
 * and a disabled layer is refused by every editing call.
 */
#include "studio/scene_gestures.h"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using quil::GestureKeys;
using quil::LayerTransform;

// A centred, enabled layer at proximity 2; the depth-aware drag case relies on that proximity.
quil::SceneLayer enabledLayer() {
    quil::SceneLayer l;
    l.enabled = true;
    l.placement.x = 0.5;
    l.placement.y = 0.5;
    l.placement.parallax = 2;
    return l;
}

TEST(SceneGestures, DragFollowsThePointerThroughTheLayersCameraMotion) {
    struct Case {
        const char* how;
        quil::Motion camera;
        bool depthZoom;
        double dx, dy, aspect;
        double wantX, wantY;
    };
    const double tenth = 75.6;  // a tenth of the 756-point view
    // Camera motion reads {a, b, tx, ty, confidence}, where a and b are zoom times the cosine and
    // sine of the turn. A zoom of z divides the move, so 0.1 becomes 0.05. Vertical moves are
    // divided by the aspect, and a positive dy lowers y: at aspect 0.5625, y becomes 0.5 −
    // 0.1/0.5625.
    const Case cases[] = {
        {"untracked, right", {1, 0, 0, 0, 1}, false, tenth, 0, 0.5625, 0.6, 0.5},
        {"zoomed by 2", {2, 0, 0, 0, 1}, false, tenth, 0, 0.5625, 0.55, 0.5},
        {"untracked, up", {1, 0, 0, 0, 1}, false, 0, tenth, 0.5625, 0.5, 0.5 - 0.1 / 0.5625},
        // A quarter turn: a drag to the right runs along the layer's -y axis.
        {"turned 90 degrees", {0, 1, 0, 0, 1}, false, tenth, 0, 0.5, 0.5, 0.3},
        // Depth-aware zoom at proximity 2 makes a zoom of 2 one of 4 for this layer.
        {"zoomed by 2, depth-aware", {2, 0, 0, 0, 1}, true, tenth, 0, 0.5625, 0.525, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        quil::SceneLayer l = enabledLayer();
        l.motion = c.camera;
        l.placement.depthZoom = c.depthZoom;
        EXPECT_TRUE(quil::moveLayer(l, c.dx, c.dy, 756, c.aspect));
        EXPECT_NEAR(l.placement.x, c.wantX, 1e-12);
        EXPECT_NEAR(l.placement.y, c.wantY, 1e-12);
    }
}

TEST(SceneGestures, DragStopsAtTheLimitsAndLeavesADisabledLayer) {
    quil::SceneLayer l = enabledLayer();
    l.placement.x = 2.95;
    l.placement.y = -1.95;
    // A full-view drag at aspect 1 would take x to 3.95 and y to −2.95; the placement is clamped
    // to 3 and −2 instead.
    EXPECT_TRUE(quil::moveLayer(l, 756, 756, 756, 1));
    EXPECT_EQ(l.placement.x, 3);
    EXPECT_EQ(l.placement.y, -2);

    quil::SceneLayer off = enabledLayer();
    off.enabled = false;
    // The disabled layer is refused with false, and x stays at 0.5.
    EXPECT_FALSE(quil::moveLayer(off, 75.6, 0, 756, 1));
    EXPECT_EQ(off.placement.x, 0.5);
}

TEST(SceneGestures, TransformsWrapClampAndReloadOnlyWhenThePreviewDependsOnThem) {
    struct Case {
        const char* how;
        int glass;
        LayerTransform change;
        double size, angle, tiltX, tiltY;  // starting size 1, angle 0, tilts 170 and 0
        bool reload;
    };
    // Size is multiplied by e^scaleLog and clamped to [0.02, 3], and angles wrap by 360, so 0 +
    // 190 gives −170. Tilt deltas land only on glass 6, where 170 + 20 wraps to −170. On glass 0
    // and 2 tilt deltas are dropped, yet the transform still counts as applied. Only a size change
    // or a glass-6 tilt asks for a reload.
    const Case cases[] = {
        {"rotate 190", 0, {0, 190, 0, 0}, 1, -170, 170, 0, false},
        {"rotate -190", 0, {0, -190, 0, 0}, 1, 170, 170, 0, false},
        {"grow past 3", 0, {std::log(10.0), 0, 0, 0}, 3, 0, 170, 0, true},
        {"shrink past 0.02", 0, {std::log(0.001), 0, 0, 0}, 0.02, 0, 170, 0, true},
        {"scale by e^0.5", 0, {0.5, 0, 0, 0}, std::exp(0.5), 0, 170, 0, true},
        {"tilt an image layer", 0, {0, 0, 20, 5}, 1, 0, 170, 0, false},
        {"tilt a wavy glass", 2, {0, 0, 20, 5}, 1, 0, 170, 0, false},
        {"tilt the drinking glass", 6, {0, 0, 20, 5}, 1, 0, -170, 5, true},
        {"rotate the drinking glass", 6, {0, 30, 0, 0}, 1, 30, 170, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        quil::SceneLayer l = enabledLayer();
        l.glass = c.glass;
        l.placement.size = 1;
        l.tiltX = 170;
        const quil::TransformOutcome out = quil::transformLayer(l, c.change);
        EXPECT_TRUE(out.applied);
        EXPECT_EQ(out.reload, c.reload);
        EXPECT_NEAR(l.placement.size, c.size, 1e-12);
        EXPECT_NEAR(l.placement.angle, c.angle, 1e-12);
        EXPECT_NEAR(l.tiltX, c.tiltX, 1e-12);
        EXPECT_NEAR(l.tiltY, c.tiltY, 1e-12);
    }
    quil::SceneLayer off = enabledLayer();
    off.enabled = false;
    const quil::TransformOutcome out = quil::transformLayer(off, {1, 90, 0, 0});
    EXPECT_FALSE(out.applied);
    EXPECT_FALSE(out.reload);
    EXPECT_EQ(off.placement.angle, 0);
}

TEST(SceneGestures, WheelNeedsAModifierAndDragTiltsOnlyWithOption) {
    struct Case {
        const char* how;
        double dx, dy;
        bool precise;
        GestureKeys keys;
        std::optional<LayerTransform> want;
    };
    const GestureKeys none, shift{.shift = true}, control{.control = true}, command{.command = true};
    // Shift rotates by whichever of dx and dy is larger in magnitude, taking dx on a tie, and by a
    // tenth of that for precise deltas. Control or command scales by 0.025 per unit of dy, so 2
    // gives 0.05. Without a modifier held, the wheel yields nothing.
    const Case cases[] = {
        {"plain wheel", 0, 3, false, none, std::nullopt},
        {"plain sideways", 4, 0, true, none, std::nullopt},
        {"shift rotates", 0, 3, false, shift, LayerTransform{0, 3, 0, 0}},
        {"shift, trackpad", 0, 3, true, shift, LayerTransform{0, 0.3, 0, 0}},
        {"shift, sideways wins", -5, 1, false, shift, LayerTransform{0, -5, 0, 0}},
        {"shift, equal: sideways", 2, -2, false, shift, LayerTransform{0, 2, 0, 0}},
        {"control scales", 0, 2, false, control, LayerTransform{0.05, 0, 0, 0}},
        {"command scales", 0, -2, false, command, LayerTransform{-0.05, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const auto got = quil::wheelTransform(c.dx, c.dy, c.precise, c.keys);
        // ASSERT ends the test before got or want is dereferenced when one of them is empty.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(got->scaleLog, c.want->scaleLog, 1e-12);
            EXPECT_NEAR(got->rotation, c.want->rotation, 1e-12);
        }
    }
    EXPECT_FALSE(quil::dragTransform(3, 4, none).has_value());
    // With option held, a drag becomes a tilt: dy goes into the third field and dx into the
    // fourth, so (3, 4) gives {0, 0, 4, 3}.
    EXPECT_EQ(quil::dragTransform(3, 4, {.option = true}), (LayerTransform{0, 0, 4, 3}));
}

}  // namespace

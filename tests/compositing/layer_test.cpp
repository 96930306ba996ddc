/*
 * Checks the layer geometry helpers against hand-worked cases: how a camera motion becomes a
 * layer's motion at its parallax, where an anchor point of the asset lies relative to the layer's
 * centre, and how moving a layer to another proximity rescales it while its anchor stays put on
 * screen. Most tests are tables of cases run under SCOPED_TRACE, so a failure names its case. The
 * anchor offsets also feed the proximity tests through anchorOnScreen, so a change to the offset
 * convention shows up in both. Proximity is floored at 0.25 throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compositing/layer.h"

namespace {

using quil::Layer;
using quil::Motion;
using quil::Point;

constexpr double kPi = std::numbers::pi;

Motion zoomRotate(double zoom, double radians, double tx = 0, double ty = 0) {
    // a and b hold zoom times cos and sin of the rotation, so hypot(a, b) gives back the zoom and
    // atan2(b, a) the angle. The 0.7 is only there to check that confidence passes through
    // unchanged.
    return {zoom * std::cos(radians), zoom * std::sin(radians), tx, ty, 0.7};
}

TEST(LayerMotion, ZoomAndTranslationCases) {
    struct Case {
        const char* why;
        Motion camera;
        double parallax;
        bool depthZoom;
        double wantZoom;  // the layer's zoom; its rotation always stays the camera's
    };
    // Layer zoom is the camera zoom raised to the proximity. For example, 2 at proximity 3 gives
    // 8. With a camera zoom of e^2 at proximity 3, the exponent 6 is clamped to 4, giving e^4. A
    // proximity of 0.1 or -2 is floored to 0.25, giving 2^0.25.
    const double e2 = std::exp(2.0);
    const Case cases[] = {
        {"without depth zoom the zoom is the camera's", zoomRotate(2, 0.3, 0.1, -0.2), 3, false, 2},
        {"depth zoom with camera zoom 1 stays 1", zoomRotate(1, 0.3, 0.1, 0.2), 5, true, 1},
        {"zoom 2 at proximity 3 becomes 8", zoomRotate(2, 0.5, 0.1, 0.2), 3, true, 8},
        {"proximity 0.1 uses the 0.25 floor", zoomRotate(2, 0, 0.1, 0.2), 0.1, true, std::pow(2.0, 0.25)},
        {"negative proximity uses the floor", zoomRotate(2, 0, 0.1, 0.2), -2, true, std::pow(2.0, 0.25)},
        {"exponent 6 is clamped to 4", zoomRotate(e2, 1.0), 3, true, std::exp(4.0)},
        {"exponent -6 is clamped to -4", zoomRotate(1 / e2, 1.0), 3, true, std::exp(-4.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer layer;
        layer.parallax = c.parallax;
        layer.depthZoom = c.depthZoom;
        const Motion m = quil::layerMotion(c.camera, layer);
        // The tolerance is relative to the expected zoom, because e^4 is about 55 and e^-4 about
        // 0.018.
        EXPECT_NEAR(std::hypot(m.a, m.b), c.wantZoom, 1e-12 * c.wantZoom);
        EXPECT_NEAR(std::atan2(m.b, m.a), std::atan2(c.camera.b, c.camera.a), 1e-12);
        // Translation is scaled linearly by the parallax whether or not depth zoom is on, and the
        // floor does not apply here: -2 gives -2 times the camera shift.
        EXPECT_DOUBLE_EQ(m.tx, c.camera.tx * c.parallax);
        EXPECT_DOUBLE_EQ(m.ty, c.camera.ty * c.parallax);
        EXPECT_EQ(m.confidence, c.camera.confidence);
    }
}

TEST(LayerMotion, ZeroCameraZoomStaysZero) {
    Layer layer;
    layer.depthZoom = true;
    layer.parallax = 3;
    // A camera with a = b = 0 has no zoom to raise to a power; the layer must keep exactly zero
    // and not become non-finite.
    const Motion m = quil::layerMotion({0, 0, 0.1, 0.1, 1}, layer);
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, 0);
}

TEST(ForegroundAnchorOffset, FlipsAndRotation) {
    struct Case {
        const char* why;
        Point anchor;
        double size, angle, aspect;
        bool flipH, flipV;
        Point want;
    };
    // Offset = (anchor - 0.5) times size, with y also times the asset aspect (height over width).
    // For example, (0.8, 0.5) at size 0.5 gives (0.15, 0), and (0.5, 1.0) at size 1 and aspect 0.5
    // gives (0, 0.25). Flips negate an axis before rotation. Angles turn clockwise with y down, so
    // 90 degrees maps (0, 0.25) to (-0.25, 0) and (0.5, 0) to (0, 0.5).
    const Case cases[] = {
        {"centre anchor has no offset", {0.5, 0.5}, 0.7, 33, 0.6, true, true, {0, 0}},
        {"right of centre", {0.8, 0.5}, 0.5, 0, 1, false, false, {0.15, 0}},
        {"flipH puts it left of the centre", {0.8, 0.5}, 0.5, 0, 1, true, false, {-0.15, 0}},
        {"height follows the asset aspect", {0.5, 1.0}, 1, 0, 0.5, false, false, {0, 0.25}},
        {"flipV mirrors vertically", {0.5, 1.0}, 1, 0, 0.5, false, true, {0, -0.25}},
        {"90 degrees turns down into left (y down, clockwise)", {0.5, 1.0}, 1, 90, 0.5, false, false, {-0.25, 0}},
        {"90 degrees turns right into down", {1.0, 0.5}, 1, 90, 0.5, false, false, {0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer layer;
        layer.size = c.size;
        layer.angle = c.angle;
        layer.flipH = c.flipH;
        layer.flipV = c.flipV;
        const Point p = quil::foregroundAnchorOffset(layer, c.anchor, c.aspect);
        EXPECT_NEAR(p.x, c.want.x, 1e-12);
        EXPECT_NEAR(p.y, c.want.y, 1e-12);
    }
}

// Where the anchor shows on screen, in normalised frame coordinates.
Point anchorOnScreen(const Layer& l, Point anchor, double assetAspect, double frameAspect) {
    const Point r = quil::foregroundAnchorOffset(l, anchor, assetAspect);
    // Puts the layer position and the anchor offset in the same units: x is measured from the
    // frame centre in frame widths, and y is converted from frame heights to frame widths by
    // multiplying by frameAspect.
    return {l.x - 0.5 + r.x, (l.y - 0.5) * frameAspect + r.y};
}

TEST(AtProximity, KeepsTheAnchorInPlaceAndScalesSize) {
    struct Case {
        const char* why;
        double parallax, reference;
        Point anchor;
        double angle;
        bool flipH, flipV;
        double assetAspect, frameAspect;
        double wantFactor;
    };
    // The expected factor is max(parallax, 0.25) / reference. For example, 4/2 = 2, 1/3, 0.25/2 =
    // 0.125 for proximity 0, 3.5/2 = 1.75 and 2/4 = 0.5.
    const Case cases[] = {
        {"nearer than reference grows", 4, 2, {0.8, 0.3}, 0, false, false, 0.75, 9.0 / 16, 2},
        {"farther shrinks", 1, 3, {0.2, 0.9}, 25, false, false, 1.5, 9.0 / 16, 1.0 / 3},
        {"proximity 0 uses 0.25", 0, 2, {0.7, 0.7}, -40, true, false, 1, 0.75, 0.125},
        {"flips and rotation together", 3.5, 2, {0.1, 0.25}, 120, true, true, 0.5, 9.0 / 16, 1.75},
        {"tall frame", 2, 4, {0.9, 0.1}, 10, false, true, 2, 16.0 / 9, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer l;
        l.x = 0.3;
        l.y = 0.6;
        l.size = 0.4;
        l.angle = c.angle;
        l.parallax = c.parallax;
        l.flipH = c.flipH;
        l.flipV = c.flipV;
        l.opacity = 0.6;
        l.exposure = 1.5;
        l.depthZoom = true;
        l.blendMode = 4;
        // atProximity may only change size and position. Every other setting, including depthZoom
        // and blendMode, is checked below to come through unchanged.
        const Layer r = quil::atProximity(l, c.reference, c.anchor, c.assetAspect, c.frameAspect);
        EXPECT_NEAR(r.size, l.size * c.wantFactor, 1e-12);
        const Point before = anchorOnScreen(l, c.anchor, c.assetAspect, c.frameAspect);
        const Point after = anchorOnScreen(r, c.anchor, c.assetAspect, c.frameAspect);
        EXPECT_NEAR(after.x, before.x, 1e-12);
        EXPECT_NEAR(after.y, before.y, 1e-12);
        EXPECT_EQ(r.angle, l.angle);
        EXPECT_EQ(r.parallax, l.parallax);
        EXPECT_EQ(r.opacity, l.opacity);
        EXPECT_EQ(r.exposure, l.exposure);
        EXPECT_EQ(r.flipH, l.flipH);
        EXPECT_EQ(r.flipV, l.flipV);
        EXPECT_EQ(r.depthZoom, l.depthZoom);
        EXPECT_EQ(r.blendMode, l.blendMode);
    }
}

TEST(AtProximity, ReferenceProximityAndCentreAnchor) {
    Layer l;
    l.x = 0.2;
    l.y = 0.9;
    l.size = 0.5;
    l.angle = 30;
    l.parallax = 3;
    // At its own proximity (reference 3 equals parallax 3) the layer comes back unchanged up to
    // rounding, even with an off-centre anchor.
    const Layer same = quil::atProximity(l, 3, {0.9, 0.1}, 0.7, 0.5);
    EXPECT_NEAR(same.x, l.x, 1e-15);
    EXPECT_NEAR(same.y, l.y, 1e-15);
    EXPECT_NEAR(same.size, l.size, 1e-15);

    // A centre anchor has zero offset, so the position is exact (EXPECT_EQ) while the size becomes
    // 0.5 * 3 / 2 = 0.75.
    const Layer centred = quil::atProximity(l, 2, {0.5, 0.5}, 0.7, 0.5);
    EXPECT_EQ(centred.x, l.x);
    EXPECT_EQ(centred.y, l.y);
    EXPECT_DOUBLE_EQ(centred.size, 0.75);
}

// The scale every size-tied length of a layer takes at its proximity; the
// proximity counts as at least 0.25.
TEST(ProximityScale, RelativeToTheReferenceWithAFloor) {
    struct Case {
        double parallax, reference, scale;
    };
    // Scale is max(parallax, 0.25) / reference. For example, -3 is floored to 0.25 and 0.25 / 4
    // gives 0.0625. All expected values are exact binary fractions, so EXPECT_EQ can compare them
    // exactly.
    for (const Case& c : {Case{2, 2, 1}, Case{4, 2, 2}, Case{1, 2, 0.5}, Case{0.25, 1, 0.25}, Case{0, 2, 0.125},
                          Case{-3, 4, 0.0625}}) {
        SCOPED_TRACE(c.parallax);
        EXPECT_EQ(quil::proximityScale(c.parallax, c.reference), c.scale);
    }
}

}  // namespace

/*
 * Tests the Motion helpers compose, normalized, toContinuous and constrainMotion. A Motion maps
 * (x, y) to (a x - b y + tx, b x + a y + ty), as the cases bear out: a 90-degree rotate of (1, 0)
 * gives (0, 1). compose applies its inner argument first and then the outer one. normalized moves
 * a pixel motion into coordinates centred on the frame and scaled by its width. toContinuous moves
 * the fixed point from analysis-pixel positions to continuous ones. constrainMotion removes
 * components according to a mode and freeze flags.
 */
#include "motion/motion.h"

#include <cmath>

#include <gtest/gtest.h>

#include "motion/constrain.h"

namespace {

using quil::Motion;
using quil::Point;

constexpr double kPi = 3.14159265358979323846;

// The four geometric fields may differ by tol, but the confidence must match exactly.
void expectMotionNear(const Motion& got, const Motion& want, double tol = 1e-12) {
    EXPECT_NEAR(got.a, want.a, tol);
    EXPECT_NEAR(got.b, want.b, tol);
    EXPECT_NEAR(got.tx, want.tx, tol);
    EXPECT_NEAR(got.ty, want.ty, tol);
    EXPECT_EQ(got.confidence, want.confidence);
}

TEST(Compose, OrderAndConfidence) {
    const Motion identity{1, 0, 0, 0, 0.8};
    const Motion m{0.9, 0.3, 4, -2, 0.3};
    const Motion rotate90{0, 1, 0, 0, 1};
    const Motion shiftX{1, 0, 1, 0, 1};
    struct Case {
        const char* why;
        Motion outer, inner;
        Point p, want;
        double confidence;
    };
    // The first two cases show that the lower confidence survives the composition (0.8 with 0.3
    // gives 0.3), whichever side the identity is on.
    const Case cases[] = {
        {"identity outside keeps m", identity, m, {2, 5}, m.apply({2, 5}), 0.3},
        {"identity inside keeps m", m, identity, {2, 5}, m.apply({2, 5}), 0.3},
        {"inner shift first, then rotation", rotate90, shiftX, {0, 0}, {0, 1}, 1},
        {"inner rotation first, then shift", shiftX, rotate90, {0, 0}, {1, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Motion r = quil::compose(c.outer, c.inner);
        const Point q = r.apply(c.p);
        EXPECT_NEAR(q.x, c.want.x, 1e-12);
        EXPECT_NEAR(q.y, c.want.y, 1e-12);
        EXPECT_EQ(r.confidence, c.confidence);
    }
    // With an identity on either side the fields themselves come back unchanged.
    expectMotionNear(quil::compose(m, identity), m);
    expectMotionNear(quil::compose(identity, m), m);
}

// The scales multiply (1.1 x 0.9) and the angles add (0.4 - 1.2).
TEST(Compose, EqualsApplyingInnerThenOuter) {
    const Motion outer{1.1 * std::cos(0.4), 1.1 * std::sin(0.4), -3, 7, 1};
    const Motion inner{0.9 * std::cos(-1.2), 0.9 * std::sin(-1.2), 12, 0.5, 1};
    const Motion r = quil::compose(outer, inner);
    for (const Point p : {Point{0, 0}, Point{10, -4}, Point{-7.5, 3.25}}) {
        const Point want = outer.apply(inner.apply(p));
        const Point got = r.apply(p);
        EXPECT_NEAR(got.x, want.x, 1e-12);
        EXPECT_NEAR(got.y, want.y, 1e-12);
    }
    EXPECT_NEAR(std::hypot(r.a, r.b), 1.1 * 0.9, 1e-12);
    EXPECT_NEAR(std::atan2(r.b, r.a), 0.4 - 1.2, 1e-12);
}

TEST(Normalized, Examples) {
    struct Case {
        const char* why;
        Motion m;
        int width, height;
        Motion want;
    };
    // The odd-size case: the centre of 101 x 51 is (50.5, 25.5). A zoom of 2 sends it to (101,
    // 51), an offset of (50.5, 25.5), which divided by the width 101 gives (0.5, 25.5 / 101).
    const Case cases[] = {
        {"identity stays identity", {1, 0, 0, 0, 1}, 640, 360, {1, 0, 0, 0, 1}},
        {"translation divided by the width on both axes", {1, 0, 10, 5, 0.7}, 200, 100,
         {1, 0, 0.05, 0.025, 0.7}},
        {"rotation about the pixel origin moves the centre", {0, 1, 0, 0, 1}, 200, 100,
         {0, 1, -0.75, 0.25, 1}},
        {"odd sizes use the exact half-pixel centre", {2, 0, 0, 0, 1}, 101, 51,
         {2, 0, 0.5, 25.5 / 101, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectMotionNear(quil::normalized(c.m, c.width, c.height), c.want);
    }
}

TEST(Normalized, MapsNormalisedCoordinatesOfPointToThoseOfItsImage) {
    const int w = 640, h = 360;
    const Motion m{1.05 * std::cos(0.1), 1.05 * std::sin(0.1), 12.5, -7.25, 0.9};
    const Motion n = quil::normalized(m, w, h);
    // Both axes are divided by the width, so a unit is one frame width horizontally and
    // vertically.
    const auto toNorm = [&](Point p) { return Point{(p.x - w / 2.0) / w, (p.y - h / 2.0) / w}; };
    for (const Point p : {Point{0, 0}, Point{639, 359}, Point{100, 300}}) {
        const Point want = toNorm(m.apply(p));
        const Point got = n.apply(toNorm(p));
        EXPECT_NEAR(got.x, want.x, 1e-14);
        EXPECT_NEAR(got.y, want.y, 1e-14);
    }
}

TEST(ToContinuous, MovesTheFixedPointWithThePixelCentres) {
    struct Case {
        const char* why;
        Motion m;
        Motion want;
    };
    // The rotation case: p maps to m(p - 0.5) + 0.5, which gives x' = -y + 1 and y' = x, hence tx
    // = 1.
    const Case cases[] = {
        {"identity stays identity", {1, 0, 0, 0, 0.8}, {1, 0, 0, 0, 0.8}},
        {"a translation stays exactly", {1, 0, 0.1, -0.3, 1}, {1, 0, 0.1, -0.3, 1}},
        // Turning a quarter about pixel 0's centre is turning about (0.5, 0.5).
        {"rotation about a pixel centre", {0, 1, 0, 0, 1}, {0, 1, 1, 0, 1}},
        // A zoom about the analysis-pixel position (319.5, 179.5) is a zoom about the
        // continuous point (320, 180), the centre of a 640 x 360 frame.
        {"zoom about the frame centre", {2, 0, -319.5, -179.5, 1}, {2, 0, -320, -180, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Motion got = quil::toContinuous(c.m);
        expectMotionNear(got, c.want);
        // p -> m(p - 0.5) + 0.5, checked at a few points.
        for (const Point p : {Point{0, 0}, Point{3.25, -7}, Point{640, 360}}) {
            const Point inPixels = c.m.apply({p.x - 0.5, p.y - 0.5});
            EXPECT_NEAR(got.apply(p).x, inPixels.x + 0.5, 1e-12);
            EXPECT_NEAR(got.apply(p).y, inPixels.y + 0.5, 1e-12);
        }
    }
    // So a zoom about the frame centre, estimated in analysis pixels, normalises to a
    // zoom about the origin with no translation.
    expectMotionNear(quil::normalized(quil::toContinuous({2, 0, -319.5, -179.5, 1}), 640, 360), {2, 0, 0, 0, 1});
}

// Modes: 0 keeps everything, 1 keeps position only, 2 adds rotation, 3 adds zoom, and 4 drops
// whatever the flags freeze. Any other value acts like 1. The flags matter only in mode 4, and the
// input's confidence is kept in every case.
TEST(ConstrainMotion, EveryTrackingType) {
    // With a = 0 and b = 2, the scale is hypot(a, b) = 2 and the angle is atan2(2, 0) = 90
    // degrees.
    const Motion zoomRotate{0, 2, 0.1, 0.2, 0.6};   // zoom 2, 90 degrees
    const Motion rotateOnly{0, 1, 0.1, 0.2, 0.6};   // 90 degrees, no zoom
    const Motion general{1.2 * std::cos(0.3), 1.2 * std::sin(0.3), -0.05, 0.02, 0.4};
    const Motion generalRotation{std::cos(0.3), std::sin(0.3), -0.05, 0.02, 0.4};
    const Motion generalZoom{1.2, 0, -0.05, 0.02, 0.4};
    struct Case {
        const char* why;
        Motion m;
        int mode;
        bool fx, fy, fr, fz;
        Motion want;
    };
    // Mode 2 on general keeps the angle 0.3 but brings the scale from 1.2 back to 1, giving
    // generalRotation.
    const Case cases[] = {
        {"full keeps everything", general, 0, false, false, false, false, general},
        {"full ignores the freeze flags", general, 0, true, true, true, true, general},
        {"position only drops zoom and rotation", zoomRotate, 1, false, false, false, false,
         {1, 0, 0.1, 0.2, 0.6}},
        {"position + rotation drops zoom", rotateOnly, 2, false, false, false, false,
         {0, 1, 0.1, 0.2, 0.6}},
        {"position + rotation of a zoomed rotation", general, 2, false, false, false, false,
         generalRotation},
        {"position + zoom drops rotation", zoomRotate, 3, false, false, false, false,
         {2, 0, 0.1, 0.2, 0.6}},
        {"position + zoom ignores the freeze flags", zoomRotate, 3, true, true, true, true,
         {2, 0, 0.1, 0.2, 0.6}},
        {"custom with nothing frozen keeps everything", general, 4, false, false, false, false,
         general},
        {"custom with all frozen is the identity", general, 4, true, true, true, true,
         {1, 0, 0, 0, 0.4}},
        {"custom freezing x", general, 4, true, false, false, false,
         {general.a, general.b, 0, 0.02, 0.4}},
        {"custom freezing y", general, 4, false, true, false, false,
         {general.a, general.b, -0.05, 0, 0.4}},
        {"custom freezing rotation keeps zoom", general, 4, false, false, true, false, generalZoom},
        {"custom freezing zoom keeps rotation", general, 4, false, false, false, true,
         generalRotation},
        {"unknown mode 7 behaves like position only", zoomRotate, 7, false, false, false, false,
         {1, 0, 0.1, 0.2, 0.6}},
        {"negative mode behaves like position only", general, -1, true, true, false, false,
         {1, 0, -0.05, 0.02, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectMotionNear(quil::constrainMotion(c.m, c.mode, c.fx, c.fy, c.fr, c.fz), c.want, 1e-15);
    }
}

TEST(ConstrainMotion, HalfTurnKeepsItsSign) {
    // A rotation of exactly 180 degrees must not be folded to 0 when rotation is used.
    const Motion halfTurn{-1, 0, 0, 0, 1};
    // Mode 2 divides out the scale of 1 and leaves (-1, 0). atan2(0, -1) is pi, and the abs also
    // accepts -pi, in case b comes back as -0.
    const Motion r = quil::constrainMotion(halfTurn, 2, false, false, false, false);
    EXPECT_NEAR(r.a, -1, 1e-15);
    EXPECT_NEAR(std::abs(std::atan2(r.b, r.a)), kPi, 1e-15);
}

}  // namespace

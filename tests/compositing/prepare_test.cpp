/*
 * Checks quil::prepare, which turns a shared image, a reference width, a Layer and a camera Motion
 * into a PreparedLayer for a W × H output frame. The PreparedLayer's u and v rows form an affine
 * map from output pixel coordinates back to image column and row, and the tests evaluate that map
 * with col and row at chosen pixel centres. Other tests cover the clipped bounding rectangle, the
 * single error message for invalid input, and the look fields copied or clamped onto the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "compositing/prepare.h"

namespace {

using quil::Layer;
using quil::Motion;
using quil::PreparedLayer;

// Allocates a w × h RGBA image behind a shared pointer to const, the form prepare takes.
quil::SharedRGBA image(int w, int h) { return std::make_shared<const quil::RGBA>(w, h); }

// Image column and row that a layer-space point maps to.
double col(const PreparedLayer& p, double px, double py) { return p.u.x * px + p.u.y * py + p.u.z; }
double row(const PreparedLayer& p, double px, double py) { return p.v.x * px + p.v.y * py + p.v.z; }

TEST(Prepare, IdentityPutsImagePixelsOnOutputPixels) {
    const PreparedLayer p = quil::prepare(image(200, 50), 200, Layer{}, Motion{}, 200, 100);
    EXPECT_FLOAT_EQ(p.u.x, 1);
    EXPECT_FLOAT_EQ(p.u.y, 0);
    // u.z is w/2 − 0.5 − W/2, here 100 − 0.5 − 100 = −0.5, so output x 0.5 lands on column 0.
    EXPECT_FLOAT_EQ(p.u.z, 200 / 2.0 - 0.5 - 200 / 2.0);
    EXPECT_FLOAT_EQ(p.v.x, 0);
    EXPECT_FLOAT_EQ(p.v.y, 1);
    // v.z is 25 − 0.5 − 50 = −25.5: the 50-row image sits vertically centred in the 100-row frame,
    // starting at output row 25.
    EXPECT_FLOAT_EQ(p.v.z, 50 / 2.0 - 0.5 - 100 / 2.0);
    // Layer-space pixel centre (0.5, 25.5) is image pixel (0, 0).
    EXPECT_NEAR(col(p, 0.5, 25.5), 0, 1e-5);
    EXPECT_NEAR(row(p, 0.5, 25.5), 0, 1e-5);
}

TEST(Prepare, QuarterTurnSwapsTheRows) {
    struct Case {
        const char* why;
        double angle;
        Motion camera;
    };
    const Case cases[] = {
        {"layer angle 90", 90, Motion{}},
        {"camera rotation 90 degrees", 0, Motion{0, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels any failure with the case's why text.
        SCOPED_TRACE(c.why);
        Layer l;
        l.angle = c.angle;
        // Each inverse row has length 1/S = 0.5; the quarter turn moves that length onto the
        // off-diagonal entries with opposite signs.
        const PreparedLayer p = quil::prepare(image(100, 100), 100, l, c.camera, 200, 100);  // S = 2
        EXPECT_NEAR(p.u.x, 0, 1e-7);
        EXPECT_NEAR(p.u.y, 0.5, 1e-7);
        EXPECT_NEAR(p.v.x, -0.5, 1e-7);
        EXPECT_NEAR(p.v.y, 0, 1e-7);
    }
}

// A general placement: the image centre lands on the placed centre of the layer
// geometry, one image pixel spans S output pixels, and a defocus margin around
// the image keeps the content where it was.
TEST(Prepare, PlacementFollowsTheLayerGeometry) {
    const int W = 640, H = 360, w = 80, h = 60, margin = 7;
    Layer l;
    l.x = 0.3;
    l.y = 0.7;
    l.size = 0.25;
    l.angle = 20;
    l.parallax = 2;
    l.depthZoom = true;
    const Motion camera{1.1 * std::cos(0.2), 1.1 * std::sin(0.2), 0.05, -0.03, 1};
    const PreparedLayer p = quil::prepare(image(w, h), w, l, camera, W, H);

    const Motion m = quil::layerMotion(camera, l);
    // Layer position is centred and measured in frame-width units on both axes: the y offset is
    // scaled by H/W before the layer motion, and both coordinates are then multiplied by W.
    const quil::Point c = m.apply({l.x - 0.5, (l.y - 0.5) * H / W});
    const double cx = W / 2.0 + W * c.x, cy = H / 2.0 + W * c.y;
    EXPECT_NEAR(col(p, cx, cy), w / 2.0 - 0.5, 1e-3);
    EXPECT_NEAR(row(p, cx, cy), h / 2.0 - 0.5, 1e-3);
    // Expected scale is the motion zoom hypot(a, b) times size times W over the reference width,
    // so both inverse map rows must have length 1/S.
    const double S = std::hypot(m.a, m.b) * l.size * W / w;
    EXPECT_NEAR(std::hypot(p.u.x, p.u.y), 1 / S, 1e-6);
    EXPECT_NEAR(std::hypot(p.v.x, p.v.y), 1 / S, 1e-6);

    // Same reference width but an image padded by margin on every side: S is unchanged and every
    // output point maps exactly margin columns and rows further in, so the padding surrounds the
    // content without moving it.
    const PreparedLayer wide = quil::prepare(image(w + 2 * margin, h + 2 * margin), w, l, camera, W, H);
    for (const auto& [px, py] : {std::pair{10.5, 20.5}, {cx, cy}, {300.5, 200.5}}) {
        EXPECT_NEAR(col(wide, px, py), col(p, px, py) + margin, 1e-3);
        EXPECT_NEAR(row(wide, px, py), row(p, px, py) + margin, 1e-3);
    }
}

TEST(Prepare, FlipsMirrorTheImage) {
    const int w = 40, h = 30;
    Layer l;
    l.size = 0.3;
    l.angle = 35;
    l.x = 0.45;
    const PreparedLayer plain = quil::prepare(image(w, h), w, l, Motion{}, 100, 80);
    l.flipH = true;
    const PreparedLayer h1 = quil::prepare(image(w, h), w, l, Motion{}, 100, 80);
    l.flipH = false;
    l.flipV = true;
    const PreparedLayer v1 = quil::prepare(image(w, h), w, l, Motion{}, 100, 80);
    for (const auto& [px, py] : {std::pair{45.5, 40.5}, {50.5, 33.5}, {39.5, 47.5}}) {
        // A horizontal flip mirrors the column, c → w − 1 − c, and keeps the row; a vertical flip
        // does the same for rows with h.
        EXPECT_NEAR(col(h1, px, py), w - 1 - col(plain, px, py), 1e-4);
        EXPECT_NEAR(row(h1, px, py), row(plain, px, py), 1e-4);
        EXPECT_NEAR(col(v1, px, py), col(plain, px, py), 1e-4);
        EXPECT_NEAR(row(v1, px, py), h - 1 - row(plain, px, py), 1e-4);
    }
}

TEST(Prepare, BoundingRectangleCases) {
    struct Case {
        const char* why;
        double x, y, size;
        quil::PixelRect want;
    };
    // 100 x 100 frame, 10 x 10 image, reference width 10: size 0.1 is S = 1.
    const Case cases[] = {
        {"half-pixel extension plus a one-pixel margin", 0.5, 0.5, 0.1, {43, 43, 57, 57}},
        {"off the right edge: a one-pixel strip", 3, 0.5, 0.1, {99, 43, 100, 57}},
        {"off the left edge", -3, 0.5, 0.1, {0, 43, 1, 57}},
        {"off the bottom edge", 0.5, 5, 0.1, {43, 99, 57, 100}},
        {"huge layer is the whole frame", 0.5, 0.5, 1e6, {0, 0, 100, 100}},
        {"astronomically huge layer is the whole frame", 0.5, 0.5, 1e290, {0, 0, 100, 100}},
    };
    // Centred case: the image spans output 45 to 55; half a pixel out gives 44.5 to 55.5, a
    // one-pixel margin 43.5 to 56.5, rounded outward to 43 and 57. Off-frame layers clamp to a
    // one-pixel strip at the nearest edge, and even size 1e290 must clamp to the frame rather than
    // overflow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer l;
        l.x = c.x;
        l.y = c.y;
        l.size = c.size;
        const quil::PixelRect r = quil::prepare(image(10, 10), 10, l, Motion{}, 100, 100).rect;
        EXPECT_EQ(r.x0, c.want.x0);
        EXPECT_EQ(r.y0, c.want.y0);
        EXPECT_EQ(r.x1, c.want.x1);
        EXPECT_EQ(r.y1, c.want.y1);
    }
}

TEST(Prepare, RefusesInvalidSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* why;
        double size, x;
        Motion camera;
        bool depthZoom;
        bool noImage;
    };
    const Case cases[] = {
        {"size 0", 0, 0.5, Motion{}, false, false},
        {"negative size", -1, 0.5, Motion{}, false, false},
        {"camera zoom 0", 1, 0.5, Motion{0, 0, 0, 0, 1}, false, false},
        {"camera zoom 0 with depth zoom", 1, 0.5, Motion{0, 0, 0, 0, 1}, true, false},
        {"size not a number", nan, 0.5, Motion{}, false, false},
        {"infinite size", inf, 0.5, Motion{}, false, false},
        {"position not finite", 1, inf, Motion{}, false, false},
        {"camera translation not a number", 1, 0.5, Motion{1, 0, nan, 0, 1}, false, false},
        {"no image", 1, 0.5, Motion{}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layer l;
        l.size = c.size;
        l.x = c.x;
        l.depthZoom = c.depthZoom;
        try {
            // Every case, including zero camera zoom with or without depth zoom, a non-finite
            // translation and a null image, must throw std::runtime_error with this one message; a
            // normal return is a failure.
            quil::prepare(c.noImage ? nullptr : image(4, 4), 4, l, c.camera, 64, 48);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid foreground size.");
        }
    }
}

TEST(Prepare, LookFieldsAndGlassDefaults) {
    const auto img = image(8, 8);
    Layer l;
    l.opacity = 0.5;
    l.exposure = 2;
    l.blendMode = 9;
    PreparedLayer p = quil::prepare(img, 8, l, Motion{}, 32, 32);
    // asset holds the very shared pointer that was passed in.
    EXPECT_EQ(p.asset, img);
    EXPECT_FLOAT_EQ(p.opacity, 0.5f);
    EXPECT_FLOAT_EQ(p.gain, 2.0f);
    // blendMode is clamped into 0..5: 9 becomes 5, and −2 below becomes 0.
    EXPECT_EQ(p.blendMode, 5);
    // With no glass settings on the Layer, each glass field comes out zero.
    EXPECT_EQ(p.glassKind, 0);
    EXPECT_EQ(p.refraction, 0);
    EXPECT_EQ(p.dispersion, 0);
    EXPECT_EQ(p.radius, 0);
    EXPECT_EQ(p.veil, 0);
    l.blendMode = -2;
    EXPECT_EQ(quil::prepare(img, 8, l, Motion{}, 32, 32).blendMode, 0);
}

}  // namespace

/*
 * Checks how overlay draw records become pixels: rasterise turns DrawItems into coverage blended
 * onto a HostImage through a RasterMapping, and drawOverlayGL draws a version-1 overlay with
 * OpenGL and reads it back into a HostImage. Helpers make opaque black images and DrawItems with a
 * red, width-1 pen by default; litBox reduces a picture to the box of fully red pixels so text
 * placement compares as a rectangle. The OverlayPicture tests start a Host on the probe bundle,
 * create an overlay of one version and expect both versions to put the cross on the same pixels at
 * pixel scales 1 and 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ofx/ofx.h"
#include "runner/gl/overlay_gl.h"
#include "runner/host/draw_context.h"
#include "runner/host/draw_raster.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"

// Overlay pictures: the draw record rasterised onto an image, and version-1
// overlays drawn with OpenGL in an offscreen context and read back.
namespace {

using namespace quil::runner;

HostImage black(int w, int h) {
    HostImage img(OfxRectI{0, 0, w, h});
    img.fill(0, 0, 0, 1);
    return img;
}

DrawItem item(DrawKind kind, std::vector<OfxPointD> pts, float width = 1, OfxRGBAColourF c = {1, 0, 0, 1}) {
    DrawItem i;
    i.kind = kind;
    i.points = std::move(pts);
    i.lineWidth = width;
    i.colour = c;
    return i;
}

DrawItem textItem(const std::string& t, OfxPointD at, int align) {
    DrawItem i = item(DrawKind::Text, {at});
    i.text = t;
    i.alignment = align;
    return i;
}

// Pixels whose red coverage is (nearly) full: their bounding box.
OfxRectI litBox(const HostImage& img) {
    // Starts inverted so the first lit pixel sets all four edges; with nothing lit the box stays
    // empty, with x1 above x2. The box is half-open, so a lit pixel at x makes x + 1 the right
    // edge.
    OfxRectI r{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y)[0] > 0.99f) r = {std::min(r.x1, x), std::min(r.y1, y), std::max(r.x2, x + 1), std::max(r.y2, y + 1)};
    return r;
}

TEST(Rasterise, StrokesCoverTheirWidthWithSoftEdges) {
    struct Probe {
        int x, y;
        float red;  // expected, within 0.01
    };
    struct Case {
        const char* what;
        DrawItem shape;
        RasterMapping mapping;
        std::vector<Probe> probes;
    };
    // A width-3 line on y = 10 spans 8.5 to 11.5: rows 9 and 10 are full, rows 8 and 11 half
    // covered, row 12 clear. With a first mapping value of 0.5, x 4 to 60 lands on 2 to 30;
    // offsets (5, 10) move the line at y 0.5 onto row 10 from x 5; a fifth value of 3 makes a
    // width-1 line cover rows 9 to 11. The loop's closing edge runs through pixel (10, 10), which
    // the open strip leaves dark.
    const Case cases[] = {
        {"3-pixel line", item(DrawKind::Lines, {{2, 10}, {30, 10}}, 3), {},
         {{15, 9, 1}, {15, 10, 1}, {15, 8, 0.5f}, {15, 11, 0.5f}, {15, 12, 0}, {35, 10, 0}}},
        {"line on pixel centres", item(DrawKind::Lines, {{2, 10.5}, {30, 10.5}}, 1), {},
         {{15, 10, 1}, {15, 9, 0}, {15, 11, 0}}},
        {"pen scale doubles the width", item(DrawKind::Lines, {{2, 10.5}, {30, 10.5}}, 1), {1, 1, 0, 0, 3, 1},
         {{15, 10, 1}, {15, 9, 1}, {15, 11, 1}, {15, 12, 0}}},
        {"x squeezed by a pixel aspect of 2", item(DrawKind::Lines, {{4, 10.5}, {60, 10.5}}), {0.5, 1, 0, 0, 1, 1},
         {{2, 10, 1}, {29, 10, 1}, {33, 10, 0}}},
        {"offset", item(DrawKind::Lines, {{0, 0.5}, {10, 0.5}}), {1, 1, 5, 10, 1, 1}, {{8, 10, 1}, {8, 0, 0}}},
        {"rectangle outline", item(DrawKind::Rectangle, {{5.5, 5.5}, {15.5, 15.5}}), {},
         {{5, 10, 1}, {15, 10, 1}, {10, 5, 1}, {10, 15, 1}, {10, 10, 0}}},
        {"line loop closes", item(DrawKind::LineLoop, {{5.5, 5.5}, {15.5, 5.5}, {15.5, 15.5}}), {},
         {{10, 10, 1}, {10, 5, 1}, {15, 10, 1}, {5, 10, 0}}},
        {"line strip stays open", item(DrawKind::LineStrip, {{5.5, 5.5}, {15.5, 5.5}, {15.5, 15.5}}), {},
         {{10, 10, 0}, {10, 5, 1}, {15, 10, 1}}},
        {"ellipse outline", item(DrawKind::Ellipse, {{0.5, 0.5}, {20.5, 20.5}}), {},
         {{20, 10, 1}, {0, 10, 1}, {10, 20, 1}, {10, 10, 0}, {13, 13, 0}}},
        {"off the image", item(DrawKind::Lines, {{-50, -50}, {-10, -10}}), {}, {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh image per case, so no case sees another's strokes.
        HostImage img = black(40, 24);
        rasterise({c.shape}, img, c.mapping);
        for (const Probe& p : c.probes)
            EXPECT_NEAR(img.pixel(p.x, p.y)[0], p.red, 0.01f) << "pixel " << p.x << ", " << p.y;
    }
}

TEST(Rasterise, BlendsOverPremultipliedPixels) {
    HostImage img(OfxRectI{0, 0, 8, 8});
    img.fill(1, 1, 1, 1);
    // Green at alpha 0.5 over opaque white: red becomes 1 × (1 − 0.5) = 0.5, green 0.5 + 0.5 = 1,
    // and alpha stays 1.
    rasterise({item(DrawKind::Lines, {{0, 4.5}, {8, 4.5}}, 1, {0, 1, 0, 0.5f})}, img);
    const float* p = img.pixel(4, 4);
    EXPECT_NEAR(p[0], 0.5f, 1e-5f);
    EXPECT_NEAR(p[1], 1.0f, 1e-5f);
    EXPECT_NEAR(p[3], 1.0f, 1e-5f);
    HostImage clear(OfxRectI{0, 0, 8, 8});
    // The unfilled image starts at zero, so the same stroke leaves green and alpha both at 0.5,
    // and pixels off the line keep alpha 0.
    rasterise({item(DrawKind::Lines, {{0, 4.5}, {8, 4.5}}, 1, {0, 1, 0, 0.5f})}, clear);
    EXPECT_NEAR(clear.pixel(4, 4)[1], 0.5f, 1e-5f) << "premultiplied";
    EXPECT_NEAR(clear.pixel(4, 4)[3], 0.5f, 1e-5f);
    EXPECT_EQ(clear.pixel(4, 6)[3], 0.f);
}

TEST(Rasterise, TextSitsWhereItsAlignmentPutsIt) {
    // "II" is 11 font pixels wide and 7 high; the anchor is (20, 10).
    struct Case {
        int align;
        double scale;
        OfxRectI box;
    };
    const int L = kOfxDrawTextAlignmentLeft, R = kOfxDrawTextAlignmentRight, T = kOfxDrawTextAlignmentTop,
              B = kOfxDrawTextAlignmentBottom;
    // Bottom and top put the glyphs above and below the anchor row, so y grows upwards here. At
    // text scale 2 the text is 22 by 14: centred vertically on y = 10 it spans rows 3 to 17, and
    // from the baseline rows 10 to 24.
    const Case cases[] = {
        {L | B, 1, {20, 10, 31, 17}},
        {0, 1, {20, 10, 31, 17}},  // no flags: left, on the baseline
        {L | kOfxDrawTextAlignmentBaseline, 1, {20, 10, 31, 17}},
        {R | B, 1, {9, 10, 20, 17}},
        {L | T, 1, {20, 3, 31, 10}},
        {kOfxDrawTextAlignmentCenterH | T, 1, {15, 3, 25, 10}},  // from 14.5 to 25.5: the half pixels are not full
        {L | kOfxDrawTextAlignmentCenterV, 2, {20, 3, 42, 17}},
        {L | B, 2, {20, 10, 42, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.align << " scale " << c.scale);
        HostImage img = black(48, 32);
        RasterMapping m;
        m.textScale = c.scale;
        rasterise({textItem("II", {20, 10}, c.align)}, img, m);
        const OfxRectI got = litBox(img);
        EXPECT_EQ(got.x1, c.box.x1);
        EXPECT_EQ(got.y1, c.box.y1);
        EXPECT_EQ(got.x2, c.box.x2);
        EXPECT_EQ(got.y2, c.box.y2);
    }
    // The glyph's shape, not a block: "I" has its stem alone in the middle rows.
    HostImage img = black(16, 16);
    rasterise({textItem("I", {2, 2}, 0)}, img);
    // The glyph is 7 rows high from y = 2, so its top bar is row 8; in row 5 only the stem at x 4
    // is lit and x 2 stays dark.
    EXPECT_EQ(img.pixel(4, 5)[0], 1.f);
    EXPECT_EQ(img.pixel(2, 5)[0], 0.f);
    EXPECT_EQ(img.pixel(2, 8)[0], 1.f) << "top bar";
}

std::unique_ptr<Host> withOverlay(int version) {
    auto host = std::make_unique<Host>();
    host->start(bundleBinary(QUIL_PROBE_BUNDLE));
    // Throws so a refused overlay stops the test instead of leaving a blank picture to compare.
    if (host->createOverlay(version) != kOfxStatOK) throw std::runtime_error("overlay refused");
    return host;
}

// The probe draws a red cross at (32, 24), 8 screen pixels each way (line
// width 2) and a white frame through (1, 1) and (63, 47).
TEST(OverlayPicture, BothVersionsPutTheCrossOnTheSamePixels) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "pixel scale " << scale);
        HostImage v2 = black(64, 48), v1 = black(64, 48);
        {
            // Each host lives in its own block, so the version-2 host is gone before the version-1
            // host starts.
            auto host = withOverlay(2);
            // Set before drawing so the probe sizes the cross in screen pixels at this scale.
            host->viewer().pixelScaleX = host->viewer().pixelScaleY = scale;
            DrawContext ctx;
            ASSERT_EQ(host->drawOverlay(&ctx), kOfxStatOK);
            // The mapping's last value carries the same pixel scale the viewer was given.
            rasterise(ctx.items(), v2, {1, 1, 0, 0, 1, scale});
        }
        {
            auto host = withOverlay(1);
            host->viewer().pixelScaleX = host->viewer().pixelScaleY = scale;
            ASSERT_EQ(drawOverlayGL(*host, v1), kOfxStatOK);
        }
        // At scale 2 the reach is 16; the loop checks x 17 to 46, stopping one pixel short of each
        // end, and x 50 must be clear.
        const int reach = int(8 * scale);
        for (const HostImage* img : {&v2, &v1}) {
            SCOPED_TRACE(img == &v1 ? "version 1 (OpenGL)" : "version 2 (rasterised)");
            auto red = [&](int x, int y) { return img->pixel(x, y)[0] > 0.9f && img->pixel(x, y)[1] < 0.1f; };
            // A 2-pixel line on y = 24 covers rows 23 and 24; likewise columns 31 and 32.
            for (int d = -reach + 1; d < reach - 1; ++d) {
                EXPECT_TRUE(red(32 + d, 24) && red(32 + d, 23)) << "horizontal bar at " << 32 + d;
                EXPECT_TRUE(red(32, 24 + d) && red(31, 24 + d)) << "vertical bar at " << 24 + d;
            }
            EXPECT_FALSE(red(32 + reach + 2, 24));
            EXPECT_FALSE(red(36, 28));
            // black() fills with opaque black, so an untouched pixel keeps red 0 and alpha 1.
            EXPECT_FLOAT_EQ(img->pixel(20, 30)[0], 0.f) << "background untouched";
            EXPECT_FLOAT_EQ(img->pixel(20, 30)[3], 1.f);
            // The frame's left edge x = 1 falls on pixel 0 or 1 (or half on each).
            const float* a = img->pixel(0, 30);
            const float* b = img->pixel(1, 30);
            // Green is summed over both columns, since either may hold only part of the 1-wide
            // white edge.
            EXPECT_GT(a[1] + b[1], 0.9f) << "frame";
        }
    }
}

TEST(OverlayPicture, VersionTwoTextIsDrawn) {
    auto host = withOverlay(2);
    DrawContext ctx;
    host->drawOverlay(&ctx);
    HostImage img = black(64, 48);
    rasterise(ctx.items(), img);
    // "Probe" from (4, 4), left and bottom: P's stem runs up the first column.
    for (int y = 4; y < 11; ++y) EXPECT_EQ(img.pixel(4, y)[1], 1.f) << y;
    // The text starts at y 4 and is 7 rows high, so the stem fills rows 4 to 10 and row 12 stays
    // clear.
    EXPECT_EQ(img.pixel(4, 12)[1], 0.f);
}

TEST(OverlayPicture, VersionOneNeedsAnOverlay) {
    auto host = std::make_unique<Host>();
    host->start(bundleBinary(QUIL_PROBE_BUNDLE));
    HostImage img = black(8, 8);
    // No overlay was created, so drawOverlayGL throws instead of drawing.
    EXPECT_THROW(drawOverlayGL(*host, img), std::runtime_error);
}

}  // namespace

// The cross sits on the rendered layer: a frame is rendered with the standalone
// host, the overlay is drawn for the same time, and each layer's cross must lie
// on the pixels of its image's visible anchor within one pixel, also when the
// layer is away from its reference proximity (so rescaled about its anchor),
// flipped, and moved by a tracked camera motion. Version 2's crosses are read
// from its draw record; version 1's from the pixels OpenGL drew over the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "image/png_write.h"
#include "image/rgba.h"
#include "kit/scratch_dir.h"
#include "motion/track.h"
#include "ofx/ofx.h"
#include "runner/gl/overlay_gl.h"

namespace {

using quil::runner::DrawContext;
using quil::runner::DrawItem;
using quil::runner::DrawKind;
using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;

constexpr int kW = 200, kH = 100;

// A 40 x 20 still, transparent but for one opaque pixel of `channel` (0 red,
// 1 green) at (bx, by): its visible anchor is that pixel's centre, far from the
// image centre.
std::string dotStill(const quil::test::ScratchDir& dir, const std::string& name, int channel, int bx, int by) {
    quil::RGBA image(40, 20);
    float* p = image.row(by) + 4 * bx;
    p[channel] = 1;
    p[3] = 1;
    const std::string path = dir / name;
    quil::writePng(path, image, 8);
    return path;
}

// Centroid of the output pixels whose `channel` exceeds 0.25 (weighted by it),
// in host coordinates (pixel centres at +0.5).
bool blobCentre(Host& host, int channel, OfxPointD* centre) {
    const auto& image = host.outputImage();
    double sx = 0, sy = 0, sw = 0;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
            const float v = image.pixel(x, y)[channel];
            if (v <= 0.25f) continue;
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
            sw += v;
        }
    if (sw == 0) return false;
    *centre = {sx / sw, sy / sw};
    return true;
}

OfxPointD crossOf(const DrawContext& context, int n, double scale) {
    for (const DrawItem& item : context.itemsOf(DrawKind::Text))
        if (item.text == "Layer " + std::to_string(n))
            return {item.points[0].x - 12 * scale, item.points[0].y - 4 * scale};
    ADD_FAILURE() << "no cross for layer " << n;
    return {NAN, NAN};
}

// A pixel of the version-1 picture that a main-pass line covers: both overlay
// colours are light with blue at least 0.59, the layers' dots have no blue and
// the shadow pass is dark.
bool overlayPixel(const HostImage& picture, int x, int y) {
    const float* p = picture.pixel(x, y);
    return p[0] > 0.5f && p[2] > 0.4f;
}

// The centre of the cross OpenGL drew around `near` (host pixels): within
// `reach` pixels of it, the rows and columns more than half covered by overlay
// pixels are the cross's bars, and their mean centres are its centre. A
// layer's number starts 12 screen pixels right of its cross, out of reach.
bool pictureCross(const HostImage& picture, OfxPointD near, int reach, OfxPointD* centre) {
    const OfxRectI b = picture.bounds();
    const int x0 = std::max(b.x1, int(std::lround(near.x)) - reach), x1 = std::min(b.x2, int(std::lround(near.x)) + reach);
    const int y0 = std::max(b.y1, int(std::lround(near.y)) - reach), y1 = std::min(b.y2, int(std::lround(near.y)) + reach);
    double sx = 0, sy = 0;
    int columns = 0, rows = 0;
    for (int x = x0; x < x1; ++x) {
        int n = 0;
        for (int y = y0; y < y1; ++y) n += overlayPixel(picture, x, y);
        if (n > reach) sx += x + 0.5, ++columns;
    }
    for (int y = y0; y < y1; ++y) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += overlayPixel(picture, x, y);
        if (n > reach) sy += y + 0.5, ++rows;
    }
    if (columns == 0 || rows == 0) return false;
    *centre = {sx / columns, sy / rows};
    return true;
}

TEST(OverlayOnRender, CrossSitsOnTheLayersAnchorPixel) {
    quil::test::ScratchDir dir;
    const std::string red = dotStill(dir, "red.png", 0, 30, 4);
    const std::string green = dotStill(dir, "green.png", 1, 6, 13);
    struct Case {
        const char* why;
        double parallax1, parallax2;  // reference proximities: 2 and 3
        bool flip2;
        bool tracked;
    };
    const Case cases[] = {
        {"at the reference proximities", 2, 3, false, false},
        {"nearer and farther than the reference", 3, 1.5, false, false},
        {"flipped", 2.5, 3, true, false},
        {"with a tracked camera and parallax", 3, 1.5, true, true},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.why << " at pixel scale " << scale);
            HostOptions o = quil::test::pictureOptions(kW, kH);
            auto host = quil::test::startedHost(o);
            host->setValue("layer1File", red);
            host->setValue("layer1X", 0.45);
            host->setValue("layer1Y", 0.55);
            host->setValue("layer1Size", 0.4);
            host->setValue("layer1Blur", 0.0);
            host->setValue("layer1Parallax", c.parallax1);
            host->setValue("layer2Enabled", 1);
            host->setValue("layer2File", green);
            host->setValue("layer2X", 0.55);
            host->setValue("layer2Y", 0.4);
            host->setValue("layer2Size", 0.5);
            host->setValue("layer2Blur", 0.0);
            host->setValue("layer2Rotation", 20.0);
            host->setValue("layer2Parallax", c.parallax2);
            host->setValue("layer2FlipH", c.flip2 ? 1 : 0);
            if (c.tracked) {
                quil::Track track;
                const double r = 0.1;
                track.frames = {quil::Motion{1.15 * std::cos(r), 1.15 * std::sin(r), 0.03, -0.02, 1}};
                host->setValue("trackData", track.encode());
                host->setValue("motionMode", 0);
            }
            quil::runner::RenderRequest request;
            ASSERT_EQ(host->render(request), kOfxStatOK)
                << (host->persistentMessage() ? host->persistentMessage()->text : "");

            host->viewer().pixelScaleX = host->viewer().pixelScaleY = scale;
            OfxPointD blob[2];
            for (int n = 1; n <= 2; ++n)
                ASSERT_TRUE(blobCentre(*host, n - 1, &blob[n - 1])) << "layer " << n << " is not in the frame";

            ASSERT_EQ(host->createOverlay(2), kOfxStatOK);
            DrawContext context;
            ASSERT_EQ(host->drawOverlay(&context), kOfxStatOK);
            ASSERT_EQ(host->destroyOverlay(), kOfxStatOK);
            OfxPointD drawn[2][2];  // [version - 1][layer - 1]
            for (int n = 1; n <= 2; ++n) drawn[1][n - 1] = crossOf(context, n, scale);

            // Version 1 over the rendered frame itself. Its crosses are found in
            // the picture, where the edit layer's slider or stems could run
            // through the other layer's cross: the edit layer becomes the
            // disabled third, so only crosses and their numbers are drawn.
            host->setValue("editLayer", 2);
            ASSERT_EQ(host->createOverlay(1), kOfxStatOK);
            HostImage picture = host->outputImage();
            try {
                ASSERT_EQ(quil::runner::drawOverlayGL(*host, picture), kOfxStatOK);
            } catch (const std::runtime_error& e) {
                GTEST_SKIP() << e.what();
            }
            for (int n = 1; n <= 2; ++n)
                ASSERT_TRUE(pictureCross(picture, blob[n - 1], int(6 * scale), &drawn[0][n - 1]))
                    << "no version-1 cross near layer " << n;

            for (int version = 1; version <= 2; ++version)
                for (int n = 1; n <= 2; ++n) {
                    const OfxPointD cross = drawn[version - 1][n - 1], at = blob[n - 1];
                    EXPECT_LE(std::hypot(cross.x - at.x, cross.y - at.y), 1.0)
                        << "version " << version << ", layer " << n << ": cross (" << cross.x << ", " << cross.y
                        << "), pixels (" << at.x << ", " << at.y << ")";
                }
        }
    }
}

}  // namespace

// The cross sits on the rendered layer: a frame is rendered with the standalone
// host, the overlay is drawn for the same time, and each layer's cross must lie
// on the pixels of its image's visible anchor within one pixel, also when the
// layer is away from its reference proximity (so rescaled about its anchor),
// flipped, and moved by a tracked camera motion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/support/bundle.h"
#include "image/png_write.h"
#include "image/rgba.h"
#include "kit/scratch_dir.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::DrawContext;
using quil::runner::DrawItem;
using quil::runner::DrawKind;
using quil::runner::Host;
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
            HostOptions o;
            o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
            o.projectWidth = kW;
            o.projectHeight = kH;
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
            ASSERT_EQ(host->createOverlay(2), kOfxStatOK);
            DrawContext context;
            ASSERT_EQ(host->drawOverlay(&context), kOfxStatOK);
            for (int n = 1; n <= 2; ++n) {
                OfxPointD blob{};
                ASSERT_TRUE(blobCentre(*host, n - 1, &blob)) << "layer " << n << " is not in the frame";
                const OfxPointD cross = crossOf(context, n, scale);
                EXPECT_LE(std::hypot(cross.x - blob.x, cross.y - blob.y), 1.0)
                    << "layer " << n << ": cross (" << cross.x << ", " << cross.y << "), pixels (" << blob.x << ", "
                    << blob.y << ")";
            }
        }
    }
}

}  // namespace

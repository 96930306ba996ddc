// The version-1 overlay as a viewer shows it: drawn with legacy OpenGL into an
// offscreen context over a black picture and read back. Its labels are
// seven-segment digits (the layer numbers, the opacity with a slash for the
// percent sign), and none of the version-2 texts appear.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "ofx/ofx.h"
#include "runner/gl/overlay_gl.h"
#include "runner/host/draw_context.h"
#include "runner/host/draw_raster.h"

namespace {

using quil::runner::DrawContext;
using quil::runner::DrawItem;
using quil::runner::DrawKind;
using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;

// Canonical units = picture pixels (pixel aspect 1, render scale 1).
constexpr int kW = 320, kH = 200;

HostImage blackPicture() {
    HostImage picture(OfxRectI{0, 0, kW, kH});
    picture.fill(0, 0, 0, 1);
    return picture;
}

// Draws the version-1 overlay over `picture`; the reason when this machine
// cannot make an OpenGL context.
std::optional<std::string> drawVersionOne(Host& host, HostImage& picture) {
    try {
        EXPECT_EQ(quil::runner::drawOverlayGL(host, picture), kOfxStatOK);
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A main-pass line covers the pixel: both overlay colours are light (green at
// least 0.89); the shadow pass and the black picture are dark.
bool lit(const HostImage& picture, int x, int y) {
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return false;
    return picture.pixel(x, y)[1] > 0.5f;
}

// Whether a line passes through canonical point (px, py): a pixel whose centre
// lies within one pixel on both axes is lit. Lines 1.5 pixels wide always
// light one; lines 2 or more pixels away never do.
bool litNear(const HostImage& picture, double px, double py) {
    for (int y = int(std::floor(py - 1.5)); y <= int(std::floor(py + 0.5)); ++y)
        for (int x = int(std::floor(px - 1.5)); x <= int(std::floor(px + 0.5)); ++x)
            if (std::abs(x + 0.5 - px) < 1 && std::abs(y + 0.5 - py) < 1 && lit(picture, x, y)) return true;
    return false;
}

// Reads `count` seven-segment digits whose first glyph's lower-left corner is
// at (x, y): glyphs 5 by 8 screen pixels, 8 apart. A segment pattern that is no
// digit reads as '?', an empty glyph as ' '.
std::string readDigits(const HostImage& picture, double x, double y, int count, double scale) {
    const double w = 5 * scale, h = 8 * scale;
    // Midpoints of top, upper right, lower right, bottom, lower left, upper left, middle.
    const double mid[7][2] = {{w / 2, h}, {w, 0.75 * h}, {w, 0.25 * h}, {w / 2, 0},
                              {0, 0.25 * h}, {0, 0.75 * h}, {w / 2, h / 2}};
    const unsigned shapes[10] = {0b0111111, 0b0000110, 0b1011011, 0b1001111, 0b1100110,
                                 0b1101101, 0b1111101, 0b0000111, 0b1111111, 0b1101111};
    std::string digits;
    for (int k = 0; k < count; ++k) {
        const double gx = x + 8 * scale * k;
        unsigned seen = 0;
        for (int s = 0; s < 7; ++s)
            if (litNear(picture, gx + mid[s][0], y + mid[s][1])) seen |= 1u << s;
        char c = seen == 0 ? ' ' : '?';
        for (int d = 0; d < 10; ++d)
            if (shapes[d] == seen) c = char('0' + d);
        digits += c;
    }
    return digits;
}

// Layer 1 (the edit layer) and layer 2 are glass layers, whose crosses sit on
// their centres: layer 1 at canonical (112, 90), layer 2 at (224, 120).
std::unique_ptr<Host> labelledHost(double scale, double opacity) {
    HostOptions o = quil::test::pictureOptions(kW, kH);
    auto host = quil::test::startedHost(o);
    host->setValue("layer1Material", 1);
    host->setValue("layer1X", 0.35);
    host->setValue("layer1Y", 0.55);
    host->setValue("layer1Opacity", opacity);
    host->setValue("layer2Enabled", 1);
    host->setValue("layer2Material", 1);
    host->setValue("layer2X", 0.7);
    host->setValue("layer2Y", 0.4);
    host->setValue("showROI", 1);
    host->setValue("left", 0.1);
    host->setValue("top", 0.2);
    host->setValue("right", 0.9);
    host->setValue("bottom", 0.9);
    host->viewer().pixelScaleX = host->viewer().pixelScaleY = scale;
    return host;
}

TEST(OverlayVersionOne, LabelsAreDigits) {
    struct Case {
        double opacity;
        const char* percent;  // the digits after the slider
    };
    const Case cases[] = {{0.38, "38"}, {1.0, "100"}, {0.0, "0"}, {0.125, "13"}};
    const OfxPointD cross1{112, 90}, cross2{224, 120};
    for (const double s : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << " at pixel scale " << s);
            auto host = labelledHost(s, c.opacity);
            ASSERT_EQ(host->createOverlay(1), kOfxStatOK);
            HostImage picture = blackPicture();
            if (const auto why = drawVersionOne(*host, picture)) GTEST_SKIP() << *why;

            // The layer numbers, 12 pixels right of and 4 above each cross; the
            // glyph after each stays dark.
            EXPECT_EQ(readDigits(picture, cross1.x + 12 * s, cross1.y + 4 * s, 2, s), "1 ");
            EXPECT_EQ(readDigits(picture, cross2.x + 12 * s, cross2.y + 4 * s, 2, s), "2 ");
            // The opacity, 56 pixels right of the cross and 4 below the slider
            // line, then a slash rising from the end of the digits.
            const double ys = cross1.y - 24 * s;
            const int n = int(std::string(c.percent).size());
            EXPECT_EQ(readDigits(picture, cross1.x + 56 * s, ys - 4 * s, n, s), c.percent);
            const double xe = cross1.x + 56 * s + 8 * s * n;
            for (const double t : {0.25, 0.5, 0.75})
                EXPECT_TRUE(litNear(picture, xe + 5 * s * t, ys - 4 * s + 8 * s * t)) << "slash at " << t;
            EXPECT_FALSE(litNear(picture, xe + 5 * s, ys - 4 * s)) << "a slash, not a glyph";
        }
    }
}

// Where the version-2 overlay writes "Tracking area", "Scale" and "Rotation",
// the version-1 picture stays black: those labels exist only as texts.
TEST(OverlayVersionOne, DrawsNoTexts) {
    for (const double s : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "pixel scale " << s);
        auto host = labelledHost(s, 0.5);
        ASSERT_EQ(host->createOverlay(2), kOfxStatOK);
        DrawContext record;
        ASSERT_EQ(host->drawOverlay(&record), kOfxStatOK);
        ASSERT_EQ(host->destroyOverlay(), kOfxStatOK);

        // The version-2 texts alone, and every line version 2 draws (the same
        // lines version 1 draws), so pixels shared with a line are left out.
        std::vector<DrawItem> texts, lines;
        for (const DrawItem& item : record.items()) {
            if (item.kind != DrawKind::Text) {
                lines.push_back(item);
                lines.back().lineWidth += 2;  // room for OpenGL's own line edges
            } else if (item.text == "Tracking area" || item.text == "Scale" || item.text == "Rotation") {
                texts.push_back(item);
            }
        }
        ASSERT_EQ(texts.size(), 3u);
        const quil::runner::RasterMapping mapping{1, 1, 0, 0, s, s};
        HostImage textPixels(OfxRectI{0, 0, kW, kH}), linePixels(OfxRectI{0, 0, kW, kH});
        quil::runner::rasterise(texts, textPixels, mapping);
        quil::runner::rasterise(lines, linePixels, mapping);

        ASSERT_EQ(host->createOverlay(1), kOfxStatOK);
        HostImage picture = blackPicture();
        if (const auto why = drawVersionOne(*host, picture)) GTEST_SKIP() << *why;

        int checked = 0, drawn = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (textPixels.pixel(x, y)[3] < 0.5f || linePixels.pixel(x, y)[3] > 0) continue;
                ++checked;
                const float* p = picture.pixel(x, y);
                if (p[0] + p[1] + p[2] > 0) ++drawn;
            }
        EXPECT_GT(checked, 100) << "too few text pixels clear of the lines to tell";
        EXPECT_EQ(drawn, 0) << "version 1 drew where the texts would be";
        // Its lines are there, though: the picture is no blank.
        EXPECT_TRUE(litNear(picture, 112, 90));
    }
}

}  // namespace

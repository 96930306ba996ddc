// The luminance images the analysis makes of host frames, seen through the
// track they produce: orientation (hosts store the bottom row first), the
// reduction to 640 pixels wide, alpha, non-finite pixels, and the accuracy of a
// full-HD analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::test::PanShot;
using quil::test::parseTrack;
using quil::test::startedHost;

const std::string kTooSmall = "Tracking requires frames of at least 64 x 64 pixels.";

std::unique_ptr<Host> analysed(PanShot& shot, double first, double last, HostOptions options = {}) {
    shot.install(options);
    auto host = startedHost(std::move(options));
    host->setValue("start", first);
    host->setValue("end", last);
    EXPECT_EQ(host->press("analyze"), kOfxStatOK);
    return host;
}

bool stored(const Host& host) { return host.text("status").rfind("Analyzed ", 0) == 0; }

// Largest distance, in source pixels, between where the track and the true pan
// put the four frame corners, over all samples.
double cornerError(const std::vector<quil::test::TrackSample>& track, int w, int h, double dx, double dy) {
    double worst = 0;
    const double hw = 0.5, hh = 0.5 * h / w;  // normalised frame space
    for (std::size_t k = 0; k < track.size(); ++k) {
        const auto& m = track[k];
        for (double x : {-hw, hw})
            for (double y : {-hh, hh}) {
                const double ex = m.a * x - m.b * y + m.tx - (x + dx * double(k) / w);
                const double ey = m.b * x + m.a * y + m.ty - (y + dy * double(k) / w);
                worst = std::max(worst, std::hypot(ex, ey) * w);
            }
    }
    return worst;
}

// A picture moving right and down gives positive translations (y down), in
// units of the frame width, whatever the size and whether it was reduced.
TEST(AnalysisImage, PanDirectionAndSizeSurviveTheReduction) {
    struct Case {
        int w, h, dx, dy;
    };
    for (const Case& c : {Case{320, 240, 2, 1}, Case{1920, 1080, 6, -3}, Case{700, 400, -2, 3}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        PanShot shot(c.w, c.h, c.dx, c.dy, 0, 4);
        auto host = analysed(shot, 0, 4);
        ASSERT_TRUE(stored(*host)) << host->text("status");
        const auto track = parseTrack(host->text("trackData"));
        ASSERT_EQ(track.size(), 5u);
        // Within 0.05 source pixels per frame at the corners.
        EXPECT_LT(cornerError(track, c.w, c.h, c.dx, c.dy), 0.2);
    }
}

// Frames wider than 640 are reduced before the tracker's 64-pixel minimum
// applies; sides round to the nearest pixel.
TEST(AnalysisImage, ReductionDecidesTheMinimumSize) {
    struct Case {
        const char* why;
        int w, h;
        bool tooSmall;
    };
    const Case cases[] = {
        {"50 x 50 is too small", 50, 50, true},
        {"63 wide is too small", 63, 200, true},
        {"64 x 64 at native size", 64, 64, false},
        {"1920 x 190 becomes 640 x 63", 1920, 190, true},
        {"1920 x 192 becomes 640 x 64", 1920, 192, false},
        {"1930 x 192 becomes 640 x 63.7, rounded to 64", 1930, 192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PanShot shot(c.w, c.h, 1, 0, 0, 2);
        auto host = analysed(shot, 0, 2);
        const std::string refused = "Not applied: Analysis stopped: " + kTooSmall + " Previous tracking preserved.";
        EXPECT_EQ(host->text("status") == refused, c.tooSmall) << host->text("status");
        EXPECT_EQ(host->text("trackData").empty(), c.tooSmall || !stored(*host));
    }
}

// Unpremultiplied pixels count with their alpha: fully transparent frames have
// nothing to track. Premultiplied ones are taken as they are.
TEST(AnalysisImage, UnpremultipliedPixelsAreWeightedByAlpha) {
    for (const char* mode : {kOfxImageUnPreMultiplied, kOfxImagePreMultiplied}) {
        SCOPED_TRACE(mode);
        PanShot shot(160, 120, 2, 1, 0, 3);
        shot.setAlpha(0);
        HostOptions options;
        options.source.premultiplication = mode;
        auto host = analysed(shot, 0, 3, options);
        if (std::string(mode) == kOfxImageUnPreMultiplied) {
            EXPECT_EQ(host->text("status"),
                      "Not applied: Tracking lost at frame 1. Choose a static background area and check the frame "
                      "range. Previous tracking preserved.");
        } else {
            EXPECT_TRUE(stored(*host)) << host->text("status");
        }
    }
}

// NaN and infinite pixels count as black and cannot poison the analysis.
TEST(AnalysisImage, NonFinitePixelsCountAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    PanShot shot(160, 120, 2, 1, 0, 5);
    int i = 0;
    for (int y = 20; y < 100; y += 17)
        for (int x = 15; x < 140; x += 23, ++i)
            shot.poke(x, y, i % 3 == 0 ? std::nanf("") : i % 3 == 1 ? inf : -inf);
    auto host = analysed(shot, 0, 5);
    ASSERT_TRUE(stored(*host)) << host->text("status");
    const auto track = parseTrack(host->text("trackData"));
    ASSERT_EQ(track.size(), 6u);
    EXPECT_LT(cornerError(track, 160, 120, 2, 1), 0.2);
}

// 100 frames of a full-HD pan whose steps are not whole analysis pixels. The
// figure is printed: in source pixels it is about three times the error the
// tracker makes on its 640-pixel images.
TEST(AnalysisImage, FullHdPanStaysOnTheTruth) {
    PanShot shot(1920, 1080, 2, -1, 0, 99);
    auto host = analysed(shot, 0, 99);
    ASSERT_TRUE(stored(*host)) << host->text("status");
    const auto track = parseTrack(host->text("trackData"));
    ASSERT_EQ(track.size(), 100u);
    const double error = cornerError(track, 1920, 1080, 2, -1);
    std::printf("full-HD pan, 100 frames: largest corner error %.3f source pixels\n", error);
    EXPECT_LT(error, 4.5);  // 1.5 analysis pixels
}

}  // namespace

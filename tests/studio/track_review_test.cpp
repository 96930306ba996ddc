// What the tracking review shows, computed without a window: the applied
// motion, the plot's rows, scales and geometry, the info line and playback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "studio/track_review.h"

namespace {

using quil::Motion;
using quil::PlotGeometry;
using quil::ReviewSettings;
using quil::Track;

Motion motion(double angle, double zoom, double tx, double ty, double confidence) {
    return {zoom * std::cos(angle), zoom * std::sin(angle), tx, ty, confidence};
}

// A shaky pan: translation, rotation and zoom that jitter from sample to sample.
Track shakyTrack(int n) {
    Track t;
    t.start = 100;
    for (int i = 0; i < n; ++i)
        t.frames.push_back(motion(0.01 * i + 0.004 * ((i * 7) % 5 - 2), 1 + 0.002 * i + 0.003 * ((i * 3) % 4 - 1.5),
                                  0.01 * i + 0.006 * ((i * 5) % 3 - 1), -0.004 * i, i == 0 ? 1 : 0.7 + 0.01 * (i % 9)));
    return t;
}

TEST(TrackReview, RowScalesComeFromTheLargestRawValuesAndNeverFallBelowTheFloor) {
    struct Case {
        const char* what;
        std::vector<Motion> frames;
        std::array<double, 4> scales;
    };
    const Case cases[] = {
        {"identity motion: only the inlier row has a scale", {Motion{}, Motion{}, Motion{}}, {1e-6, 1e-6, 1e-6, 1}},
        {"largest |tx| or |ty|, |angle|, |zoom - 1|, ratio",
         {Motion{}, motion(-0.3, 0.9, 0.05, -0.2, 0.4), motion(0.1, 1.05, -0.1, 0.1, 0.8)},
         {0.2, 0.3, 0.1, 1}},
        {"the floor also holds for the inlier row", {motion(0, 1, 0, 0, 0)}, {1e-6, 1e-6, 1e-6, 1e-6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        t.frames = c.frames;
        const auto s = quil::rowScales(t);
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(s[std::size_t(r)], c.scales[std::size_t(r)], 1e-12) << "row " << r;
    }
}

TEST(TrackReview, AppliedMotionFollowsSmoothingAndTrackingTypeWhileRawValuesStay) {
    const Track track = shakyTrack(40);
    const int k = 20;
    const auto info = [&](const ReviewSettings& s) { return quil::reviewInfo(track, quil::appliedMotion(track, s), k); };
    // Unsmoothed, full tracking: the applied motion is the sample itself.
    const std::vector<Motion> plain = quil::appliedMotion(track, {});
    ASSERT_EQ(plain.size(), track.frames.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_NEAR(plain[i].a, track.frames[i].a, 1e-12);
        EXPECT_NEAR(plain[i].b, track.frames[i].b, 1e-12);
        EXPECT_EQ(plain[i].tx, track.frames[i].tx);
    }
    const std::string base = info({});
    const std::string smoothed = info({0.5, 0});
    const std::string positionOnly = info({0, 1});
    EXPECT_NE(smoothed, base);
    EXPECT_NE(positionOnly, base);
    EXPECT_NE(positionOnly.find("Rotation 0.00\u00b0 \u00b7 Zoom 1.000\u00d7"), std::string::npos) << positionOnly;
    // The inlier ratio is the raw sample's whatever the settings.
    const std::string inliers = base.substr(base.find("Inliers"));
    for (const std::string& s : {smoothed, positionOnly}) EXPECT_EQ(s.substr(s.find("Inliers")), inliers);

    // Custom with frozen X keeps Y but pins X to the reference frame.
    const std::vector<Motion> frozen = quil::appliedMotion(track, {0, 4, true, false, false, false});
    EXPECT_EQ(frozen[k].tx, 0);
    EXPECT_NEAR(frozen[k].ty, track.frames[k].ty, 1e-12);
}

TEST(TrackReview, InfoLineFormatAndWeakSampleSuffix) {
    struct Case {
        double confidence;
        const char* text;
    };
    const Case cases[] = {
        {0.549, "Frame 12 \u00b7 X 1.23% \u00b7 Y -4.56% \u00b7 Rotation 5.73\u00b0 \u00b7 Zoom 1.020\u00d7 \u00b7 "
                "Inliers 55% \u2014 Review this section"},
        {0.55, "Frame 12 \u00b7 X 1.23% \u00b7 Y -4.56% \u00b7 Rotation 5.73\u00b0 \u00b7 Zoom 1.020\u00d7 \u00b7 "
               "Inliers 55%"},
        {1, "Frame 12 \u00b7 X 1.23% \u00b7 Y -4.56% \u00b7 Rotation 5.73\u00b0 \u00b7 Zoom 1.020\u00d7 \u00b7 "
            "Inliers 100%"},
    };
    for (const Case& c : cases) {
        Track t;
        t.start = 10;
        t.frames = {Motion{}, Motion{}, motion(0.1, 1.02, 0.0123, -0.0456, c.confidence)};
        EXPECT_EQ(quil::reviewInfo(t, quil::appliedMotion(t, {}), 2), c.text);
    }
}

TEST(TrackReview, SliderValueBecomesAWholeSampleInsideTheTrack) {
    struct Case {
        double value;
        int samples, sample;
    };
    const Case cases[] = {{0, 48, 0},   {2.9, 48, 2}, {47, 48, 47}, {60, 48, 47},
                          {-3, 48, 0},  {0, 1, 0},    {0.99, 2, 0}, {1, 2, 1},
                          {std::numeric_limits<double>::quiet_NaN(), 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(quil::reviewSample(c.value, c.samples), c.sample) << c.value << " of " << c.samples;
}

TEST(TrackReview, PlotGeometryForOneTwoAndManySamples) {
    const double W = 860, H = 375;
    // One sample: N is 1, so x stays finite and the band spans the plot.
    const PlotGeometry one{W, H, 1};
    EXPECT_EQ(one.steps(), 1);
    EXPECT_EQ(one.x(0), 0);
    EXPECT_EQ(one.bandWidth(), W);
    // Two samples: the second at the right edge.
    const PlotGeometry two{W, H, 2};
    EXPECT_EQ(two.x(1), W);
    EXPECT_EQ(two.x(0.5), W / 2);
    // Many samples: bands stay at least 2 points wide.
    const PlotGeometry many{W, H, 1000};
    EXPECT_EQ(many.bandWidth(), 2);
    EXPECT_NEAR((PlotGeometry{W, H, 101}.bandWidth()), 8.6, 1e-12);

    // Rows from the top; +-s spans the band 10 points above the row's bottom,
    // H/4 - 38 high, 0 in its middle.
    const double band = H / 4 - 38;
    EXPECT_EQ(two.rowBottom(0), H * 3 / 4);
    EXPECT_EQ(two.rowBottom(3), 0);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const double bottom = H - (r + 1) * H / 4;
        EXPECT_NEAR(two.y(r, -0.3, 0.3), bottom + 10, 1e-9);
        EXPECT_NEAR(two.y(r, 0.3, 0.3), bottom + 10 + band, 1e-9);
        EXPECT_NEAR(two.y(r, 0, 0.3), bottom + 10 + band / 2, 1e-9);
        EXPECT_NEAR(two.labelY(r), bottom + H / 4 - 20, 1e-9);
    }
    // An identity row (scale at the floor) runs along the middle of its band.
    EXPECT_NEAR(two.y(1, 0, 1e-6), two.rowBottom(1) + 10 + band / 2, 1e-9);
}

TEST(TrackReview, PlaybackAdvancesOneSamplePerTwentyFourthOfASecondAndWraps) {
    // Deadlines: nothing before the first 1/24 s, one tick on it, twelve in half a second.
    EXPECT_EQ(quil::dueTicks(5, 0, 5.04), 0);
    EXPECT_EQ(quil::dueTicks(5, 0, 5 + 1.0 / 24), 1);
    EXPECT_EQ(quil::dueTicks(5, 0, 5.5), 12);
    EXPECT_EQ(quil::dueTicks(5, 12, 5.5), 0);
    EXPECT_EQ(quil::dueTicks(5, 12, 4), 0);  // a clock that went back delivers nothing
    EXPECT_NEAR(quil::nextTick(5, 12), 5 + 13.0 / 24, 1e-12);

    // A two-sample track alternates; a longer one wraps to the first sample.
    int k = 0;
    std::vector<int> shown;
    for (int tick = 0; tick < 4; ++tick) shown.push_back(k = quil::advanceSample(k, 1, 2));
    EXPECT_EQ(shown, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(quil::advanceSample(47, 1, 48), 0);
    EXPECT_EQ(quil::advanceSample(40, 12, 48), 4);
    EXPECT_EQ(quil::advanceSample(0, 5, 1), 0);
}

}  // namespace

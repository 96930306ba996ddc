/*
 * Checks quil::Track: at interpolates per-frame similarity motions, and smoothedAt averages them
 * with a Gaussian window whose reach depends on the amount. The tests cover empty and one-sample
 * tracks, times outside the track or NaN, rotation across 180 degrees, geometric zoom and how
 * confidence is carried. Tracks are built by filling frames and start; similarity builds a motion
 * from zoom and degrees, and zoomOf and degreesOf read them back.
 */
#include "motion/track.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quil::Motion;
using quil::Track;

constexpr double kPi = 3.14159265358979323846;

Motion similarity(double zoom, double degrees, double tx, double ty, double confidence = 1) {
    const double r = degrees * kPi / 180;
    return {zoom * std::cos(r), zoom * std::sin(r), tx, ty, confidence};
}

double zoomOf(const Motion& m) { return std::hypot(m.a, m.b); }
double degreesOf(const Motion& m) { return std::atan2(m.b, m.a) * 180 / kPi; }

void expectMotionNear(const Motion& got, const Motion& want, double tol) {
    EXPECT_NEAR(got.a, want.a, tol);
    EXPECT_NEAR(got.b, want.b, tol);
    EXPECT_NEAR(got.tx, want.tx, tol);
    EXPECT_NEAR(got.ty, want.ty, tol);
    // Confidence is compared exactly, because every expected confidence is taken unchanged from
    // one of the samples.
    EXPECT_EQ(got.confidence, want.confidence);
}

// A track of `n` samples with the translation 1 at sample `k` and 0 elsewhere.
Track impulse(int n, int k) {
    Track t;
    t.frames.assign(std::size_t(n), Motion{});
    t.frames[std::size_t(k)].tx = 1;
    return t;
}

TEST(TrackAt, EmptyTrackIsTheIdentityEverywhere) {
    const Track empty;
    for (const double time : {-5.0, 0.0, 3.7, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        // Tolerance 0: an empty track yields exactly the identity with confidence 1, even for huge
        // or NaN times.
        expectMotionNear(empty.at(time), {1, 0, 0, 0, 1}, 0);
        expectMotionNear(empty.smoothedAt(time, 1), {1, 0, 0, 0, 1}, 0);
    }
}

TEST(TrackAt, OneSampleHoldsAtEveryTimeAndAmount) {
    Track t;
    // Sample times are start + index; with one sample, every time and amount must return it
    // unchanged.
    t.start = 40;
    const Motion m = similarity(1.3, 25, 0.1, -0.2, 0.75);
    t.frames = {m};
    for (const double time : {0.0, 40.0, 40.5, 100.0}) {
        for (const double amount : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "time " << time << ", amount " << amount);
            expectMotionNear(t.smoothedAt(time, amount), m, 1e-15);
        }
        expectMotionNear(t.at(time), m, 1e-15);
    }
}

TEST(TrackAt, Interpolation) {
    Track shifts;
    shifts.start = 10;
    shifts.frames = {similarity(1, 0, 0, 0), similarity(1, 0, 0.1, 0, 0.9), similarity(1, 0, 0.2, 0.4, 0.5),
                     similarity(1, 0, 0.4, 0, 0.8)};
    Track turn;
    turn.frames = {similarity(1, 170, 0, 0), similarity(1, -170, 0, 0)};
    Track zoom;
    zoom.frames = {similarity(1, 0, 0, 0), similarity(4, 0, 0, 0)};
    struct Case {
        const char* why;
        const Track& track;
        double time;
        Motion want;
    };
    // Time 12.5 is index 2.5, halfway between (0.2, 0.4) and (0.4, 0), giving (0.3, 0.2) with
    // confidence min(0.5, 0.8). At time 11 the values are sample 1's, but confidence min(0.9, 0.5)
    // = 0.5 also takes sample 2. Time -3 clamps to the start, where min(1, 0.9) = 0.9. Angles 170
    // and -170 meet at 180, and zooms 1 and 4 at their geometric mean 2.
    const Case cases[] = {
        {"translation is linear", shifts, 12.5, similarity(1, 0, 0.3, 0.2, 0.5)},
        // At a whole frame the confidence is still the smaller of the two neighbours.
        {"whole frames are the samples", shifts, 11, similarity(1, 0, 0.1, 0, 0.5)},
        {"before the start holds the first sample", shifts, -3, similarity(1, 0, 0, 0, 0.9)},
        {"past the end holds the last sample", shifts, 20.25, similarity(1, 0, 0.4, 0, 0.8)},
        {"a NaN time holds the first sample", shifts, std::numeric_limits<double>::quiet_NaN(),
         similarity(1, 0, 0, 0, 0.9)},
        {"rotation takes the shorter way across 180 degrees", turn, 0.5, similarity(1, 180, 0, 0)},
        {"zoom is interpolated geometrically", zoom, 0.5, similarity(2, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectMotionNear(c.track.at(c.time), c.want, 1e-12);
    }
}

// From the cases: sigma is 15 x amount with the amount capped at 1, and the window reaches ceil(3
// sigma) samples past the floor and ceiling of the time. Amount 0.5 gives 23 samples, so at time
// 50 the window is [27, 73] and at 50.5 it is [27, 74].
TEST(TrackSmoothedAt, WindowReachesExactlyThreeSigma) {
    // An impulse inside the window moves the result; one sample further it cannot.
    struct Case {
        const char* why;
        double amount;
        double time;
        int inside, outside;  // impulse positions
    };
    const Case cases[] = {
        {"amount 0.5: sigma 7.5, +-23 samples, after", 0.5, 50, 73, 74},
        {"amount 0.5: before", 0.5, 50, 27, 26},
        {"amount 1: sigma 15, +-45 samples", 1.0, 50, 95, 96},
        {"amount 2 counts as 1", 2.0, 50, 95, 96},
        {"fractional time widens the window to its ceiling", 0.5, 50.5, 74, 75},
        {"fractional time widens the window to its floor", 0.5, 50.5, 27, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_GT(impulse(120, c.inside).smoothedAt(c.time, c.amount).tx, 0);
        // Exact zero: a sample outside the window contributes nothing at all, not merely a tiny
        // Gaussian tail.
        EXPECT_EQ(impulse(120, c.outside).smoothedAt(c.time, c.amount).tx, 0);
    }
}

TEST(TrackSmoothedAt, GaussianWeightsAndEnds) {
    // On a linear ramp a symmetric window returns the ramp itself; at the ends the
    // cut window leans inwards with the weights renormalised over what remains.
    Track ramp;
    ramp.start = 100;
    for (int k = 0; k < 200; ++k) ramp.frames.push_back(similarity(1, 0, 0.01 * k, -0.02 * k));
    // Recomputes the expected tx as the mean of 0.01 x k over indices lo..hi, weighted by a
    // Gaussian centred at u and normalised by the weights that remain. The last frame's window is
    // 154..199 because 199 - 45 = 154.
    const auto expectedAtEnd = [&](double u, double sigma, int lo, int hi) {
        double w = 0, sum = 0;
        for (int k = lo; k <= hi; ++k) {
            const double wk = std::exp(-0.5 * ((k - u) / sigma) * ((k - u) / sigma));
            w += wk;
            sum += wk * 0.01 * k;
        }
        return sum / w;
    };
    struct Case {
        const char* why;
        double time, amount, wantTx;
    };
    // Inside the track a symmetric window returns the ramp's own value: index 50 gives 0.5 and
    // index 50.5 gives 0.505. ty is -2 x tx because ty ramps at -0.02 per sample.
    const Case cases[] = {
        {"interior, whole frame", 150, 1, 0.5},
        {"interior, half frame", 150.5, 0.5, 0.505},
        {"first frame leans inwards", 100, 0.5, expectedAtEnd(0, 7.5, 0, 23)},
        {"before the start clamps to the first frame", 50, 0.5, expectedAtEnd(0, 7.5, 0, 23)},
        {"last frame leans inwards", 299, 1, expectedAtEnd(199, 15, 154, 199)},
        {"after the end clamps to the last frame", 1e6, 1, expectedAtEnd(199, 15, 154, 199)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Motion m = ramp.smoothedAt(c.time, c.amount);
        EXPECT_NEAR(m.tx, c.wantTx, 1e-12);
        EXPECT_NEAR(m.ty, -2 * c.wantTx, 1e-12);
    }
    // At the first frame only later, larger samples are in the window, so the result sits well
    // above the sample's own 0; at the last frame it sits well below 1.99.
    EXPECT_GT(ramp.smoothedAt(100, 0.5).tx, 0.05);
    EXPECT_LT(ramp.smoothedAt(299, 1).tx, 1.99 - 0.1);
}

TEST(TrackSmoothedAt, ConstantMotionStaysPut) {
    Track t;
    t.start = -7;
    const Motion m = similarity(1.25, -135, 0.3, -0.1, 1);
    // Sixty identical samples: any normalised weighted mean must return m, including at times past
    // the last sample at 52.
    t.frames.assign(60, m);
    for (const double time : {-7.0, 0.0, 13.3, 52.0, 80.0}) {
        for (const double amount : {0.1, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "time " << time << ", amount " << amount);
            expectMotionNear(t.smoothedAt(time, amount), m, 1e-12);
        }
    }
}

TEST(TrackSmoothedAt, RotationAndZoomAreAveragedContinuously) {
    // Angles jittering around 180 degrees and zooms alternating 1/2 and 2: the average
    // angle is 180 (not 0) and the average zoom 1 (geometric), not 1.25.
    Track t;
    // Averaging plain angles of 178 and -178 would give 0, and the arithmetic mean of zooms 0.5
    // and 2 would be 1.25. The window [5, 96] around 50.5 holds 46 odd and 46 even samples, so the
    // expected results are exactly 180 and 1.
    for (int k = 0; k < 101; ++k) {
        const bool odd = k % 2 == 1;
        t.frames.push_back(similarity(odd ? 2 : 0.5, odd ? -178 : 178, 0, 0));
    }
    const Motion m = t.smoothedAt(50.5, 1);
    EXPECT_NEAR(std::abs(degreesOf(m)), 180, 1e-9);
    EXPECT_NEAR(zoomOf(m), 1, 1e-12);

    // A steady spin through +-180 degrees is smoothed along the spin, not across it.
    Track spin;
    // At sample 50 the angle is 300 degrees, which degreesOf reports as -60; remainder(..., 360)
    // compares the two modulo a full turn.
    for (int k = 0; k < 100; ++k) spin.frames.push_back(similarity(1, 100 + 4.0 * k, 0, 0));
    EXPECT_NEAR(std::remainder(degreesOf(spin.smoothedAt(50, 1)) - 300, 360), 0, 1e-9);
}

TEST(TrackSmoothedAt, ConfidenceIsTheUnsmoothedOne) {
    Track t;
    // Only sample 12 has confidence 0.2. smoothedAt must report at()'s confidence, so 12.5,
    // between 12 and 13, gives min(0.2, 0.9) = 0.2.
    for (int k = 0; k < 30; ++k) t.frames.push_back(similarity(1, k, 0.01 * k, 0, k == 12 ? 0.2 : 0.9));
    for (const double time : {11.5, 12.0, 13.0, 20.0}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(t.smoothedAt(time, 0.7).confidence, t.at(time).confidence);
    }
    EXPECT_EQ(t.smoothedAt(12.5, 0.7).confidence, 0.2);
}

TEST(TrackSmoothedAt, NoAmountIsPlainInterpolation) {
    Track t;
    for (int k = 0; k < 10; ++k) t.frames.push_back(similarity(1 + 0.1 * k, 10.0 * k, 0.01 * k * k, 0));
    // Zero, negative, tiny and NaN amounts must all give exactly the interpolated motion, with
    // tolerance 0.
    for (const double amount : {0.0, -1.0, 1e-4, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(amount);
        expectMotionNear(t.smoothedAt(4.3, amount), t.at(4.3), 0);
    }
}

}  // namespace

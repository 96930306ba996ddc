// Camera tracks of synthetic shots with a known camera per frame, accumulated the way
// the analysis does it (normalise each step, compose onto the track), compared with
// the truth at the four frame corners.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/support/synthetic.h"
#include "motion/tracker.h"

namespace {

using quil::Gray;
using quil::Motion;
using quil::Point;
namespace syn = quil::synthetic;

// Analysis frames as the host hands them over after reducing 1920 x 1080 to 640 wide.
constexpr int W = 640, H = 360;
constexpr int kFrames = 100;

const syn::Scene& background() {
    static const syn::Scene s = syn::texturedScene(-600, -600, W + 600, H + 600, 6, 1234);
    return s;
}

const syn::Scene& objectTexture() {
    static const syn::Scene s = syn::texturedScene(-40, -40, 300, 240, 6, 77);
    return s;
}

struct Shot {
    const char* name;
    std::function<syn::Camera(int)> camera;
    double noise = 0;       // standard deviation, luminance units (texture spans about +-0.3)
    bool movingObject = false;
    // Analysis pixels at the frame corners. Reading the later frame bilinearly drifted
    // 0.22 to 0.46 on the clean shots below (but the hand-held one) and 1.33 on the
    // one with the moving object.
    double tolerance = 0.2;
};

Gray frameOf(const Shot& shot, int k) {
    Gray g = syn::render(background(), syn::sceneToFrame(shot.camera(k), W, H), W, H);
    if (shot.movingObject) {
        // A 260 x 190 textured board (about 21 % of the frame) crossing the frame from
        // the right, turning as it goes.
        const double angle = 0.006 * k;
        const Motion place{std::cos(angle), std::sin(angle), 560 - 5.0 * k, 120 + 0.8 * k, 1};
        syn::drawObject(g, objectTexture(), 260, 190, place);
    }
    if (shot.noise > 0) syn::addNoise(g, shot.noise, 1000 + unsigned(k));
    return g;
}

// Largest distance, in analysis pixels, between the tracked and the true position of a
// frame corner over the shot; also the smallest confidence seen.
struct Outcome {
    double worst = 0;
    double minConfidence = 1;
};

Outcome track(const Shot& shot) {
    const Motion firstInverse = syn::inverse(syn::sceneToFrame(shot.camera(0), W, H));
    quil::MotionTracker tracker(frameOf(shot, 0));
    Motion tracked{1, 0, 0, 0, 1};
    Outcome out;
    const Point corners[] = {{-0.5, -0.5 * H / W}, {0.5, -0.5 * H / W}, {-0.5, 0.5 * H / W}, {0.5, 0.5 * H / W}};
    for (int k = 1; k < kFrames; ++k) {
        const Motion step = tracker.next(frameOf(shot, k), {0, 0, 1, 1});
        out.minConfidence = std::min(out.minConfidence, step.confidence);
        tracked = quil::compose(quil::normalized(step, W, H), tracked);
        const Motion truth =
            quil::normalized(quil::compose(syn::sceneToFrame(shot.camera(k), W, H), firstInverse), W, H);
        for (const Point u : corners) {
            const Point got = tracked.apply(u), want = truth.apply(u);
            out.worst = std::max(out.worst, std::hypot(got.x - want.x, got.y - want.y) * W);
        }
    }
    return out;
}

// 0 -> 1 over the shot, easing in and out: camera speeds vary as in real footage, so the
// fractional pixel offsets between frames vary too.
double ease(int k) { return 0.5 - 0.5 * std::cos(3.14159265358979 * k / (kFrames - 1)); }

// A hand-held camera: drifting, bobbing, rolling a little and breathing in zoom.
syn::Camera handheld(int k, double drift) {
    return {320 + drift * k + 4 * std::sin(k / 5.0), 180 + 3 * std::cos(k / 6.0), 0.05 * std::sin(k / 15.0),
            1 + 0.1 * std::sin(k / 20.0)};
}

const Shot kShots[] = {
    {"pan", [](int k) { return syn::Camera{320 + 270 * ease(k), 180 + 60 * ease(k)}; }},
    {"rotation", [](int k) { return syn::Camera{320 + 30 * ease(k), 180 - 20 * ease(k), 0.4 * ease(k)}; }},
    {"zoomIn", [](int k) { return syn::Camera{320 + 0.8 * k, 180, 0, std::pow(1.004, k)}; }},
    {"zoomOut", [](int k) { return syn::Camera{320, 180 + 0.5 * k, 0, std::pow(0.996, k)}; }},
    {"handHeld", [](int k) { return handheld(k, 1.5); }},
    // The object crosses the frame against the camera (about 6 pixels a frame relative
    // to the background) while the noise hides fine detail.
    {"handHeldWithNoiseAndMovingObject", [](int k) { return handheld(k, 1.5); }, 0.02, true, 0.5},
};

class TrackerAccuracy : public testing::TestWithParam<Shot> {};

TEST_P(TrackerAccuracy, FrameCornersStayOnTheTruth) {
    const Shot& shot = GetParam();
    const Outcome o = track(shot);
    std::printf("%s: worst corner error %.3f px (%.2f px of a 1920-wide source), min confidence %.3f\n",
                shot.name, o.worst, 3 * o.worst, o.minConfidence);
    EXPECT_LT(o.worst, shot.tolerance);
    EXPECT_GT(o.minConfidence, 0.5) << "no frame lost";
}

INSTANTIATE_TEST_SUITE_P(Shots, TrackerAccuracy, testing::ValuesIn(kShots),
                         [](const testing::TestParamInfo<Shot>& info) { return std::string(info.param.name); });

TEST(TrackerWhipPan, ReportedLostNotTrackedWrongly) {
    // Slow pan, then four frames whipping 90 pixels a frame with matching motion blur,
    // then slow again.
    const auto x = [](int k) { return k <= 10 ? 2.0 * k : k <= 14 ? 20 + 90.0 * (k - 10) : 380 + 2.0 * (k - 14); };
    const Shot whip{"whip", [&](int k) { return syn::Camera{320 + x(k), 180}; }};
    quil::MotionTracker tracker(frameOf(whip, 0));
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        Gray frame = frameOf(whip, k);
        const bool whipping = k > 10 && k <= 14;
        if (whipping) syn::blurHorizontally(frame, 90);
        const Motion step = tracker.next(std::move(frame), {0, 0, 1, 1});
        if (whipping) {
            EXPECT_EQ(step.confidence, 0) << "reported as lost";
        } else if (k != 15) {  // 15 starts from a blurred frame: either outcome is fine
            EXPECT_GT(step.confidence, 0.9);
        }
        if (step.confidence > 0) {
            // Whatever is reported as tracked is right; content moves against the camera.
            EXPECT_NEAR(step.tx, -(x(k) - x(k - 1)), 0.1);
            EXPECT_NEAR(step.ty, 0, 0.1);
            EXPECT_NEAR(step.a, 1, 0.001);
            EXPECT_NEAR(step.b, 0, 0.001);
        }
    }
}

}  // namespace

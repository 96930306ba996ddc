/*
 * Checks MotionTracker, which holds the previous frame and returns from next the motion between
 * that frame and the new one, measured over the given region. A refused frame (unequal size, or
 * below 64 x 64) throws and leaves the previous frame in place; any frame that is accepted becomes
 * the previous one, even when its estimate is lost.
 */
#include "motion/tracker.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "motion/estimate.h"
#include "motion/support/synthetic.h"
#include "kit/thrown_message.h"

namespace {

using quil::Gray;
using quil::Motion;
using quil::MotionTracker;
namespace syn = quil::synthetic;

constexpr int W = 640, H = 360;
constexpr quil::ROI kFull{0, 0, 1, 1};

// The scene with its content moved right by dx pixels.
Gray panned(double dx) {
    static const syn::Scene scene = syn::texturedScene(-200, -200, W + 200, H + 200, 6, 8);
    // The render transform shifts content by dx pixels with no rotation or zoom, so the expected
    // tx is the difference in dx.
    return syn::render(scene, {1, 0, dx, 0, 1}, W, H);
}

std::string stepError(MotionTracker& tracker, Gray frame) {
    return quil::test::thrownMessage([&] { tracker.next(std::move(frame), kFull); });
}

TEST(MotionTracker, StepsFromThePreviousFrame) {
    MotionTracker tracker(panned(0));
    const Motion m1 = tracker.next(panned(2), kFull);
    const Motion m2 = tracker.next(panned(5), kFull);
    EXPECT_NEAR(m1.tx, 2, 0.01);
    EXPECT_NEAR(m2.tx, 3, 0.01) << "relative to the previous frame, not the first";
    // The step equals a direct estimate between the same two frames, confidence included.
    EXPECT_EQ(m2.confidence, quil::estimate(panned(2), panned(5), kFull).confidence);
}

TEST(MotionTracker, RefusedFramesLeaveThePreviousFrame) {
    // A width of 63 is one below the minimum, so the constructor throws as well.
    EXPECT_THROW(MotionTracker(syn::flat(63, 100, 0.5f)), std::runtime_error);

    MotionTracker tracker(panned(0));
    EXPECT_EQ(stepError(tracker, syn::flat(W / 2, H / 2, 0.5f)), "Tracking requires equal frame dimensions.");
    EXPECT_EQ(stepError(tracker, syn::flat(40, 40, 0.5f)), "Tracking requires frames of at least 64 x 64 pixels.");
    const Motion m = tracker.next(panned(4), kFull);
    EXPECT_NEAR(m.tx, 4, 0.01) << "still measured from the first frame";
}

TEST(MotionTracker, FailedEstimateStillAdvances) {
    MotionTracker tracker(panned(0));
    // A flat frame gives the estimator nothing to match, so confidence is 0.
    const Motion lost = tracker.next(syn::flat(W, H, 0.5f), kFull);
    EXPECT_EQ(lost.confidence, 0);
    // The flat frame is now the previous one: nothing to track from it.
    EXPECT_EQ(tracker.next(panned(0), kFull).confidence, 0);
    // And the textured one after it tracks normally again.
    EXPECT_NEAR(tracker.next(panned(1), kFull).tx, 1, 0.01);
}

}  // namespace

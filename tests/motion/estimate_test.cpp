/*
 * Tests quil::estimate, which measures the similarity motion (a, b, tx, ty and a confidence)
 * between two grey frames inside a region. Each frame is a render of one shared textured synthetic
 * scene through a scene-to-frame motion, so a known camera move gives a known truth to compare
 * against. The cases cover an exact identity, recovered shifts, rotations and zooms, the failure
 * result for inputs without enough agreeing evidence, and the count and ratio thresholds on
 * agreeing corners. They also cover robustness to movers just inside the inlier gate, the errors
 * thrown for bad frame sizes, and bit-identical repeats through estimate and estimatePyramids.
 */
#include "motion/estimate.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/corners.h"
#include "motion/support/synthetic.h"
#include "kit/thrown_message.h"

namespace {

using quil::Gray;
using quil::Motion;
using quil::Point;
using quil::ROI;
namespace syn = quil::synthetic;

// The region is given in fractions of the frame, so kFull covers all of it, and {0.5, 0, 0.5, 1}
// below has zero width.
constexpr int W = 640, H = 360;
constexpr ROI kFull{0, 0, 1, 1};

// The scene is built once and shared. It reaches 200 pixels past every frame edge, so shifted,
// rotated and zoomed views still land on texture.
const syn::Scene& scene() {
    static const syn::Scene s = syn::texturedScene(-200, -200, W + 200, H + 200, 6, 21);
    return s;
}

Gray view(const Motion& sceneToFrame) { return syn::render(scene(), sceneToFrame, W, H); }

// Zoom about the frame centre.
Motion zoomed(double zoom) { return {zoom, 0, (1 - zoom) * W / 2, (1 - zoom) * H / 2, 1}; }

// The failure result is compared field by field with ==, because estimate is expected to return
// exactly an identity with zero confidence.
bool isFailure(const Motion& m) { return m.a == 1 && m.b == 0 && m.tx == 0 && m.ty == 0 && m.confidence == 0; }

// Used for the frame-size errors, which estimate reports by throwing.
std::string errorOf(const Gray& a, const Gray& b) {
    return quil::test::thrownMessage([&] { quil::estimate(a, b, kFull); });
}

// Every corner tracks back onto itself, so the fit is expected to be exact, and doubles are
// compared with EXPECT_EQ.
TEST(Estimate, IdenticalTexturedFramesGiveExactlyTheIdentity) {
    const Gray frame = view({1, 0, 0, 0, 1});
    const Motion m = quil::estimate(frame, frame, kFull);
    EXPECT_EQ(m.a, 1);
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(m.tx, 0);
    EXPECT_EQ(m.ty, 0);
    EXPECT_EQ(m.confidence, 1);
}

// Each estimate is judged by where it puts the four frame corners, because errors in a and b grow
// with distance from the centre.
TEST(Estimate, KnownCameraMoves) {
    struct Case {
        const char* why;
        Motion truth;  // earlier frame -> later frame, analysis pixels
        double tol;    // pixels at the frame corners
    };
    // A frame corner lies about 367 pixels from the centre, so 0.02 radians moves it about 7.3
    // pixels.
    const double r = 0.02;  // radians
    const Case cases[] = {
        {"whole-pixel shift", {1, 0, 3, -2, 1}, 0.01},
        {"larger whole-pixel shift", {1, 0, -9, 6, 1}, 0.01},
        {"fractional shift", {1, 0, 1.4, 0.3, 1}, 0.05},
        {"rotation about the centre", quil::compose({std::cos(r), std::sin(r), W / 2.0, H / 2.0, 1},
                                                    {1, 0, -W / 2.0, -H / 2.0, 1}), 0.05},
        {"zoom in within the gate", zoomed(1.08), 0.05},
        {"zoom out within the gate", zoomed(0.93), 0.05},
    };
    const Gray from = view({1, 0, 0, 0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Because the earlier frame is the identity view, the content motion from it to
        // view(truth) is truth itself.
        const Motion m = quil::estimate(from, view(c.truth), kFull);
        EXPECT_GT(m.confidence, 0.9);
        for (const Point p : {Point{0, 0}, Point{W - 1.0, 0}, Point{0, H - 1.0}, Point{W - 1.0, H - 1.0}}) {
            const Point got = m.apply(p), want = c.truth.apply(p);
            EXPECT_LT(std::hypot(got.x - want.x, got.y - want.y), c.tol);
        }
    }
}

TEST(Estimate, FailureResults) {
    const Gray from = view({1, 0, 0, 0, 1});
    const Gray uniform = syn::flat(W, H, 0.5f);
    // Texture confined to a square patch in the middle of a flat frame, shifted by (2, 1).
    const auto patch = [&](int side, double dx, double dy) {
        // The view is shifted by (dx, dy), and every pixel outside a side x side square is set to
        // 0.5. The square is centred on the frame centre moved by the same shift, so the texture
        // and its square move together.
        Gray g = view({1, 0, dx, dy, 1});
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (std::abs(x - W / 2 - dx) * 2 >= side || std::abs(y - H / 2 - dy) * 2 >= side)
                    g.pixels[std::size_t(y) * W + std::size_t(x)] = 0.5f;
        return g;
    };
    struct Case {
        const char* why;
        Gray a, b;
        ROI roi;
    };
    // The frame is 640 x 360 = 230400 pixels, so 2.5 % is 5760. A 70 x 70 patch (4900) falls
    // short, and the 110 x 110 patch below (12100) passes.
    const Case cases[] = {
        {"uniform frames: no corners", uniform, uniform, kFull},
        {"zero-width region", from, from, {0.5, 0, 0.5, 1}},
        {"25 % zoom is outside the gate", from, view(zoomed(1.25)), kFull},
        {"80 % zoom out is outside the gate", from, view(zoomed(0.8)), kFull},
        {"whole-frame change: nothing tracks back", from, syn::render(syn::texturedScene(-200, -200, 840, 560, 6, 99),
                                                                     {1, 0, 0, 0, 1}, W, H), kFull},
        {"agreeing patch under 2.5 % of the frame (70 x 70)", patch(70, 0, 0), patch(70, 2, 1), kFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(isFailure(quil::estimate(c.a, c.b, c.roi)));
    }
    // A patch over the 2.5 % limit is accepted.
    const Motion wide = quil::estimate(patch(110, 0, 0), patch(110, 2, 1), kFull);
    // Every corner in the patch agrees, so the confidence is exactly 1.
    EXPECT_EQ(wide.confidence, 1);
    EXPECT_NEAR(wide.tx, 2, 0.01);
    EXPECT_NEAR(wide.ty, 1, 0.01);
}

// Isolated dots (radius 5), each of which yields exactly one corner, moved in groups.
struct Dots {
    // Dot i is drawn at at[i] plus shifts[i], so shifts needs at least as many entries as at.
    std::vector<Point> at;
    Gray frame(const std::vector<Point>& shifts) const {
        syn::Scene s;
        for (std::size_t i = 0; i < at.size(); ++i)
            s.bumps.push_back({at[i].x + shifts[i].x, at[i].y + shifts[i].y, 5, 0.5});
        return syn::render(s, {1, 0, 0, 0, 1}, W, H);
    }
};

Dots dots(int count) {
    Dots d;
    // Dots sit on a grid of 8 columns, 75 pixels apart, in rows 60 pixels apart, with small
    // offsets. For 40 dots the last one is at (48 + 525 + 0, 48 + 240 + 15) = (573, 303), inside
    // the 640 x 360 frame.
    for (int i = 0; i < count; ++i) d.at.push_back({48.0 + 75 * (i % 8) + 7 * (i % 3), 48.0 + 60 * (i / 8) + 5 * (i % 4)});
    return d;
}

TEST(Estimate, EvidenceThresholds) {
    const Point a{3, 1}, b{-2, 3};  // the two group motions (shifts)
    struct Case {
        const char* why;
        int count;
        // Shift of dot i: group a, group b or its own.
        std::vector<Point> shifts;
        double wantConfidence;  // 0: the failure result
    };
    // Even indices join group a while i / 2 < inA, and odd indices join group b while i / 2 < inB.
    // For groups(40, 20, 19), all 20 even dots move with a, odd dots 1 to 37 move with b, and dot
    // 39 moves alone.
    const auto groups = [&](int count, int inA, int inB) {
        std::vector<Point> s;
        for (int i = 0; i < count; ++i) {
            const int inAIndex = i / 2, inBIndex = i / 2;
            if (i % 2 == 0 && inAIndex < inA) s.push_back(a);
            else if (i % 2 == 1 && inBIndex < inB) s.push_back(b);
            else s.push_back({-4.0 + i % 3, -4.0 - (i % 5)});  // lone movers
        }
        return s;
    };
    const Case cases[] = {
        {"11 agreeing pairs are too few", 11, std::vector<Point>(11, a), 0},
        {"12 agreeing pairs suffice", 12, std::vector<Point>(12, a), 1},
        {"19 of 40 agree: under half", 40, groups(40, 19, 19), 0},
        {"20 of 40 agree: half is enough", 40, groups(40, 20, 19), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Dots d = dots(c.count);
        const Gray before = d.frame(std::vector<Point>(std::size_t(c.count), Point{0, 0}));
        // Each dot must give exactly one corner, so the counts in the cases are counts of tracked
        // corners.
        ASSERT_EQ(quil::corners(before, kFull).size(), std::size_t(c.count)) << "one corner per dot";
        const Motion m = quil::estimate(before, d.frame(c.shifts), kFull);
        if (c.wantConfidence == 0) {
            // With 19 of 40 in each group, neither group reaches half, so the result is the
            // failure result.
            EXPECT_TRUE(isFailure(m));
        } else {
            // In the passing cases group a carries the fit, and the confidence equals its share of
            // the corners: 20 / 40 gives 0.5.
            EXPECT_EQ(m.confidence, c.wantConfidence);
            EXPECT_NEAR(m.tx, a.x, 0.05);
            EXPECT_NEAR(m.ty, a.y, 0.05);
        }
    }
}

TEST(Estimate, MoversWithinAPixelDoNotPullTheFit) {
    // A quarter of the points move 0.85 pixel off the background's (3, 1): inside the
    // 1.25-pixel inlier gate, so they count as inliers, but a plain least-squares refit
    // would land a quarter of the way towards them (0.2 pixel off).
    const Point background{3, 1}, mover{3.8, 1.3};
    const Dots d = dots(40);
    std::vector<Point> shifts;
    // i % 4 == 3 picks 10 of the 40 dots. Their offset from the background is (0.8, 0.3), about
    // 0.85 pixel long.
    for (int i = 0; i < 40; ++i) shifts.push_back(i % 4 == 3 ? mover : background);
    const Motion m = quil::estimate(d.frame(std::vector<Point>(40, Point{0, 0})), d.frame(shifts), kFull);
    EXPECT_EQ(m.confidence, 1) << "the inlier ratio is still the consensus's";
    // The 0.02 tolerance is a tenth of the 0.2-pixel pull a plain refit would show.
    EXPECT_NEAR(m.tx, background.x, 0.02);
    EXPECT_NEAR(m.ty, background.y, 0.02);
    EXPECT_NEAR(m.a, 1, 1e-4);
    EXPECT_NEAR(m.b, 0, 1e-4);
}

TEST(Estimate, Errors) {
    const Gray frame = view({1, 0, 0, 0, 1});
    // The messages are compared word for word.
    EXPECT_EQ(errorOf(frame, syn::flat(W, H - 2, 0.5f)), "Tracking requires equal frame dimensions.");
    // 63 is one pixel below the 64 minimum on the width, while the height of 200 is enough.
    EXPECT_EQ(errorOf(syn::flat(63, 200, 0.5f), syn::flat(63, 200, 0.5f)),
              "Tracking requires frames of at least 64 x 64 pixels.");
    try {
        // Pyramids of 200 x 100 and 100 x 200 frames must be refused with the same message as
        // frames of unequal sizes. ADD_FAILURE fires only if no exception escapes.
        quil::estimatePyramids(quil::pyramid(syn::flat(200, 100, 0)), quil::pyramid(syn::flat(100, 200, 0)), kFull);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tracking requires equal frame dimensions.");
    }
}

TEST(Estimate, RepeatsAreBitIdentical) {
    // A hard case on purpose: noise and a region, so that consensus has work to do.
    Gray a = view({1, 0, 0, 0, 1});
    Gray b = view(quil::compose({1, 0, 2.3, -1.7, 1}, zoomed(1.01)));
    syn::addNoise(a, 0.03, 1);
    syn::addNoise(b, 0.03, 2);
    const ROI roi{0.1, 0.05, 0.85, 0.9};
    // The check on confidence makes sure the repeats compare a real fit and not the failure
    // result.
    const Motion first = quil::estimate(a, b, roi);
    ASSERT_GT(first.confidence, 0);
    const quil::Pyramid pa = quil::pyramid(a), pb = quil::pyramid(b);
    for (int i = 0; i < 3; ++i) {
        // Pass 0 repeats estimate on the frames, and passes 1 and 2 reuse the same prebuilt
        // pyramids. So estimate and estimatePyramids must agree, and a repeat on the same pyramids
        // must also agree.
        const Motion again = i == 0 ? quil::estimate(a, b, roi) : quil::estimatePyramids(pa, pb, roi);
        // Comparing bit patterns is stricter than ==: a difference in the last bit, or 0 against
        // -0, would fail.
        for (const auto& [x, y] : {std::pair{first.a, again.a}, std::pair{first.b, again.b}, std::pair{first.tx, again.tx},
                                   std::pair{first.ty, again.ty}, std::pair{first.confidence, again.confidence}})
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y));
    }
}

}  // namespace

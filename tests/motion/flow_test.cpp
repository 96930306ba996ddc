#include "motion/flow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "motion/corners.h"
#include "motion/support/synthetic.h"

namespace {

using quil::Gray;
using quil::Motion;
using quil::Point;
using quil::Pyramid;
namespace syn = quil::synthetic;

const syn::Scene& scene() {
    static const syn::Scene s = syn::texturedScene(-100, -100, 740, 460, 6, 11);
    return s;
}

// The scene seen with the camera moved so that content moves by (dx, dy) pixels.
Pyramid shiftedPyramid(double dx, double dy) {
    return quil::pyramid(syn::render(scene(), {1, 0, dx, dy, 1}, 640, 360));
}

TEST(Flow, IdenticalFramesGiveThePointBack) {
    const Pyramid a = shiftedPyramid(0, 0);
    const Pyramid b = shiftedPyramid(0, 0);
    ASSERT_EQ(a.levels.size(), 3u);
    // Every corner is tracked exactly unless its window would leave the coarsest
    // level (160 x 90, scale 1/4): 5 pixels there are 20 at full size.
    int tracked = 0;
    for (const Point p : quil::corners(a.levels[0], {0, 0, 1, 1})) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        const bool coarseInside = p.x >= 20 && p.x < 620 && p.y >= 20 && p.y < 340;
        Point q{-1, -1};
        ASSERT_EQ(quil::flow(a, b, p, q), coarseInside);
        if (!coarseInside) continue;
        ++tracked;
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
    }
    EXPECT_GT(tracked, 250);
    // Between pixels the template is read bilinearly but the window through the
    // spline, which do not quite agree: such a point comes back within a few
    // hundredths of a pixel (across a frame's corners: median 0.013, at most 0.033).
    Point q;
    ASSERT_TRUE(quil::flow(a, b, {123.37, 201.81}, q));
    EXPECT_NEAR(q.x, 123.37, 0.05);
    EXPECT_NEAR(q.y, 201.81, 0.05);
}

// A smooth texture known exactly at any position: a sum of sinusoids (wavelengths 11
// to 71 pixels) with its content moved by (dx, dy).
Gray sinusoids(int width, int height, double dx, double dy) {
    struct Wave {
        double periodX, periodY, phase, amplitude;
    };
    static constexpr Wave waves[] = {{23, 61, 0.3, 0.10}, {-47, 17, 1.1, 0.08}, {13, -29, 2.0, 0.05},
                                     {71, 37, 0.7, 0.12}, {-19, -11, 2.9, 0.04}};
    constexpr double tau = 6.283185307179586;
    std::vector<double> v(std::size_t(width) * std::size_t(height), 0.5);
    std::vector<double> sinX(static_cast<std::size_t>(width)), cosX(static_cast<std::size_t>(width));
    for (const Wave& w : waves) {
        // sin(X + Y) = sin X cos Y + cos X sin Y: one table per axis.
        for (int x = 0; x < width; ++x) {
            sinX[std::size_t(x)] = std::sin(tau * (x - dx) / w.periodX);
            cosX[std::size_t(x)] = std::cos(tau * (x - dx) / w.periodX);
        }
        for (int y = 0; y < height; ++y) {
            const double angle = tau * (y - dy) / w.periodY + w.phase;
            const double sinY = w.amplitude * std::sin(angle), cosY = w.amplitude * std::cos(angle);
            double* row = v.data() + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) row[x] += sinX[std::size_t(x)] * cosY + cosX[std::size_t(x)] * sinY;
        }
    }
    Gray g(width, height);
    std::transform(v.begin(), v.end(), g.pixels.begin(), [](double value) { return float(value); });
    return g;
}

TEST(Flow, SubPixelShiftsCarryNoInterpolationBias) {
    // Bilinear reading of the later frame errs by up to 0.06 pixel here (0.027 on
    // average over the corners at the worst shift), odd in the fraction; the spline
    // keeps every corner within 0.003 pixel at every fraction.
    constexpr int w = 320, h = 240;
    const Pyramid from = quil::pyramid(sinusoids(w, h, 0, 0));
    const std::vector<Point> points = quil::corners(from.levels[0], {0.1, 0.1, 0.9, 0.9});
    ASSERT_GE(points.size(), 200u);
    for (const Point direction : {Point{1, 0}, Point{0.6, 0.8}}) {
        for (int step = 0; step <= 25; ++step) {
            const double dx = 0.05 * step * direction.x, dy = 0.05 * step * direction.y;
            SCOPED_TRACE(testing::Message() << "shift " << dx << ", " << dy);
            const Pyramid to = quil::pyramid(sinusoids(w, h, dx, dy));
            double worst = 0;
            for (const Point p : points) {
                Point q;
                ASSERT_TRUE(quil::flow(from, to, p, q));
                worst = std::max(worst, std::hypot(q.x - p.x - dx, q.y - p.y - dy));
            }
            EXPECT_LE(worst, 0.003);
        }
    }
}

// Errors of tracking the corners of the unshifted frame into one shifted by (dx, dy),
// sorted; one entry of +inf per failure.
std::vector<double> shiftErrors(const Pyramid& from, const Pyramid& to, double dx, double dy) {
    std::vector<double> errors;
    for (const Point p : quil::corners(from.levels[0], {0.1, 0.1, 0.9, 0.9})) {
        Point q;
        errors.push_back(quil::flow(from, to, p, q) ? std::hypot(q.x - p.x - dx, q.y - p.y - dy)
                                                   : std::numeric_limits<double>::infinity());
    }
    std::sort(errors.begin(), errors.end());
    return errors;
}

TEST(Flow, RecoversShifts) {
    const Pyramid from = shiftedPyramid(0, 0);
    struct Case {
        const char* why;
        double dx, dy;
        double tol90, tolMax;  // pixels, for 90 % of the corners and for all of them
    };
    const Case cases[] = {
        {"one pixel", 1, 0, 0.005, 0.005},
        {"whole pixels both ways", -3, 2, 0.005, 0.005},
        {"beyond the window: needs the coarse levels", 8, 5, 0.005, 0.005},
        {"a fraction of a pixel", 0.37, -0.81, 0.005, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<double> errors = shiftErrors(from, shiftedPyramid(c.dx, c.dy), c.dx, c.dy);
        ASSERT_GE(errors.size(), 100u);
        EXPECT_LT(errors[errors.size() * 9 / 10], c.tol90);
        EXPECT_LT(errors.back(), c.tolMax);
    }
}

TEST(Flow, CoarseLevelsEarnTheirPlace) {
    // An (8, 5) shift is mostly beyond the reach of the 9 x 9 window at full
    // resolution; the coarse levels bring every corner within it.
    const Pyramid from = shiftedPyramid(0, 0), to = shiftedPyramid(8, 5);
    const std::vector<double> full = shiftErrors(from, to, 8, 5);
    Pyramid fromSingle = from, toSingle = to;
    fromSingle.levels.resize(1);
    toSingle.levels.resize(1);
    const std::vector<double> single = shiftErrors(fromSingle, toSingle, 8, 5);
    const auto accurate = [](const std::vector<double>& e) { return std::count_if(e.begin(), e.end(), [](double v) { return v < 0.05; }); };
    EXPECT_EQ(accurate(full), std::ptrdiff_t(full.size()));
    EXPECT_LT(accurate(single), std::ptrdiff_t(single.size() / 2));
}

TEST(Flow, FailuresLeaveTheOutputAlone) {
    const Pyramid textured = shiftedPyramid(0, 0);
    const Pyramid flat = quil::pyramid(syn::flat(640, 360, 0.5f));
    const Pyramid small = quil::pyramid(syn::render(scene(), {1, 0, 0, 0, 1}, 320, 180));
    struct Case {
        const char* why;
        const Pyramid& from;
        const Pyramid& to;
        Point p;
    };
    const Case cases[] = {
        {"4 pixels from the left edge", textured, textured, {4, 180}},
        {"4 pixels from the top edge", textured, textured, {320, 4}},
        {"within 5 pixels of the right edge", textured, textured, {635.5, 180}},
        {"near the edge of a coarse level only (x / 4 < 5)", textured, textured, {19, 180}},
        {"flat neighbourhood", flat, flat, {320, 180}},
        {"pyramids of different sizes", textured, small, {100, 100}},
        {"not a number", textured, textured, {std::nan(""), 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Point q{-7, -7};
        EXPECT_FALSE(quil::flow(c.from, c.to, c.p, q));
        EXPECT_EQ(q.x, -7);
        EXPECT_EQ(q.y, -7);
    }
    // No levels: nothing to track, the point stays.
    const Pyramid none;
    Point q;
    ASSERT_TRUE(quil::flow(none, none, {3, 4}, q));
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, 4);
}

}  // namespace

#include "motion/flow.h"

#include <cmath>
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
    for (const Point p : quil::corners(a[0], {0, 0, 1, 1})) {
        Point q{-1, -1};
        ASSERT_TRUE(quil::flow(a, b, p, q));
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
    }
    // Also off the lattice, at a fractional position.
    Point q;
    ASSERT_TRUE(quil::flow(a, b, {123.37, 201.81}, q));
    EXPECT_EQ(q.x, 123.37);
    EXPECT_EQ(q.y, 201.81);
}

TEST(Flow, RecoversShifts) {
    const Pyramid from = shiftedPyramid(0, 0);
    struct Case {
        const char* why;
        double dx, dy, tol;
    };
    const Case cases[] = {
        {"one pixel", 1, 0, 0.02},
        {"whole pixels both ways", -3, 2, 0.02},
        {"a fraction of a pixel", 0.37, -0.81, 0.02},
        {"beyond the window: needs the coarse levels", 13, -9, 0.05},
    };
    const std::vector<Point> points = quil::corners(from[0], {0.1, 0.1, 0.9, 0.9});
    ASSERT_GE(points.size(), 100u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Pyramid to = shiftedPyramid(c.dx, c.dy);
        int tracked = 0, accurate = 0;
        for (const Point p : points) {
            Point q;
            if (!quil::flow(from, to, p, q)) continue;
            ++tracked;
            if (std::hypot(q.x - p.x - c.dx, q.y - p.y - c.dy) < c.tol) ++accurate;
        }
        EXPECT_GE(tracked, int(points.size()) * 9 / 10);
        EXPECT_GE(accurate, tracked * 9 / 10);
    }
}

TEST(Flow, CoarseLevelsEarnTheirPlace) {
    // A 13-pixel shift is beyond the reach of the 9 x 9 window at full resolution.
    const Pyramid from = shiftedPyramid(0, 0), to = shiftedPyramid(13, -9);
    const Pyramid from1{from[0]}, to1{to[0]};
    int full = 0, single = 0, total = 0;
    for (const Point p : quil::corners(from[0], {0.1, 0.1, 0.9, 0.9})) {
        ++total;
        Point q;
        if (quil::flow(from, to, p, q) && std::hypot(q.x - p.x - 13, q.y - p.y + 9) < 0.05) ++full;
        if (quil::flow(from1, to1, p, q) && std::hypot(q.x - p.x - 13, q.y - p.y + 9) < 0.05) ++single;
    }
    EXPECT_GT(full, total * 9 / 10);
    EXPECT_LT(single, total / 10);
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
    // A match that would be pushed out of the later frame fails as well.
    const Pyramid far = shiftedPyramid(-40, 0);
    Point q{-7, -7};
    EXPECT_FALSE(quil::flow(textured, far, {30, 180}, q));
    EXPECT_EQ(q.x, -7);

    // No levels: nothing to track, the point stays.
    const Pyramid none;
    ASSERT_TRUE(quil::flow(none, none, {3, 4}, q));
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, 4);
}

}  // namespace

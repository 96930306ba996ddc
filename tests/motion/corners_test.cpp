/*
 * Tests for quil::corners, which picks trackable points from a grey image inside a region given as
 * fractions of the frame, using synthetic textured scenes. The expectations fix its rules: points
 * lie on a lattice of step 3 that starts at the region's pixel bounds and stays 12 pixels clear of
 * the image edges, and any two points are at least 9 pixels apart. A rich frame yields kMaxCorners
 * points, no cell of an 8 x 6 grid holds more than 10, and the strongest point comes first.
 */
#include "motion/corners.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "motion/support/synthetic.h"

namespace {

using quil::Gray;
using quil::Point;
using quil::ROI;
namespace syn = quil::synthetic;

// The texture reaches 20 pixels past every edge, so the whole frame, margins included, is
// textured.
Gray textured(int w, int h, unsigned seed = 1) {
    const syn::Scene scene = syn::texturedScene(-20, -20, w + 20, h + 20, 6, seed);
    return syn::render(scene, {1, 0, 0, 0, 1}, w, h);
}

TEST(Corners, NothingToSelect) {
    const Gray rich = textured(640, 360);
    struct Case {
        const char* why;
        const Gray& image;
        ROI roi;
    };
    const Gray uniform = syn::flat(640, 360, 0.4f);
    const Gray empty;
    const Gray narrow = textured(24, 200);
    // The narrow image is 24 pixels wide, so its 12-pixel margins on both sides leave no column to
    // select from.
    const Case cases[] = {
        {"uniform image: every score is 0", uniform, {0, 0, 1, 1}},
        {"zero-width region", rich, {0.5, 0, 0.5, 1}},
        {"zero-height region", rich, {0, 0.3, 1, 0.3}},
        {"inverted region", rich, {0.8, 0, 0.2, 1}},
        {"region inside the 12-pixel margin", rich, {0, 0, 12.0 / 640, 1}},
        {"image no wider than both margins", narrow, {0, 0, 1, 1}},
        {"empty image", empty, {0, 0, 1, 1}},
        {"NaN region", rich, {std::nan(""), 0, std::nan(""), 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(quil::corners(c.image, c.roi).empty());
    }
}

TEST(Corners, GridSpacingAndMarginLimits) {
    const int W = 640, H = 360;
    const Gray image = textured(W, H);
    const std::vector<Point> points = quil::corners(image, {0, 0, 1, 1});
    EXPECT_EQ(points.size(), std::size_t(quil::kMaxCorners)) << "a rich frame fills the selection";
    int cells[6][8] = {};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point p = points[i];
        // On the lattice of step 3 that starts 12 pixels inside, and never closer to an edge.
        EXPECT_GE(p.x, 12);
        EXPECT_GE(p.y, 12);
        EXPECT_LT(p.x, W - 12);
        EXPECT_LT(p.y, H - 12);
        EXPECT_EQ(int(p.x - 12) % 3, 0);
        EXPECT_EQ(int(p.y - 12) % 3, 0);
        // Sorts each point into an 8 x 6 grid of 80 x 60 pixel cells; min keeps the indices inside
        // the grid.
        ++cells[std::min(int(p.y) * 6 / H, 5)][std::min(int(p.x) * 8 / W, 7)];
        for (std::size_t j = 0; j < i; ++j)
            ASSERT_GE(std::hypot(p.x - points[j].x, p.y - points[j].y), 9) << i << " and " << j;
    }
    for (const auto& row : cells)
        for (const int n : row) EXPECT_LE(n, 10);
}

TEST(Corners, CellCapWhenTextureSitsInOneCell) {
    // Texture only well inside grid cell (2, 2) of a 640 x 360 frame (cells 80 x 60).
    const syn::Scene patch = syn::texturedScene(170, 130, 230, 170, 5, 3);
    const Gray image = syn::render(patch, {1, 0, 0, 0, 1}, 640, 360);
    const std::vector<Point> points = quil::corners(image, {0, 0, 1, 1});
    ASSERT_EQ(points.size(), 10u);
    for (const Point p : points) {
        EXPECT_EQ(int(p.x) / 80, 2);
        EXPECT_EQ(int(p.y) / 60, 2);
    }
}

TEST(Corners, RegionAndOrder) {
    const int W = 640, H = 360;
    // Faint texture everywhere and one strong bump: its ring is the best corner.
    syn::Scene scene = syn::texturedScene(-20, -20, W + 20, H + 20, 6, 5);
    // Scaling every texture bump to a tenth leaves the added full-strength bump as the clearly
    // strongest feature.
    for (syn::Bump& b : scene.bumps) b.amplitude *= 0.1;
    scene.bumps.push_back({400, 200, 6, 1.0});
    const Gray image = syn::render(scene, {1, 0, 0, 0, 1}, W, H);

    const std::vector<Point> all = quil::corners(image, {0, 0, 1, 1});
    ASSERT_FALSE(all.empty());
    EXPECT_LT(std::hypot(all[0].x - 400, all[0].y - 200), 6);

    // In pixels this region runs from 160 to 448 across and 108 to 288 down; the bump at (400,
    // 200) lies inside it, so it must still come first.
    const ROI roi{0.25, 0.3, 0.7, 0.8};
    const std::vector<Point> inside = quil::corners(image, roi);
    ASSERT_FALSE(inside.empty());
    for (const Point p : inside) {
        EXPECT_GE(p.x, int(0.25 * W));
        EXPECT_LT(p.x, int(0.7 * W));
        EXPECT_GE(p.y, int(0.3 * H));
        EXPECT_LT(p.y, int(0.8 * H));
    }
    // The lattice starts at the region's own pixel bounds (160, 108).
    for (const Point p : inside) {
        EXPECT_EQ(int(p.x - 160) % 3, 0);
        EXPECT_EQ(int(p.y - 108) % 3, 0);
    }
    EXPECT_LT(std::hypot(inside[0].x - 400, inside[0].y - 200), 6);
}

}  // namespace

/*
 * Checks quil::visibleAssetAnchor against small images that carry only alpha, each paired with the
 * normalised point it should return. The expected values place a counted pixel at its centre, (x +
 * 0.5) / width and (y + 0.5) / height. They count alpha from 0.05 up, skip non-finite alpha, and
 * fall back to (0.5, 0.5) when nothing counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "image/anchor.h"

namespace {

// An image whose alpha is alpha(x, y); colour stays zero.
quil::RGBA alphaImage(int w, int h, const std::function<float(int, int)>& alpha) {
    quil::RGBA img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.row(y)[x * 4 + 3] = alpha(x, y);
    return img;
}

TEST(VisibleAssetAnchor, Cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* why;
        quil::RGBA image;
        double x, y;
    };
    // Single opaque pixel: (10 + 0.5) / 100 = 0.105 and (20 + 0.5) / 50 = 0.41.
    const Case cases[] = {
        {"empty image is the centre", quil::RGBA(0, 7), 0.5, 0.5},
        {"fully transparent is the centre", quil::RGBA(20, 10), 0.5, 0.5},
        {"alpha just below the threshold everywhere is the centre",
         alphaImage(20, 10, [](int, int) { return 0.049f; }), 0.5, 0.5},
        {"single opaque pixel at column 10, row 20 of 100 x 50",
         alphaImage(100, 50, [](int x, int y) { return x == 10 && y == 20 ? 1.0f : 0.0f; }), 0.105, 0.41},
        {"alpha exactly at the threshold counts",
         alphaImage(10, 10, [](int x, int y) { return x == 3 && y == 7 ? 0.05f : 0.0f; }), 0.35, 0.75},
        {"square ring: the hollow centroid moves to the first nearest pixel of the ring",
         alphaImage(9, 9,
                    [](int x, int y) {
                        // The ring is the outline of the square from 1 to 7. Its mean, (4.5, 4.5),
                        // holds no alpha, and (4, 1) comes first in row order among the four ring
                        // pixels at distance 3.
                        const bool edge = (x == 1 || x == 7 || y == 1 || y == 7);
                        return edge && x >= 1 && x <= 7 && y >= 1 && y <= 7 ? 1.0f : 0.0f;
                    }),
         4.5 / 9, 1.5 / 9},
        {"centroid is weighted by alpha",
         alphaImage(10, 1,
                    [](int x, int) {
                        // Weighted column centres give (0.5 + 0.65 + 0.95) / 1.2 = 1.75, whose
                        // nearest counted pixel is column 0, so x is 0.5 / 10.
                        return x == 0 ? 1.0f : (x == 6 || x == 9) ? 0.1f : 0.0f;
                    }),
         0.05, 0.5},
        {"not-a-number and infinite alpha never count",
         alphaImage(10, 10,
                    [=](int x, int y) {
                        if (x == 0 && y == 0) return nan;
                        if (x == 9 && y == 9) return inf;
                        // Only (5, 2) counts, giving 5.5 / 10 and 2.5 / 10.
                        return x == 5 && y == 2 ? 0.5f : 0.0f;
                    }),
         0.55, 0.25},
        {"256 wide: only every second column is examined, so odd columns are unseen",
         alphaImage(256, 4, [](int x, int y) { return x == 11 && y == 2 ? 1.0f : 0.0f; }), 0.5, 0.5},
        {"256 wide: an even column and row on the grid is found",
         alphaImage(256, 4, [](int x, int y) { return x == 10 && y == 2 ? 1.0f : 0.0f; }), 10.5 / 256, 2.5 / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::Point p = quil::visibleAssetAnchor(c.image);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so quotients such as 4.5 / 9 need
        // not match bit for bit.
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
}

}  // namespace

/*
 * Checks how quil::pyramid builds its levels: how many levels a frame gets and their sizes, the 64
 * x 64 minimum with its exact error text, that level 0 takes over the moved frame's storage, and
 * that each halving applies a 5 x 5 binomial filter with clamp-to-edge borders. Frames are made
 * directly as Gray or through synthetic::flat. Each test reads the returned Pyramid's levels, and
 * the first also reads its coefficients.
 */
#include "motion/pyramid.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "motion/support/synthetic.h"

namespace {

using quil::Gray;

TEST(Pyramid, LevelSizes) {
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> levels;
    };
    // As the expected sizes show, a level is halved (sizes rounded down) only while the result is
    // at least 80 x 60, and there are at most four levels. For example, 640 x 360 stops at 160 x
    // 90 because the next level, 80 x 45, would be too low.
    const Case cases[] = {
        {64, 64, {{64, 64}}},
        {159, 600, {{159, 600}}},                       // too narrow to halve
        {600, 119, {{600, 119}}},                       // too low to halve
        {160, 120, {{160, 120}, {80, 60}}},
        {640, 360, {{640, 360}, {320, 180}, {160, 90}}},  // stops: 90 < 120
        {640, 480, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
        {1281, 723, {{1281, 723}, {640, 361}, {320, 180}, {160, 90}}},  // at most four, odd sizes round down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const quil::Pyramid p = quil::pyramid(Gray(c.w, c.h));
        ASSERT_EQ(p.levels.size(), c.levels.size());
        for (std::size_t k = 0; k < p.levels.size(); ++k) {
            EXPECT_EQ(p.levels[k].width, c.levels[k].first);
            EXPECT_EQ(p.levels[k].height, c.levels[k].second);
            // Each level's buffer must hold exactly width x height values; the product is taken in
            // size_t so large frames cannot overflow int.
            EXPECT_EQ(p.levels[k].pixels.size(), std::size_t(p.levels[k].width) * std::size_t(p.levels[k].height));
        }
        // Only level 0 gets spline coefficients, so their size matches the input frame rather than
        // any smaller level.
        EXPECT_EQ(p.coefficients.width, c.w) << "spline coefficients of level 0";
        EXPECT_EQ(p.coefficients.height, c.h);
    }
}

TEST(Pyramid, RefusesFramesBelow64) {
    // One side below 64 in each direction, plus the empty 0 x 0 frame. Any runtime_error must
    // carry exactly this message, and any other exception type escapes and fails the test.
    for (const auto& [w, h] : {std::pair{63, 200}, std::pair{200, 63}, std::pair{0, 0}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        try {
            quil::pyramid(Gray(w, h));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Tracking requires frames of at least 64 x 64 pixels.");
        }
    }
}

TEST(Pyramid, LevelZeroIsTheFrameItself) {
    Gray frame = quil::synthetic::flat(200, 150, 0.25f);
    frame.pixels[777] = 3;
    // The buffer address is taken before the move, so finding the same address in level 0
    // afterwards shows the storage was handed over rather than copied.
    const float* storage = frame.pixels.data();
    const quil::Pyramid p = quil::pyramid(std::move(frame));
    EXPECT_EQ(p.levels[0].pixels.data(), storage) << "moved, not copied";
    EXPECT_EQ(p.levels[0].pixels[777], 3);
}

TEST(Pyramid, BinomialFilterWithClampToEdge) {
    // Impulses of 256 show the 5 x 5 weights (1 4 6 4 1)^2 / 256 directly.
    Gray frame = quil::synthetic::flat(200, 160, 0);
    // A level-1 pixel (x, y) is centred on frame pixel (2x, 2y), so this impulse meets the centre
    // tap 6 in both directions: 6 x 6 = 36 of 256.
    frame.pixels[std::size_t(40) * 200 + 60] = 256;   // even position (60, 40) -> centre of (30, 20)
    // Column 121 is one tap from column 120 (level pixel 60) and one tap from 122 (pixel 61), so
    // each gets weight 4 x 6 = 24.
    frame.pixels[std::size_t(80) * 200 + 121] = 256;  // odd column (121, 80): between (60, 40) and (61, 40)
    // Clamping maps taps -2 and -1 onto row and column 0, so the corner weight per axis is 1 + 4 +
    // 6 = 11, or 121 in all. Level pixel (1, 0) is centred at x = 2, two taps away, giving 1 x 11
    // = 11.
    frame.pixels[0] = 256;                            // corner: clamping folds the outside taps in
    const quil::Pyramid p = quil::pyramid(std::move(frame));
    const Gray& l1 = p.levels[1];
    struct Case {
        const char* why;
        int x, y;
        float want;
    };
    // Level pixel (31, 20) is centred on frame x = 62, two taps from the impulse: 1 x 6 = 6. Pixel
    // (32, 20) is centred on x = 64, four columns away and outside the filter.
    const Case cases[] = {
        {"centre tap 6 x 6", 30, 20, 36},
        {"next level pixel sees tap 1 x 6", 31, 20, 6},
        {"diagonal neighbour 1 x 1", 31, 21, 1},
        {"two level pixels away nothing", 32, 20, 0},
        {"odd impulse splits evenly, left", 60, 40, 24},
        {"odd impulse splits evenly, right", 61, 40, 24},
        {"corner: (1 + 4 + 6)^2", 0, 0, 121},
        {"corner neighbour: 1 x 11", 1, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FLOAT_EQ(l1.at(c.x, c.y), c.want);
    }
    // A constant image stays exactly constant on every level, edges included.
    const quil::Pyramid constant = quil::pyramid(quil::synthetic::flat(640, 480, 0.3f));
    // The comparison is exact: every level, clamped borders included, must reproduce 0.3f bit for
    // bit, not merely within a tolerance.
    for (const Gray& level : constant.levels)
        EXPECT_TRUE(std::all_of(level.pixels.begin(), level.pixels.end(), [](float v) { return v == 0.3f; }));
}

}  // namespace

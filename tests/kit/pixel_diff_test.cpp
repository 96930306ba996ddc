/*
 * Table tests of maxAbsDiff on single pixels and whole pictures: the largest channel difference of
 * either sign with alpha counted, NaN kept even after a larger difference, infinities, and unequal
 * lengths giving infinity.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kit/pixel_diff.h"

namespace {

using quil::test::maxAbsDiff;

TEST(MaxAbsDiff, LargestChannelDifferenceAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* why;
        std::array<float, 4> a, b;
        float want;  // NaN: the result must be NaN
    };
    const Case cases[] = {
        {"equal pixels", {.1f, .2f, .3f, 1}, {.1f, .2f, .3f, 1}, 0},
        {"the largest channel wins, either sign", {0, 1, 0, 0}, {.5f, 0, 0, .25f}, 1},
        {"alpha counts", {0, 0, 0, 1}, {0, 0, 0, 0}, 1},
        {"a NaN channel cannot pass a tolerance", {nan, 0, 0, 1}, {0, 0, 0, 1}, nan},
        {"a NaN after a larger difference", {0, 0.5f, 0, nan}, {0, 0, 0, 1}, nan},
        {"infinities", {0, 0, 0, 1}, {0, std::numeric_limits<float>::infinity(), 0, 1},
         std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const float got = maxAbsDiff(c.a, c.b);
        // NaN never equals itself, so NaN wants are checked with isnan.
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << got;
        else EXPECT_EQ(got, c.want);
    }
}

// Whole pictures: a NaN anywhere fails, and so does a picture of another size.
TEST(MaxAbsDiff, WholePictures) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> a = {0, 0, 0, 1, .5f, .5f, .5f, 1};
    std::vector<float> b = a;
    EXPECT_EQ(maxAbsDiff(a, b), 0);
    b[5] = .75f;
    // 0.75 - 0.5 gives 0.25.
    EXPECT_EQ(maxAbsDiff(a, b), .25f);
    b[7] = nan;
    EXPECT_TRUE(std::isnan(maxAbsDiff(a, b)));
    // 8 samples against 4 gives infinity.
    EXPECT_EQ(maxAbsDiff(a, std::vector<float>(a.begin(), a.begin() + 4)), std::numeric_limits<float>::infinity());
}

}  // namespace

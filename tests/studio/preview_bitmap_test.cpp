// Float pixels to the 8-bit pictures the studio shows: gain on colour only,
// clamping, rounding, values that are not numbers, row order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "studio/preview_bitmap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BitmapPixels, OnePixelCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* why;
        // Red, green, blue, alpha in that order; only the first three are multiplied by gain.
        float px[4];
        double gain;
        Bytes want;
    };
    // Zero gain on an infinite red is NaN by IEEE rules (inf times 0), which maps to 0; colour
    // elsewhere follows round(clamp(v * gain) * 255), so 0.25 at gain 2 gives 0.5, and 127.5
    // rounds to 128.
    const Case cases[] = {
        {"unit gain maps 0..1 onto 0..255", {0, 0.5f, 1, 1}, 1, {0, 128, 255, 255}},
        {"gain scales colour, never alpha", {0.25f, 0.1f, 0.5f, 0.5f}, 2, {128, 51, 255, 128}},
        {"values outside 0..1 are clamped", {-0.5f, 1.5f, 7, 2}, 1, {0, 255, 255, 255}},
        {"rounds to the nearest step", {1.6f / 255, 1.4f / 255, 253.6f / 255, 0.4f / 255}, 1, {2, 1, 254, 0}},
        {"not a number becomes 0", {nan, nan, 0.5f, nan}, 1, {0, 0, 128, 0}},
        {"infinities clamp", {inf, -inf, 0, 1}, 1, {255, 0, 0, 255}},
        {"infinite colour times a zero gain is no colour", {inf, 1, 0, 1}, 0, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        // Tags any failing expectation with the case's reason.
        SCOPED_TRACE(c.why);
        const quil::PreviewBitmap b = quil::bitmapPixels(c.px, 1, 1, c.gain, false);
        EXPECT_EQ(b.w, 1);
        EXPECT_EQ(b.h, 1);
        EXPECT_EQ(b.bytes, c.want);
    }
}

TEST(BitmapPixels, FlipTakesRowsBottomFirstAndLargePicturesConvertAlike) {
    // Rows hold their own index in red; big enough (w * h above the parallel
    // threshold) that the rows go to the worker pool.
    const int w = 300, h = 301;
    // A vector of floats starts zeroed, so blue stays 0, which the check below expects.
    std::vector<float> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &px[(std::size_t(y) * w + x) * 4];
            // The modulo keeps the row index within one byte since h exceeds 256; dividing by 255
            // makes it convert back to exactly that byte.
            p[0] = float(y % 256) / 255;
            p[1] = float(x % 256) / 255;
            p[3] = 1;
        }
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "as stored");
        const quil::PreviewBitmap b = quil::bitmapPixels(px.data(), w, h, 1, flip);
        ASSERT_EQ(b.bytes.size(), std::size_t(w) * h * 4);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = &b.bytes[(std::size_t(y) * w + x) * 4];
                // Flipped output row y comes from stored row h - 1 - y.
                const int row = flip ? h - 1 - y : y;
                // Mismatches are counted instead of asserted per pixel, so a failure reports one
                // number.
                wrong += p[0] != row % 256 || p[1] != x % 256 || p[2] != 0 || p[3] != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(BitmapPixels, NoSideGivesTheEmptyBitmap) {
    const float px[4] = {1, 1, 1, 1};
    // A negative side is treated like a zero one.
    for (const auto& [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 2}}) {
        const quil::PreviewBitmap b = quil::bitmapPixels(px, w, h, 1, false);
        EXPECT_TRUE(b.empty());
        // Only the product is checked, since either side may be the zero one.
        EXPECT_EQ(b.w * b.h, 0);
    }
}

}  // namespace

/*
 * Checks quil::blendOver one pixel at a time against hand-worked answers for each blend mode and
 * for alpha edge cases. Each case blends a premultiplied RGBA source into a copy of its backdrop
 * and compares all four channels to the expected pixel.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "compositing/blend.h"
#include "kit/pixel_diff.h"

namespace {

using Px = std::array<float, 4>;

using quil::test::maxAbsDiff;

// Premultiplied gray: gray(0.5, 0.5) is {0.25, 0.25, 0.25, 0.5}, so colour channels already carry
// the coverage.
Px gray(float v, float a = 1) { return {v * a, v * a, v * a, a}; }

TEST(BlendOver, OnePixelCases) {
    struct Case {
        const char* why;
        int mode;
        Px s, d, want;
    };
    // Soft Light, Cs = 0.75: D = ((16 * 0.16 - 12) * 0.16 + 4) * 0.16 = 0.398336 on
    // the cubic branch (Cb <= 0.25), sqrt(0.36) = 0.6 on the root branch.
    const float cubic = 0.16f + 0.5f * (0.398336f - 0.16f);
    // Soft Light for a light source: Cb + (2 Cs - 1)(D - Cb), here 0.36 + 0.5 * (0.6 - 0.36) =
    // 0.48.
    const float root = 0.36f + 0.5f * (0.6f - 0.36f);
    // Modes by number: 0 normal, 1 multiply, 2 screen, 3 add, 4 overlay, 5 soft light; the last
    // case shows mode 9 matching normal over, 0.4 + 1 * (1 - 0.5) = 0.9.
    const Case cases[] = {
        {"normal is premultiplied over", 0, {0.5f, 0, 0, 0.5f}, {0, 0, 1, 1}, {0.5f, 0, 0.5f, 1}},
        {"normal clamps the backdrop's alpha", 0, {0, 0, 0, 0.5f}, {1, 1, 1, 3}, {0.5f, 0.5f, 0.5f, 1}},
        {"normal clamps the source's alpha", 0, {0.2f, 0.2f, 0.2f, 2}, {1, 1, 1, 1}, {0.2f, 0.2f, 0.2f, 1}},
        {"multiply", 1, gray(0.5f), gray(0.4f), gray(0.2f)},
        {"screen", 2, gray(0.5f), gray(0.4f), gray(0.7f)},
        {"add is not clamped: white over white is 2", 3, gray(1), gray(1), {2, 2, 2, 1}},
        {"overlay, dark backdrop: 2 Cb Cs", 4, gray(0.5f), gray(0.25f), gray(0.25f)},
        {"overlay, light backdrop: screen-like", 4, gray(0.5f), gray(0.75f), gray(0.75f)},
        {"soft light, dark source darkens", 5, gray(0.25f), gray(0.5f), gray(0.375f)},
        {"soft light, light source, cubic branch", 5, gray(0.75f), gray(0.16f), gray(cubic)},
        {"soft light, light source, root branch", 5, gray(0.75f), gray(0.36f), gray(root)},
        {"half-covered source mixes with the backdrop", 1, gray(0.5f, 0.5f), gray(0.4f),
         // s(1-ab) + b(1-as) + as ab Cb Cs = 0 + 0.2 + 0.5 * 0.2
         gray(0.3f)},
        {"transparent source keeps the backdrop", 1, {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}},
        // s(1 - ab) + b(1 - as) + 0: a zero-alpha source's straight colour counts as 0.
        {"zero-alpha source still adds its light", 3, {0.3f, 0.3f, 0.3f, 0}, {0.2f, 0.2f, 0.2f, 0.5f},
         {0.35f, 0.35f, 0.35f, 0.5f}},
        {"transparent backdrop shows the source", 1, {0.4f, 0.2f, 0.1f, 0.5f}, {0, 0, 0, 0}, {0.4f, 0.2f, 0.1f, 0.5f}},
        {"unknown mode blends the source colour", 9, {0.4f, 0.2f, 0.1f, 0.5f}, gray(1), {0.9f, 0.7f, 0.6f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // blendOver writes its result into the backdrop, so it works on a copy of the case's const
        // backdrop.
        Px d = c.d;
        quil::blendOver(c.s.data(), d.data(), c.mode);
        // 2e-6 allows float rounding; on failure the blended pixel is printed.
        EXPECT_LE(maxAbsDiff(d, c.want), 2e-6f) << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
    }
}

}  // namespace

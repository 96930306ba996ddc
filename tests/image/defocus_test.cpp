/*
 * Checks the bokeh defocus against a plain reference and pins its aperture shapes. referenceBokeh
 * is the slow model: shrink the image so the working radius is at most 8, average every aperture
 * tap with bounds checks, then enlarge by the margin. The tests compare quil::defocus to this
 * model bit for bit, check tap counts and order from quil::bokehTaps, check output sizes for each
 * style, and check the small-radius copy and gaussian cases. They also check that channel totals
 * are kept and that absurd radii end in std::bad_alloc.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "image/blur.h"
#include "image/defocus.h"
#include "image/resize.h"
#include "image/support/image_checks.h"

namespace {

using quil::BlurStyle;

using quil::test::noise;
using quil::test::onEveryCpuVariant;
using quil::test::sameBits;

// Bokeh the plain way: reduce, average every tap with bounds checks (outside counts
// as zero, the divisor is always the tap count), enlarge back.
quil::RGBA referenceBokeh(const quil::RGBA& image, double radius, BlurStyle style) {
    // Horizontal stretch of the aperture: anamorphic reaches twice as far sideways as it does up
    // and down.
    const double s = style == BlurStyle::anamorphic ? 2 : 1;
    // Reduction factor that caps the working radius at 8. For example, radius 40 gives k = 0.2,
    // and radius 8 or less gives k = 1, so there is no reduction.
    const double k = std::min(8 / radius, 1.0);
    // Working size, never below one pixel. For example, 1000 x 500 at k = 0.2 becomes 200 x 100,
    // and a 3 x 2 image at radius 70 rounds to 0 x 0 and is lifted to 1 x 1.
    const int c = std::max(int(std::round(image.width * k)), 1), f = std::max(int(std::round(image.height * k)), 1);
    const quil::RGBA small = quil::resize(image, c, f);
    const double g = radius * k;
    // Vertical reach L and horizontal reach M in working pixels. For example, g = 8 gives L = 8,
    // with M = 8 for round and 16 for anamorphic.
    const int L = int(std::ceil(g)), M = int(std::ceil(s * g));
    const std::vector<quil::BokehTap> taps = quil::bokehTaps(style, g);
    // The working image is padded by the full reach on every side, so every pixel's spread lands
    // inside it.
    quil::RGBA work(c + 2 * M, f + 2 * L);
    for (int j = 0; j < work.height; ++j)
        for (int i = 0; i < work.width; ++i) {
            float sum[4] = {0, 0, 0, 0};
            for (const quil::BokehTap& t : taps) {
                // Source pixel under this tap: the work position shifted back by the margin, then
                // moved by the tap offset.
                const int x = i - M + t.dx, y = j - L + t.dy;
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += (x >= 0 && x < c && y >= 0 && y < f) ? small.row(y)[x * 4 + ch] : 0.0f;
            }
            // The divisor is the tap count even where taps fell outside the image, so each source
            // pixel gives 1/taps to each place it reaches.
            for (int ch = 0; ch < 4; ++ch) work.row(j)[i * 4 + ch] = sum[ch] / float(taps.size());
        }
    // The margin is scaled back by 1/k. For radius 40 on 1000 x 500, ceil(8 / 0.2) = 40 per side
    // gives 1080 x 580.
    return quil::resize(work, image.width + 2 * int(std::ceil(M / k)), image.height + 2 * int(std::ceil(L / k)));
}

// Tap counts for each style and radius, and the row-major order the sums rely on.
TEST(BokehTaps, CountsPerShape) {
    struct Case {
        const char* why;
        BlurStyle style;
        double g;
        std::size_t taps;
    };
    const Case cases[] = {
        {"round at the largest working radius", BlurStyle::round, 8, 197},
        {"six blades at the largest working radius", BlurStyle::sixBlade, 8, 161},
        {"anamorphic oval at the largest working radius", BlurStyle::anamorphic, 8, 393},
        {"round radius 1 is a plus", BlurStyle::round, 1, 5},
        {"six blades radius 1 keeps only the middle row", BlurStyle::sixBlade, 1, 3},
        {"anamorphic radius 1 reaches two columns sideways", BlurStyle::anamorphic, 1, 7},
        {"the smallest radius still holds the centre", BlurStyle::round, 0.3, 1},
        {"a fractional radius", BlurStyle::round, 2.5, 21},
        {"gaussian has no aperture", BlurStyle::gaussian, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Counts are taken at the working radius g, with no reduction involved.
        const std::vector<quil::BokehTap> taps = quil::bokehTaps(c.style, c.g);
        EXPECT_EQ(taps.size(), c.taps);
        // Rows top to bottom, each left to right: the order the sums are taken in.
        for (std::size_t i = 1; i < taps.size(); ++i) {
            // Strictly increasing in (dy, dx): this also rules out duplicate taps.
            const bool ordered =
                taps[i - 1].dy < taps[i].dy || (taps[i - 1].dy == taps[i].dy && taps[i - 1].dx < taps[i].dx);
            ASSERT_TRUE(ordered) << i;
        }
    }
    // At radius 1 the six-blade shape is only the row dx = -1, 0, 1 with dy = 0.
    const std::vector<quil::BokehTap> blades = quil::bokehTaps(BlurStyle::sixBlade, 1);
    ASSERT_EQ(blades.size(), 3u);
    EXPECT_EQ(blades[0].dx, -1);
    EXPECT_EQ(blades[2].dx, 1);
    for (const quil::BokehTap& t : blades) EXPECT_EQ(t.dy, 0);
}

// Output sizes come from the margins alone, so an empty 1000 x 500 image is enough.
TEST(Defocus, OutputSizes) {
    const quil::RGBA img(1000, 500);
    struct Case {
        const char* why;
        double radius;
        BlurStyle style;
        int w, h;
    };
    // Gaussian uses a margin of 3r with no reduction: 1000 + 2*120 = 1240. Radius 0.3 still gives
    // a one-pixel margin, while 0.29, NaN and any style give back the input size.
    const Case cases[] = {
        {"round 40: working 200 x 100, reach 8, margin 40", 40, BlurStyle::round, 1080, 580},
        {"anamorphic 40: horizontal reach 16, margin 80", 40, BlurStyle::anamorphic, 1160, 580},
        {"six blades 40: reach 8 both ways", 40, BlurStyle::sixBlade, 1080, 580},
        {"gaussian 40: 3r per side with r = 40", 40, BlurStyle::gaussian, 1240, 740},
        {"radius 8 needs no reduction: margin ceil(radius)", 8, BlurStyle::round, 1016, 516},
        {"radius 8 anamorphic: margin 2 ceil(radius) sideways", 8, BlurStyle::anamorphic, 1032, 516},
        {"radius 0.3 applies the style", 0.3, BlurStyle::round, 1002, 502},
        {"radius 0.29 is a copy, round", 0.29, BlurStyle::round, 1000, 500},
        {"radius 0.29 is a copy, gaussian", 0.29, BlurStyle::gaussian, 1000, 500},
        {"radius 0.29 is a copy, anamorphic", 0.29, BlurStyle::anamorphic, 1000, 500},
        {"not a number is a copy", std::numeric_limits<double>::quiet_NaN(), BlurStyle::sixBlade, 1000, 500},
        {"a style past the last is the last", 40, BlurStyle(9), 1160, 580},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // BlurStyle(9) is expected to give the anamorphic sizes, 1160 x 580.
        const quil::RGBA out = quil::defocus(img, c.radius, c.style);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
    }
}

// A single white pixel shows the aperture itself: each output place gets 1/taps from every tap
// that lands on the pixel.
TEST(Defocus, RadiusOneShapesOfASinglePixel) {
    quil::RGBA dot(1, 1);
    for (int c = 0; c < 4; ++c) dot.pixels[c] = 1.0f;
    struct Case {
        const char* why;
        BlurStyle style;
        float want[3][3];
    };
    // The round plus has 5 taps, so each covered place is 1/5. The six-blade bar has 3 taps, so
    // each is 1/3.
    const float f = 1.0f / 5, t = 1.0f / 3;
    const Case cases[] = {
        {"round: a plus of five fifths", BlurStyle::round, {{0, f, 0}, {f, f, f}, {0, f, 0}}},
        {"six blades: a bar of three thirds", BlurStyle::sixBlade, {{0, 0, 0}, {t, t, t}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same expectations are repeated for every variant that onEveryCpuVariant runs.
        onEveryCpuVariant([&] {
            const quil::RGBA out = quil::defocus(dot, 1, c.style);
            ASSERT_EQ(out.width, 3);
            ASSERT_EQ(out.height, 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x)
                    for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(out.row(y)[x * 4 + ch], c.want[y][x]) << x << "," << y;
        });
    }
}

// Exact agreement with referenceBokeh, both with and without reduction, and when the reach is
// wider than the image.
TEST(Defocus, MatchesThePlainApertureMeanBitForBit) {
    struct Case {
        const char* why;
        int w, h;
        double radius;
        BlurStyle style;
    };
    const Case cases[] = {
        {"round without reduction", 23, 17, 3.4, BlurStyle::round},
        {"six blades without reduction", 19, 11, 5, BlurStyle::sixBlade},
        {"anamorphic wider than the image", 6, 9, 4, BlurStyle::anamorphic},
        {"round reduced by k = 0.4", 41, 30, 20, BlurStyle::round},
        {"anamorphic reduced to one working pixel", 3, 2, 70, BlurStyle::anamorphic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The noise seed is derived from the size, so each case gets distinct but repeatable
        // pixels.
        const quil::RGBA img = noise(c.w, c.h, unsigned(c.w * 7 + c.h));
        const quil::RGBA want = referenceBokeh(img, c.radius, c.style);
        onEveryCpuVariant([&] { EXPECT_TRUE(sameBits(quil::defocus(img, c.radius, c.style), want)); });
    }
}

// Gaussian defocus must equal quil::blur exactly. Below radius 0.3 every style returns the input
// bits unchanged.
TEST(Defocus, GaussianStyleIsTheBlurAndSmallRadiiCopy) {
    const quil::RGBA img = noise(31, 12, 5);
    EXPECT_TRUE(sameBits(quil::defocus(img, 2.5, BlurStyle::gaussian), quil::blur(img, 2.5)));
    for (BlurStyle style : {BlurStyle::gaussian, BlurStyle::round, BlurStyle::sixBlade, BlurStyle::anamorphic})
        EXPECT_TRUE(sameBits(quil::defocus(img, 0.29, style), img));
}

TEST(Defocus, KeepsTheTotalOfEveryChannel) {
    // The aperture mean spreads each pixel evenly over the taps; nothing falls off
    // the edge because the margin holds the full reach.
    quil::RGBA img(9, 7);
    // One red unit in the middle and one alpha unit in the top-left corner; the corner one tests
    // that nothing is lost at the edge.
    img.row(3)[4 * 4 + 0] = 1;
    img.row(0)[0 * 4 + 3] = 1;
    for (BlurStyle style : {BlurStyle::round, BlurStyle::sixBlade, BlurStyle::anamorphic}) {
        const quil::RGBA out = quil::defocus(img, 2.5, style);
        double red = 0, alpha = 0;
        for (int i = 0; i < out.width * out.height; ++i) {
            red += out.pixels[std::size_t(i) * 4];
            alpha += out.pixels[std::size_t(i) * 4 + 3];
        }
        // Float sums over the whole output allow a small rounding slack.
        EXPECT_NEAR(red, 1, 1e-5);
        EXPECT_NEAR(alpha, 1, 1e-5);
    }
}

// A radius of 1e13 or infinity must throw std::bad_alloc rather than try to build the image.
TEST(Defocus, AbsurdRadiusIsRefusedNotAllocated) {
    const quil::RGBA img = noise(4, 4, 2);
    EXPECT_THROW(quil::defocus(img, 1e13, BlurStyle::round), std::bad_alloc);
    EXPECT_THROW(quil::defocus(img, std::numeric_limits<double>::infinity(), BlurStyle::anamorphic), std::bad_alloc);
}

}  // namespace

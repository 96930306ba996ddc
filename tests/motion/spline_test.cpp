#include "motion/spline.h"

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using quil::Gray;

Gray noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1, 1);
    Gray g(w, h);
    for (float& v : g.pixels) v = unit(rng);
    return g;
}

TEST(Spline, PassesThroughEveryPixelEdgesIncluded) {
    // Noise is the hardest case for the prefilter (no smoothness to lean on); odd and
    // tiny sizes exercise the boundary starts of both passes.
    for (const auto& [w, h] : {std::pair{67, 45}, std::pair{64, 64}, std::pair{5, 3}, std::pair{1, 9}, std::pair{2, 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Gray image = noise(w, h, unsigned(w * 100 + h));
        const Gray c = quil::splineCoefficients(image);
        ASSERT_EQ(c.width, w);
        ASSERT_EQ(c.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_NEAR(quil::splineSample(c, x, y), image.at(x, y), 2e-5) << x << ", " << y;
    }
    EXPECT_TRUE(quil::splineCoefficients(Gray()).empty());
}

TEST(Spline, ReproducesCubicsBetweenPixels) {
    // A cubic spline reproduces any cubic polynomial; the mirrored boundary disturbs
    // that only near the edges (the disturbance falls by 0.27 a pixel). Bilinear
    // reading of this image would miss by up to 0.03 between pixels.
    constexpr int w = 80, h = 70;
    const auto f = [](double x, double y) {
        const double u = (x - 40) / 20, v = (y - 35) / 20;
        return 0.1 * u * u * u - 0.2 * u * v + 0.3 * v * v - 0.05 * v * v * v + 0.4 * u;
    };
    Gray image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.pixels[std::size_t(y) * w + std::size_t(x)] = float(f(x, y));
    const Gray c = quil::splineCoefficients(image);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(20, 50);
    for (int i = 0; i < 200; ++i) {
        const double x = at(rng), y = at(rng);
        EXPECT_NEAR(quil::splineSample(c, x, y), f(x, y), 2e-5) << x << ", " << y;
    }
}

TEST(Spline, WeightsAndEdges) {
    float w[4];
    quil::splineWeights(0, w);
    EXPECT_FLOAT_EQ(w[0], 1.0f / 6);
    EXPECT_FLOAT_EQ(w[1], 4.0f / 6);
    EXPECT_FLOAT_EQ(w[2], 1.0f / 6);
    EXPECT_EQ(w[3], 0);
    quil::splineWeights(0.5f, w);
    EXPECT_FLOAT_EQ(w[0], w[3]) << "symmetric about the half";
    EXPECT_FLOAT_EQ(w[0] + w[1] + w[2] + w[3], 1);

    struct Case {
        int k, n, want;
    };
    for (const Case c : {Case{-1, 5, 1}, Case{-2, 5, 2}, Case{5, 5, 3}, Case{6, 5, 2}, Case{2, 5, 2},
                         Case{-1, 1, 0}, Case{3, 2, 0}, Case{-9, 3, 0}})
        EXPECT_EQ(quil::mirroredIndex(c.k, c.n), c.want) << c.k << " of " << c.n;

    // Coordinates outside the image read its edge; NaN reads the first pixel.
    const Gray image = noise(9, 7, 3);
    const Gray c = quil::splineCoefficients(image);
    EXPECT_EQ(quil::splineSample(c, -50, 3), quil::splineSample(c, 0, 3));
    EXPECT_EQ(quil::splineSample(c, 4, 1e300), quil::splineSample(c, 4, 6));
    EXPECT_EQ(quil::splineSample(c, std::nan(""), 2), quil::splineSample(c, 0, 2));
}

}  // namespace

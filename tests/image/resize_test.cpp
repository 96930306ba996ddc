/*
 * Checks quil::resize against references written out term by term: area averaging when width and
 * height both shrink, and one bilinear RGBA::sample per output pixel otherwise. Most results are
 * compared bit for bit, on both the widest and the baseline kernels. Further tests pin down the
 * exact weights of a 3x3 to 2x2 shrink, the fading border of an enlargement, the unchanged pixels
 * of a same-size resize, and empty results for zero, negative or empty input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "image/resize.h"
#include "image/support/image_checks.h"

namespace {

using quil::test::onEveryCpuVariant;
using quil::test::sameBits;

// Samples outside 0..1 as well, as in scene-linear pictures.
quil::RGBA noise(int w, int h, unsigned seed) { return quil::test::noise(w, h, seed, -0.5f, 1.5f); }

// Area averaging written out term by term.
quil::RGBA referenceArea(const quil::RGBA& src, int width, int height) {
    const int w = src.width, h = src.height;
    // Source pixels per output pixel; 3 to 2 gives 1.5, so each output pixel covers a 1.5 x 1.5
    // source area.
    const double dx = double(w) / width, dy = double(h) / height;
    quil::RGBA out(width, height);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            float sum[4] = {0, 0, 0, 0};
            // Visits every source row the span [i*dy, (i+1)*dy) touches, with the ceil capped at
            // h; for dy 1.5 and i 1 that is rows 1 and 2.
            for (int k = int(i * dy); k <= int(std::min(std::ceil((i + 1) * dy), double(h))) - 1; ++k)
                for (int l = int(j * dx); l <= int(std::min(std::ceil((j + 1) * dx), double(w))) - 1; ++l) {
                    // Overlap of source column l with the output span; for l 1, j 0, dx 1.5 it is
                    // min(2, 1.5) - max(1, 0) = 0.5.
                    const double wx = std::min(l + 1.0, (j + 1) * dx) - std::max(double(l), j * dx);
                    const double wy = std::min(k + 1.0, (i + 1) * dy) - std::max(double(k), i * dy);
                    // Dividing by the output area dx*dy makes the weights sum to 1; weights and
                    // sums stay in float in this order, and the tests below compare bits, not
                    // values within a tolerance.
                    const float weight = float(wx * wy / (dx * dy));
                    for (int c = 0; c < 4; ++c) sum[c] += src.row(k)[l * 4 + c] * weight;
                }
            for (int c = 0; c < 4; ++c) out.row(i)[j * 4 + c] = sum[c];
        }
    return out;
}

// Bilinear resizing as one RGBA::sample per output pixel.
quil::RGBA referenceBilinear(const quil::RGBA& src, int width, int height) {
    quil::RGBA out(width, height);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            src.sample((j + 0.5) * src.width / width - 0.5, (i + 0.5) * src.height / height - 0.5,
                       out.row(i) + j * 4);
    return out;
}

TEST(Resize, ThreeByThreeToTwoByTwoWeights) {
    // Each source pixel alone shows its weight in every output pixel it touches.
    struct Case {
        const char* why;
        int x, y;
        float want[2][2];
    };
    // Each output pixel covers 2.25 source pixels, so a source pixel wholly, half or a quarter
    // inside adds 1, 0.5 or 0.25 over 2.25.
    const float full = float(1 / 2.25), half = float(0.5 / 2.25), quarter = float(0.25 / 2.25);
    const Case cases[] = {
        {"corner pixel wholly inside one output", 0, 0, {{full, 0}, {0, 0}}},
        {"edge-middle pixel split between two outputs", 1, 0, {{half, half}, {0, 0}}},
        {"left-middle pixel split between two outputs", 0, 1, {{half, 0}, {half, 0}}},
        {"centre pixel split four ways", 1, 1, {{quarter, quarter}, {quarter, quarter}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::RGBA src(3, 3);
        // Only this one pixel is 1, so each output alpha is its weight alone.
        for (int ch = 0; ch < 4; ++ch) src.row(c.y)[c.x * 4 + ch] = 1;
        onEveryCpuVariant([&] {
            const quil::RGBA out = quil::resize(src, 2, 2);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) EXPECT_FLOAT_EQ(out.row(i)[j * 4 + 3], c.want[i][j]) << j << "," << i;
        });
    }
}

TEST(Resize, HalvingAveragesTwoByTwoBlocks) {
    const quil::RGBA src = noise(100, 100, 3);
    const quil::RGBA out = quil::resize(src, 50, 50);
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j)
            for (int c = 0; c < 4; ++c) {
                // At half size each output is the plain mean of a 2x2 block; 8*j is source pixel
                // 2j times 4 channels, and a tolerance is used because this sum runs in another
                // order.
                const float mean = (src.row(2 * i)[8 * j + c] + src.row(2 * i)[8 * j + 4 + c] +
                                    src.row(2 * i + 1)[8 * j + c] + src.row(2 * i + 1)[8 * j + 4 + c]) / 4;
                ASSERT_NEAR(out.row(i)[4 * j + c], mean, 1e-6) << j << "," << i;
            }
}

TEST(Resize, ChoosesAreaOnlyWhenBothSidesShrink) {
    struct Case {
        const char* why;
        int w, h, width, height;
        bool area;
    };
    const Case cases[] = {
        {"both sides shrink, fractional ratios", 37, 23, 10, 7, true},
        {"shrink to a single pixel", 9, 5, 1, 1, true},
        {"a 4K frame to a preview size", 384, 216, 102, 57, true},
        {"height kept: bilinear in both directions", 100, 100, 50, 100, false},
        {"width grows: bilinear", 20, 30, 41, 10, false},
        {"same size: bilinear", 13, 8, 13, 8, false},
        {"enlarge about four times", 24, 13, 96, 54, false},
        {"from a single pixel", 1, 1, 5, 3, false},
        {"a result too large to stay in the caches", 300, 250, 1500, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The seed follows the size, so each case gets different noise.
        const quil::RGBA src = noise(c.w, c.h, unsigned(c.w + 100 * c.h));
        const quil::RGBA want =
            c.area ? referenceArea(src, c.width, c.height) : referenceBilinear(src, c.width, c.height);
        onEveryCpuVariant([&] { EXPECT_TRUE(sameBits(quil::resize(src, c.width, c.height), want)); });
    }
}

TEST(Resize, EnlargedBorderFadesAndSameSizeKeepsPixels) {
    quil::RGBA white(2, 2);
    for (float& v : white.pixels) v = 1;
    const quil::RGBA big = quil::resize(white, 8, 8);
    // Corner: sampled at (-0.375, -0.375), only pixel (0, 0) lies inside, at 0.625 x 0.625.
    EXPECT_FLOAT_EQ(big.row(0)[3], 0.390625f);
    // Pixel 3 maps to 3.5 * 0.25 - 0.5 = 0.375, so all four neighbours lie inside and the weights
    // sum to a full 1.
    EXPECT_FLOAT_EQ(big.row(3)[3 * 4 + 3], 1.0f);
    const quil::RGBA src = noise(7, 5, 9);
    // At equal size each centre maps to j + 0.5 - 0.5 = j, so sampling returns the pixel itself.
    EXPECT_TRUE(sameBits(quil::resize(src, 7, 5), src));
}

TEST(Resize, EmptySizesAndSources) {
    const quil::RGBA src = noise(6, 4, 1);
    struct Case {
        const char* why;
        const quil::RGBA* src;
        int width, height, wantW, wantH;
    };
    // A default RGBA with no pixels.
    const quil::RGBA none;
    const Case cases[] = {
        {"zero width while shrinking", &src, 0, 2, 0, 2},
        {"zero height while enlarging", &src, 9, 0, 9, 0},
        {"negative sides become zero", &src, -3, -1, 0, 0},
        {"an empty source enlarges to transparent black", &none, 3, 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::RGBA out = quil::resize(*c.src, c.width, c.height);
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(out.pixels.size(), std::size_t(c.wantW) * c.wantH * 4);
        // Every case yields only zeros, including the enlarged empty source.
        for (float v : out.pixels) EXPECT_EQ(v, 0.0f);
    }
}

}  // namespace

/*
 * Tests quil::blur and quil::blurBoxRadius: the radius for each sigma, output sizes, when the
 * input comes back as a copy, and the kernel a single pixel spreads into. It also checks
 * bit-for-bit agreement with a plain three-pass running-sum blur on every CPU variant, a large
 * sparse frame against a small patch, and absurd sigmas. referenceBlur fixes the expected
 * arithmetic, and wideNoise's widely scaled values make any change in summation order show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "image/blur.h"
#include "image/support/image_checks.h"

namespace {

using quil::test::noise;
using quil::test::onEveryCpuVariant;
using quil::test::sameBits;

// Values whose magnitudes span far more than a double's 53 bits, so that sums taken
// in any other order than the designed one come out different.
quil::RGBA wideNoise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Exponents from -60 to 20 spread magnitudes over about 80 binary orders, beyond a double's
    // 53-bit mantissa, so reordered additions lose small terms differently.
    std::uniform_int_distribution<int> e(-60, 20);
    quil::RGBA img(w, h);
    for (float& v : img.pixels) v = std::ldexp(u(rng), e(rng));
    return img;
}

// The three-box blur written the plain way: padded copy, then three times a
// horizontal and a vertical running sum (double sums, float results).
quil::RGBA referenceBlur(const quil::RGBA& src, double sigma) {
    const int r = quil::blurBoxRadius(sigma);
    // Each of the three box passes widens the support by r per side, so the result is padded by
    // 3r; with r = 1 a 5 x 3 image becomes 11 x 9.
    const int W = src.width + 6 * r, H = src.height + 6 * r;
    std::vector<float> a(std::size_t(W) * H * 4, 0.0f), b(a.size(), 0.0f);
    // Each pixel is four floats, 16 bytes; rows land 3r in from the top and left of the zeroed
    // buffer, and a zero width copies nothing.
    for (int y = 0; y < src.height && src.width > 0; ++y)
        std::memcpy(&a[(std::size_t(y + 3 * r) * W + 3 * r) * 4], src.row(y), std::size_t(src.width) * 16);
    auto at = [&](std::vector<float>& img, int x, int y, int c) -> float& {
        return img[(std::size_t(y) * W + x) * 4 + c];
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < H; ++y)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                // Primes the sum with the window centred on 0; its left half is implicit zero
                // padding.
                for (int x = 0; x <= r && x < W; ++x) sum += at(a, x, y, c);
                for (int x = 0; x < W; ++x) {
                    // One double-to-float rounding per output, then the window [x - r, x + r]
                    // slides by dropping x - r and adding x + r + 1.
                    at(b, x, y, c) = float(sum / (2 * r + 1));
                    if (x - r >= 0) sum -= at(a, x - r, y, c);
                    if (x + r + 1 < W) sum += at(a, x + r + 1, y, c);
                }
            }
        // The vertical pass reads b and writes back into a, so after the third pass a holds the
        // result copied out below.
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int y = 0; y <= r && y < H; ++y) sum += at(b, x, y, c);
                for (int y = 0; y < H; ++y) {
                    at(a, x, y, c) = float(sum / (2 * r + 1));
                    if (y - r >= 0) sum -= at(b, x, y - r, c);
                    if (y + r + 1 < H) sum += at(b, x, y + r + 1, c);
                }
            }
    }
    quil::RGBA out(W, H);
    std::copy(a.begin(), a.end(), out.pixels.begin());
    return out;
}

TEST(Blur, BoxRadius) {
    struct Case {
        double sigma;
        int r;
    };
    // Sigmas from 0.3 through 1.5 all give radius 1, while 2, 3, 10 and 48 give their own value.
    const Case cases[] = {{0.3, 1}, {1, 1}, {2, 2}, {10, 10}, {48, 48}, {0.5, 1}, {1.5, 1}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        EXPECT_EQ(quil::blurBoxRadius(c.sigma), c.r);
    }
}

TEST(Blur, SizesAndCopies) {
    const quil::RGBA img = noise(5, 3, 1);
    struct Case {
        const char* why;
        double sigma;
        int w, h;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Copies keep 5 x 3; a blurred result is (5 + 6r) x (3 + 6r), for example 65 x 63 at r = 10.
    const Case cases[] = {
        {"just below the blur threshold is a copy", 0.29, 5, 3},
        {"negative sigma is a copy", -4, 5, 3},
        {"not a number is a copy", nan, 5, 3},
        {"at the threshold r = 1, three pixels per side", 0.3, 11, 9},
        {"sigma 2 gives r = 2", 2, 17, 15},
        {"sigma 10 gives r = 10", 10, 65, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::RGBA out = quil::blur(img, c.sigma);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        if (c.w == img.width) {
            EXPECT_TRUE(sameBits(out, img));
        }
    }
}

TEST(Blur, SinglePixelSpreadsOverTheSevenBySevenKernel) {
    quil::RGBA dot(1, 1);
    for (int c = 0; c < 4; ++c) dot.pixels[c] = 1.0f;
    onEveryCpuVariant([&] {
        const quil::RGBA out = quil::blur(dot, 0.3);
        ASSERT_EQ(out.width, 7);
        ASSERT_EQ(out.height, 7);
        // Three convolutions of the box 1, 1, 1 give these weights summing to 27, so each 2D
        // weight is a product over 729 and the kernel sums to 1.
        const double w[7] = {1, 3, 6, 7, 6, 3, 1};
        double total[4] = {};
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float v = out.row(y)[x * 4 + c];
                    EXPECT_NEAR(v, w[x] * w[y] / (27.0 * 27.0), 1e-7) << x << "," << y;
                    total[c] += v;
                }
        for (double t : total) EXPECT_NEAR(t, 1.0, 1e-6);
        // Index 12 is pixel 3, channel 0 of row 3, the kernel centre: 7 x 7 / 729.
        EXPECT_NEAR(out.row(3)[12], 49.0 / 729.0, 1e-7);
    });
}

TEST(Blur, MatchesThePlainRunningSumsBitForBit) {
    struct Case {
        const char* why;
        int w, h;
        double sigma;
    };
    // Padded by 6 at r = 1, 249 x 251 gives 255 x 257 = 65,535 pixels and 250 x 250 gives 256 x
    // 256 = 65,536; the case names put the calling-thread/dispatched limit between them.
    const Case cases[] = {
        {"padded 65,535 pixels: the calling thread", 249, 251, 0.3},
        {"padded 65,536 pixels: dispatched", 250, 250, 0.3},
        {"a band of columns ends mid-band; odd row count", 37, 21, 2},
        {"radius larger than the image", 3, 2, 6},
        {"single row", 40, 1, 1.2},
        {"empty image leaves only the zero margin", 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::RGBA img = wideNoise(c.w, c.h, unsigned(c.w * 31 + c.h));
        const quil::RGBA want = referenceBlur(img, c.sigma);
        onEveryCpuVariant([&] { EXPECT_TRUE(sameBits(quil::blur(img, c.sigma), want)); });
    }
}

TEST(Blur, LargeImagesAgreeWithSmallOnes) {
    // A frame too large to stay in the caches (its passes write around them) holding
    // a patch in its top-left corner: everything up to the patch's reach matches the
    // blur of the patch alone, and everything beyond stays exactly zero. (Values of
    // like magnitude keep every running sum exact, so no residue trails the patch.)
    quil::RGBA patch = noise(20, 12, 4);
    for (float& v : patch.pixels) v = 0.25f + v * 0.75f;
    quil::RGBA frame(1500, 1400);
    for (int y = 0; y < patch.height; ++y)
        std::copy(patch.row(y), patch.row(y) + patch.width * 4, frame.row(y));
    onEveryCpuVariant([&] {
        const quil::RGBA small = quil::blur(patch, 3);
        const quil::RGBA big = quil::blur(frame, 3);
        // Radius 3 pads by 18, so 1500 becomes 1518 columns and the 20 x 12 patch blurs to 38 x
        // 30.
        ASSERT_EQ(big.width, 1518);
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) {
                const bool inside = x < small.width && y < small.height;
                for (int c = 0; c < 4; ++c) {
                    const float want = inside ? small.row(y)[x * 4 + c] : 0.0f;
                    ASSERT_EQ(big.row(y)[x * 4 + c], want) << x << "," << y;
                }
            }
    });
}

TEST(Blur, AbsurdSigmaIsRefusedNotAllocated) {
    const quil::RGBA img = noise(4, 4, 2);
    // Both the huge and the infinite sigma must surface as std::bad_alloc.
    EXPECT_THROW(quil::blur(img, 1e12), std::bad_alloc);
    EXPECT_THROW(quil::blur(img, std::numeric_limits<double>::infinity()), std::bad_alloc);
}

}  // namespace

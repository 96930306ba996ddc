/*
 * Tests RGBA construction and bilinear sampling with its zero-weighted outside neighbours, Gray's
 * clamp-to-edge sampling, the pixel pool's reuse and alignment, and parallelBands' coverage. A
 * ramp picture gives every sample a distinct value, so a sampled result shows which pixels were
 * weighted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/gray.h"
#include "image/parallel.h"
#include "image/rgba.h"

namespace {

// Red of pixel (x, y) is 1 + x + 10y, so (1, 1) gives 12; other channels add 100 per channel.
quil::RGBA ramp(int w, int h) {
    quil::RGBA img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) img.row(y)[x * 4 + c] = float(1 + x + 10 * y + 100 * c);
    return img;
}

TEST(RGBA, ConstructionClearsOrHoldsNothing) {
    quil::RGBA a(3, 2);
    ASSERT_EQ(a.pixels.size(), 24u);
    for (float v : a.pixels) EXPECT_EQ(v, 0.0f);
    quil::RGBA b(0, 5);
    EXPECT_TRUE(b.pixels.empty());
    EXPECT_TRUE(b.empty());
}

TEST(RGBA, SampleCases) {
    const quil::RGBA img = ramp(4, 3);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* why;
        double x, y;
        float wantR;  // red channel; every channel follows the same weights
    };
    // Midway between reds 2 and 3 gives 2.5; at -0.5 only pixel 0 (red 1) weighs 0.5, giving 0.5;
    // at 3.5 the last red 4 weighs 0.5, giving 2.
    const Case cases[] = {
        {"pixel centre is exact", 1, 1, 12},
        {"midway between columns averages", 1.5, 0, 2.5f},
        {"left of the picture blends only inside neighbours", -0.5, 0, 0.5f},
        {"exactly (-1,-1) has only outside neighbours weighted", -1, -1, 0},
        {"half a pixel past the last column halves it", 3.5, 0, 2},
        {"at x = width nothing", 4, 0, 0},
        {"below -1 nothing", -1.01, 0, 0},
        {"NaN gives nothing", nan, 1, 0},
        {"infinity gives nothing", inf, 1, 0},
        {"negative infinity gives nothing", 1, -inf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Prefilled with 9, so a call that left `out` untouched fails the zero cases.
        float out[4] = {9, 9, 9, 9};
        img.sample(c.x, c.y, out);
        EXPECT_FLOAT_EQ(out[0], c.wantR);
        // Zero cases also check alpha, so every channel must be written, not only red.
        if (c.wantR == 0) {
            EXPECT_EQ(out[3], 0.0f);
        }
    }
}

TEST(Gray, ClampsToEdge) {
    // Row-major 1 2 / 3 4; (0.5, 0.5) averages all four to 2.5, and (0.5, 7) clamps to the bottom
    // row, averaging 3 and 4 to 3.5.
    quil::Gray g(2, 2);
    g.pixels = {1, 2, 3, 4};
    struct Case {
        const char* why;
        double x, y;
        float want;
    };
    const Case cases[] = {
        {"centre", 0.5, 0.5, 2.5f},
        {"far up-left is the corner", -1e9, -1e9, 1},
        {"far down-right is the corner", 1e9, 1e9, 4},
        {"far right on the top row is its edge pixel", 50, 0, 2},
        {"below the bottom edge between columns", 0.5, 7, 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FLOAT_EQ(g.sample(c.x, c.y), c.want);
    }
    // at clamps too: (-3, 5) reads (0, 1), which is 3, and (7, -1) reads (1, 0), which is 2.
    EXPECT_EQ(g.at(-3, 5), 3);
    EXPECT_EQ(g.at(7, -1), 2);
}

TEST(PixelMemory, LargeBlocksAreRecycled) {
    // Empty the pool so the block freed below is the one handed out again.
    quil::trimPixelPool();
    const float* first;
    {
        // 1024 * 512 pixels * 4 floats * 4 bytes.
        quil::RGBA big(1024, 512);  // 8 MiB
        first = big.pixels.data();
    }
    // After `big` is destroyed its block is kept in the pool.
    EXPECT_GE(quil::pooledPixelBytes(), std::size_t(8) << 20);
    quil::RGBA again(1024, 512);
    EXPECT_EQ(again.pixels.data(), first);
    for (float v : again.pixels) ASSERT_EQ(v, 0.0f);  // a reused block is still cleared
}

// Large blocks start on a 2 MiB boundary, so all of a block can be huge pages
// (a plain mapping is only 4 KiB aligned and its ragged ends fault in 4 KiB at
// a time); small ones keep the 64-byte alignment the pixel loops assume.
TEST(PixelMemory, LargeBlocksStartOnHugePageBoundaries) {
    quil::trimPixelPool();
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t bytes : {std::size_t(1) << 20, (std::size_t(3) << 20) + 12345, std::size_t(33) << 20}) {
        for (int i = 0; i < 3; ++i) {
            void* p = quil::allocatePixels(bytes);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u) << bytes << " bytes, block " << i;
            // A volatile write to the last byte touches the block's far end.
            static_cast<volatile char*>(p)[bytes - 1] = 1;  // the whole size is mapped
            blocks.emplace_back(p, bytes);
        }
    }
    void* small = quil::allocatePixels(1000);
    // 1000 bytes counts as small here, so only 64-byte alignment is expected.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 64, 0u);
    quil::releasePixels(small, 1000);
    for (auto& [p, bytes] : blocks) quil::releasePixels(p, bytes);
    // Return pooled blocks so later tests start with an empty pool.
    quil::trimPixelPool();
}

TEST(Parallel, BandsCoverEveryIndexOnce) {
    for (bool parallel : {false, true}) {
        std::vector<int> hits(1003, 0);
        // Each index must be hit exactly once, run serially and in parallel.
        quil::parallelBands(1003, 16, parallel, [&](int b, int e) {
            for (int i = b; i < e; ++i) ++hits[i];
        });
        for (int h : hits) ASSERT_EQ(h, 1);
    }
    // The threshold lies exactly between 65535 and 65536.
    EXPECT_FALSE(quil::worthParallel(65535));
    EXPECT_TRUE(quil::worthParallel(65536));
}

}  // namespace

// test-labels: concurrency
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "compositing/render_cpu.h"
#include "compositing/scratch_frames.h"
#include "host_frame.h"

namespace {

using quil::PreparedLayer;
using quiltest::HostFrame;
using quiltest::Px;

// Layer-by-layer renders on several threads at once borrow scratch frames from
// one shared pool: each render must still get frames nobody else is using. Frames
// are small, so every render runs on its own thread without the worker pool.
TEST(RenderCPUConcurrency, LayerByLayerRendersDoNotShareScratchFrames) {
    // Each scene pairs a source frame and layer stack with the frame a lone render of them
    // produced; src sits behind a unique_ptr so moving the Scene into the vector leaves the frame
    // object where it is.
    struct Scene {
        int W, H;
        std::unique_ptr<HostFrame> src;
        std::vector<PreparedLayer> layers;
        std::vector<float> expected;
    };
    std::vector<Scene> scenes;
    for (const auto& [W, H, seed] : {std::tuple{48, 32, 1}, {48, 32, 2}, {40, 24, 3}}) {
        Scene s{W, H, std::make_unique<HostFrame>(0, 0, W, H), {}, {}};
        s.src->fill([seed = seed](int x, int y) { return Px{float((x * seed) % 5) / 4, float(y % 3) / 2, 0.5f, 1}; });
        auto image = std::make_shared<quil::RGBA>(8, 8);
        for (float& v : image->pixels) v = 0.25f * float(seed);
        PreparedLayer square;
        square.asset = image;
        // As with the placed() offsets, seed 1 puts the image's first pixel at column 4 and row 2,
        // and seed 3 at column 12 and row 6.
        square.u = {1, 0, -0.5f - 4 * seed};
        square.v = {0, 1, -0.5f - 2 * seed};
        square.rect = {0, 0, W, H};
        auto map = std::make_shared<quil::RGBA>(4, 4);
        for (int k = 0; k < 16; ++k) {
            float* p = map->pixels.data() + k * 4;
            p[0] = 0.5f + 0.1f * float(seed);
            p[1] = 0.4f;
            p[2] = 0.1f;
            p[3] = 1;
        }
        PreparedLayer glass;
        glass.asset = map;
        glass.u = {0.01f, 0, 1.2f};
        glass.v = {0, 0.01f, 1.2f};
        glass.rect = {0, 0, W, H};
        glass.glassKind = 2;
        glass.refraction = 4;
        // Alternating image and glass twice makes each glass refract the composite of the layers
        // below it, so the render is drawn layer by layer.
        s.layers = {square, glass, square, glass};
        HostFrame dst(0, 0, W, H);
        quil::renderCPU(s.src->surface, dst.surface, {0, 0, W, H}, s.layers);
        s.expected = dst.storage;
        scenes.push_back(std::move(s));
    }
    // The reference renders run before any thread starts, and the pool is trimmed before the
    // threads begin.
    quil::trimScratchFrames();

    std::vector<std::thread> threads;
    // Each thread writes only its own counter, and the counters are read after every join.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // With three scenes, threads t and t + 3 render the same scene at the same time.
            const Scene& s = scenes[t % scenes.size()];
            for (int k = 0; k < 40; ++k) {
                HostFrame dst(0, 0, s.W, s.H);
                quil::renderCPU(s.src->surface, dst.surface, {0, 0, s.W, s.H}, s.layers);
                // Floats are compared bitwise (size times 4 bytes), so any change in any bit
                // counts as a failure.
                if (std::memcmp(dst.storage.data(), s.expected.data(), s.expected.size() * 4) != 0) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

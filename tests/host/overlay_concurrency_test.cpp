// test-labels: concurrency
// The overlay is drawn on the viewer's thread while another thread renders the
// same instance: the layer media the overlay reads (the anchor and size of the
// cached image) are refilled by the renders as the media change. Every draw and
// every render succeeds, and the checker sees the shared cache read under the
// instance lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "kit/pattern_still.h"
#include "kit/scratch_dir.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::DrawContext;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;

constexpr int kW = 160, kH = 90;

TEST(OverlayConcurrency, DrawsWhileAnotherThreadRenders) {
    const std::string a = quil::test::scratchPath("overlay-a.png"), b = quil::test::scratchPath("overlay-b.png");
    quil::test::writePatternStill(a, 120, 60, 3);
    quil::test::writePatternStill(b, 60, 100, 4);

    HostOptions o = quil::test::pictureOptions(kW, kH);
    auto host = quil::test::startedHost(o);
    host->setValue("layer1File", a);
    host->setValue("layer1Blur", 0.0);
    host->setValue("layer1Parallax", 3.0);
    host->setValue("layer2Enabled", 1);
    host->setValue("layer2File", b);
    host->setValue("layer2Blur", 0.0);
    quil::Track track;
    track.frames = {quil::Motion{1.1, 0.05, 0.01, -0.02, 1}};
    host->setValue("trackData", track.encode());
    ASSERT_EQ(host->createOverlay(2), kOfxStatOK);

    constexpr int kRounds = 12;
    std::atomic<int> renderFailures{0};
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        for (int i = 0; i < kRounds; ++i) {
            RenderRequest r;
            if (host->render(r) != kOfxStatOK) ++renderFailures;
        }
        done = true;
    });
    int draws = 0, drawFailures = 0;
    for (int i = 0; !done || i < 4; ++i) {
        // New media for the renders to load: the two files swap layers.
        host->setValue("layer1File", i % 2 ? b : a);
        host->setValue("layer2File", i % 2 ? a : b);
        DrawContext context;
        if (host->drawOverlay(&context) != kOfxStatOK || context.items().empty()) ++drawFailures;
        ++draws;
    }
    renderer.join();
    EXPECT_EQ(renderFailures, 0);
    EXPECT_EQ(drawFailures, 0);
    EXPECT_GE(draws, 4);
}

}  // namespace

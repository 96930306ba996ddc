// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ofx/ofx.h"
#include "runner/host/draw_context.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"

// A viewer's overlay actions on one thread while frames render on another, as
// a host with a background renderer sends them: each thread's suite calls
// belong to its own action (images, the render-time write check, records).
namespace {

using namespace quil::runner;

PenEvent at(double x, double y) { return PenEvent{{x, y}, std::nullopt, 1}; }

TEST(OverlayThreads, OverlayActionsWhileAnotherThreadRenders) {
    HostOptions o;
    o.sourceFrames = [](double, HostImage& img) { img.fill(0.5f, 0.25f, 0.125f, 1); };
    auto host = std::make_unique<Host>(o);
    host->start(bundleBinary(QUIL_PROBE_BUNDLE));
    host->setValue("gain", 2.0);
    ASSERT_EQ(host->createOverlay(2), kOfxStatOK);
    host->clearRecords();

    constexpr int kRounds = 150;
    std::atomic<int> renderFailures{0};
    std::thread renderer([&] {
        for (int i = 0; i < kRounds; ++i) {
            RenderRequest r;
            r.time = 0;
            if (host->render(r) != kOfxStatOK) ++renderFailures;
        }
    });
    int overlayFailures = 0;
    for (int i = 0; i < kRounds; ++i) {
        DrawContext ctx;
        if (host->drawOverlay(&ctx) != kOfxStatOK || ctx.items().size() != 3) ++overlayFailures;
        if (host->penDown(at(32 + i % 2, 24)) != kOfxStatOK) ++overlayFailures;
        host->penMotion(at(32 + (i + 1) % 2, 24));
        host->penUp(at(32 + (i + 1) % 2, 24));
    }
    renderer.join();
    EXPECT_EQ(renderFailures.load(), 0);
    EXPECT_EQ(overlayFailures, 0);
    EXPECT_TRUE(host->hostErrors().empty()) << host->hostErrors().front();
    ASSERT_EQ(host->undoGroups().size(), std::size_t(kRounds));
    for (const UndoGroup& g : host->undoGroups()) {
        EXPECT_EQ(g.name, "Move cross");
        EXPECT_FALSE(g.open);
    }
    EXPECT_FLOAT_EQ(host->outputImage().pixel(3, 3)[0], 1.0f);
    // Every action was recorded at depth 0: neither thread's actions nested in the other's.
    for (const ActionRecord& a : host->actions())
        if (a.action != kOfxActionInstanceChanged) EXPECT_EQ(a.depth, 0) << a.action;
}

}  // namespace

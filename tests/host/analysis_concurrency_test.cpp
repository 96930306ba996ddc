// test-labels: concurrency
// The analysis runs on the host's UI thread (inside instance-changed) while
// another thread renders the same instance: the analysis fetches frames and
// writes "trackData", the renders decode it and move the layers with it. Every
// render succeeds, the analysis stores the same track as an undisturbed one,
// and a render afterwards follows that track. Frames stay under the engine's
// parallel threshold, so the checker sees every hand-over (see
// render_concurrency_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "host/support/render_setup.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::PanShot;

// A layer picture small enough that the renders never reach the worker pool.
std::unique_ptr<Host> analysisHost(PanShot& shot, const std::string& picture) {
    HostOptions o;
    shot.install(o);
    auto host = quil::test::startedHost(std::move(o));
    host->setValue("start", 0.0);
    host->setValue("end", 9.0);
    host->setValue("layer1File", picture);
    host->setValue("layer1Blur", 0.0);
    return host;
}

TEST(AnalysisConcurrency, RendersWhileTheAnalysisRuns) {
    PanShot shot(96, 80, 2, 1, 0, 9);
    PanShot quietShot(96, 80, 2, 1, 0, 9);
    const std::string picture = quil::test::scratchPath("analysis-layer.png");
    quil::test::writePatternStill(picture, 120, 60, 7);
    auto host = analysisHost(shot, picture);
    auto quiet = analysisHost(quietShot, picture);
    ASSERT_EQ(quiet->press("analyze"), kOfxStatOK);
    const std::string expected = quiet->text("trackData");
    ASSERT_FALSE(expected.empty());

    std::atomic<bool> analysed{false};
    std::atomic<int> renders{0}, failures{0};
    std::thread renderer([&] {
        for (int i = 0; !analysed || i < 4; ++i) {
            RenderRequest r;
            r.time = i % 10;
            r.interactive = true;
            if (host->render(r) != kOfxStatOK) ++failures;
            ++renders;
        }
    });
    const int status = host->press("analyze");
    analysed = true;
    renderer.join();

    EXPECT_EQ(status, kOfxStatOK);
    EXPECT_EQ(failures.load(), 0) << (host->persistentMessage() ? host->persistentMessage()->text : "");
    EXPECT_GE(renders.load(), 4);
    EXPECT_EQ(host->text("trackData"), expected);
    EXPECT_TRUE(host->hostErrors().empty());

    // The renders after it follow the stored track: the same frame as on the
    // undisturbed instance.
    RenderRequest r;
    r.time = 7;
    ASSERT_EQ(host->render(r), kOfxStatOK);
    ASSERT_EQ(quiet->render(r), kOfxStatOK);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(host->outputImage().pixel(x, y)[c], quiet->outputImage().pixel(x, y)[c])
                    << x << "," << y << " channel " << c;
}

}  // namespace

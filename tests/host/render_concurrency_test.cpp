// test-labels: concurrency
// Two effect instances render at the same time while another thread changes
// their parameters. Every render succeeds, and afterwards each instance renders
// exactly what a fresh instance with the final settings renders.
//
// Every image here stays under the engine's parallel threshold (65,535 pixels),
// so decoding, resizing, defocus and compositing run on the rendering threads
// themselves: the checker then sees all the synchronisation (the worker pool's
// own hand-over happens inside an uninstrumented library). Glass maps, which
// are built on the pool and cached for the whole process, are left to the glass
// cache's own tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::startedHost;

constexpr int kW = 160, kH = 90;

HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
    o.sourceFrames = [](double t, HostImage& img) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float* p = img.pixel(x, y);
                p[0] = float(x) / kW, p[1] = float(y) / kH, p[2] = float(t) / 10, p[3] = 1;
            }
    };
    return o;
}

std::string trackText(double drift) {
    quil::Track track;
    for (int k = 0; k < 12; ++k) track.frames.push_back(quil::Motion{1 + 0.002 * k, 0.001 * k, drift * k, -drift * k, 1});
    return track.encode();
}

struct Files {
    std::string wide;   // 600 x 60: "Draft" reduces it
    std::string small;  // 160 x 100
};

// The settings the parameter thread cycles through; step i of one instance.
void applyStep(Host& host, int i, const Files& files) {
    host.setValue("layer1File", i % 3 == 0 ? files.small : files.wide);
    host.setValue("layer1Blur", double(4 + (i % 4) * 4));
    host.setValue("layer1X", 0.3 + 0.05 * (i % 5));
    host.setValue("layer1BlurStyle", 0);  // the bokeh styles always run on the pool
    host.setValue("layer2File", files.small);
    host.setValue("layer2Enabled", i % 2);
    host.setValue("assetRevision", i / 4);
    host.setValue("color", i % 5 == 0 ? 1 : 0);
    host.setValue("quality", i % 3);
    host.setValue("trackData", trackText(0.001 * (i % 3)));
}

TEST(RenderConcurrency, TwoInstancesRenderWhileParametersChange) {
    const Files file{quil::test::scratchPath("concurrent-wide.png"), quil::test::scratchPath("concurrent-small.png")};
    quil::test::writePatternStill(file.wide, 600, 60, 5);
    quil::test::writePatternStill(file.small, 160, 100, 6);

    auto a = startedHost(frameOptions());
    auto b = startedHost(frameOptions());
    applyStep(*a, 0, file);
    applyStep(*b, 1, file);

    constexpr int kSteps = 16, kFrames = 24;
    std::atomic<int> running{2};
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex failureLock;

    auto renderLoop = [&](Host& host) {
        for (int f = 0; f < kFrames; ++f) {
            RenderRequest r;
            r.time = f % 12;
            r.interactive = f % 2 == 1;
            if (host.render(r) != kOfxStatOK) {
                std::lock_guard<std::mutex> g(failureLock);
                if (failures++ == 0 && host.persistentMessage()) firstFailure = host.persistentMessage()->text;
            }
        }
        --running;
    };
    std::thread ra(renderLoop, std::ref(*a));
    std::thread rb(renderLoop, std::ref(*b));

    // Parameter changes until both render loops are done, and at least the
    // whole cycle once.
    int step = 2;
    while (running > 0 || step < kSteps) {
        applyStep(*a, step, file);
        applyStep(*b, step + 1, file);
        ++step;
        // Leave the render threads room to take the host's lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ra.join();
    rb.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;

    // The caches hold nothing stale: the final frame of each equals a fresh
    // instance's with the same settings.
    const int last = step - 1;
    for (auto [host, i] : {std::pair{a.get(), last}, std::pair{b.get(), last + 1}}) {
        SCOPED_TRACE(i);
        auto fresh = startedHost(frameOptions());
        applyStep(*fresh, i, file);
        RenderRequest r;
        r.time = 5;
        ASSERT_EQ(host->render(r), kOfxStatOK);
        ASSERT_EQ(fresh->render(r), kOfxStatOK);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(host->outputImage().pixel(x, y)[c], fresh->outputImage().pixel(x, y)[c])
                        << x << "," << y << " channel " << c;
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

}  // namespace

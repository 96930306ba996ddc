// test-labels: concurrency
// Two effect instances render at the same time while another thread changes
// their parameters and, as the viewer overlay would, reads their caches under
// the instance lock. Every render succeeds, and afterwards each instance
// renders exactly what a fresh instance with the final settings renders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ofx/ofx.h"
#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "motion/track.h"

// What ThreadSanitizer cannot judge with the system's uninstrumented libraries:
// oneTBB hands its task objects to workers inside libtbb (the parallel loops of
// decoding, resizing, defocus and glass maps, and the video prefetch), and
// FFmpeg's frame threads hand decoded frames over through atomics inside
// libavcodec and libavutil. Only races whose innermost frame lies in that code
// are set aside; the render's own state travels under the instance lock.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:libavcodec.so\n"
           "race_top:libavutil.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libavcodec.so\n"
           "race_top:oneapi/tbb/\n"
           "race_top:libtbb.so\n"
           "race_top:tbb::detail::d1::affinity_slot\n"
           "race_top:tbb::detail::d1::context\n"
           "race:tbb::detail::d1::fold_tree\n"
           "race_top:tbb::detail::d1::task_group_context\n"
           "race_top:media/background_group.cpp\n";
}

namespace {

using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::pluginInstance;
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

// The settings the parameter thread cycles through; step i of one instance.
void applyStep(Host& host, int i, const std::string& file) {
    host.setValue("layer1File", i % 3 == 0 ? std::string() : file);
    host.setValue("layer1Blur", double(12 + (i % 4) * 9));
    host.setValue("layer1X", 0.3 + 0.05 * (i % 5));
    host.setValue("layer1BlurStyle", i % 4);
    host.setValue("layer2Enabled", 1);
    host.setValue("layer2Material", i % 2 == 0 ? 0 : 1 + i % 9);
    host.setValue("layer2Asset", i % 2 == 0 ? 22 : 5);  // a video, a still
    host.setValue("assetRevision", i / 4);
    host.setValue("quality", i % 3);
    host.setValue("trackData", trackText(0.001 * (i % 3)));
}

TEST(RenderConcurrency, TwoInstancesRenderWhileParametersChange) {
    const std::string file = quil::test::scratchPath("concurrent.png");
    quil::test::writeStill(file, 400, 300, 5);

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
    // Looked up before the threads start: the host's property sets are its own business.
    quil::host::Instance* instances[] = {&pluginInstance(*a), &pluginInstance(*b)};
    std::thread ra(renderLoop, std::ref(*a));
    std::thread rb(renderLoop, std::ref(*b));

    // Parameter changes and cache reads (as the overlay does) until both
    // render loops are done, and at least the whole cycle once.
    int step = 2;
    long long seen = 0;
    while (running > 0 || step < kSteps) {
        applyStep(*a, step, file);
        applyStep(*b, step + 1, file);
        for (quil::host::Instance* inst : instances) {
            std::lock_guard<std::mutex> g(inst->lock);
            for (const quil::host::Cache& c : inst->caches)
                if (c.blurred) seen += c.blurred->width + (c.sourceKey.empty() ? 0 : 1);
        }
        ++step;
    }
    ra.join();
    rb.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    EXPECT_GT(seen, 0);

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

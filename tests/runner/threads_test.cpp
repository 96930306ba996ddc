// test-labels: concurrency
#include <gtest/gtest.h>

#include "ofx/ofx.h"
#include "runner/host/host.h"

// Plug-in threads spawned through the multithread suite call the host's suites
// at the same time; the result must equal a render on one thread.
namespace {

using namespace quil::runner;

TEST(HostThreads, RowsSpreadOverHostThreadsMatchOneThread) {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, 37, 23};
    o.source.negativeRowBytes = true;
    o.sourceFrames = [](double t, HostImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                float* p = img.pixel(x, y);
                p[0] = float(x), p[1] = float(y), p[2] = float(t), p[3] = 1;
            }
    };
    Host serial(o), threaded(o);
    serial.start(bundleBinary(QUIL_PROBE_BUNDLE));
    threaded.start(bundleBinary(QUIL_PROBE_BUNDLE));
    threaded.setValue("mode", 2);  // four host threads
    for (Host* h : {&serial, &threaded}) h->setValue("gain", 3.0);
    for (int frame = 0; frame < 8; ++frame) {
        RenderRequest r;
        r.time = frame;
        ASSERT_EQ(serial.render(r), kOfxStatOK);
        ASSERT_EQ(threaded.render(r), kOfxStatOK);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(threaded.outputImage().pixel(x, y)[c], serial.outputImage().pixel(x, y)[c]);
        EXPECT_EQ(threaded.outputImage().pixel(36, 22)[2], 3.0f * frame);
    }
    EXPECT_TRUE(threaded.hostErrors().empty());
}

}  // namespace

// What the render action reads for the layers, seen through the frames it
// renders: every parameter at the render time, and the camera motion of the
// stored track as the tracking type, freezes and smoothing reduce it. Glass maps,
// glass optics and the proximity rescaling are tested with the layer media
// (tests/media/layer_media_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ofx/ofx.h"
#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::outputPixels;
using quil::test::startedHost;

constexpr int kW = 96, kH = 54;

// A source whose every pixel differs from its neighbours, so that a glass layer
// anywhere shows where it is.
HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
    o.sourceFrames = [](double, HostImage& image) {
        for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                float* p = image.pixel(x, y);
                p[0] = float(x) / kW, p[1] = float(y) / kH, p[2] = float((x * 7 + y * 3) % 11) / 11, p[3] = 1;
            }
    };
    return o;
}

std::string failure(const Host& host) { return host.persistentMessage() ? host.persistentMessage()->text : "none"; }

// Every parameter is read at the render time, not at the host's current time.
TEST(RenderLayers, ParametersAreReadAtTheRenderTime) {
    auto keyed = startedHost(frameOptions()), fixed = startedHost(frameOptions());
    for (Host* h : {keyed.get(), fixed.get()}) h->setValue("layer1Material", 2);
    keyed->setKey("layer1X", 0, 0.2);
    keyed->setKey("layer1X", 10, 0.8);
    keyed->setKey("layer1Size", 0, 0.3);
    keyed->setKey("layer1Size", 10, 0.6);
    fixed->setValue("layer1X", 0.8);
    fixed->setValue("layer1Size", 0.6);
    ASSERT_EQ(keyed->time(), 0);
    RenderRequest r;
    r.time = 10;
    ASSERT_EQ(keyed->render(r), kOfxStatOK) << failure(*keyed);
    ASSERT_EQ(fixed->render(r), kOfxStatOK) << failure(*fixed);
    EXPECT_EQ(outputPixels(*keyed), outputPixels(*fixed));
    RenderRequest start;
    ASSERT_EQ(fixed->render(start), kOfxStatOK);
    const std::vector<float> fixedAtStart = outputPixels(*fixed);
    ASSERT_EQ(keyed->render(start), kOfxStatOK);
    EXPECT_NE(outputPixels(*keyed), fixedAtStart) << "the keys differ at time 0";
}

// The layers follow the stored track, smoothed and reduced to the tracking
// type: dropping a component gives what a track without it gives.
TEST(RenderLayers, CameraMotionFollowsTrackingTypeFreezesAndSmoothing) {
    auto trackOf = [](bool rotateAndZoom, bool moveX) {
        quil::Track t;
        for (int k = 0; k <= 10; ++k) {
            const double angle = rotateAndZoom ? 0.01 * k * k : 0, zoom = rotateAndZoom ? 1 + 0.01 * k : 1;
            t.frames.push_back({zoom * std::cos(angle), zoom * std::sin(angle), moveX ? 0.002 * k * k : 0, -0.01 * k, 1});
        }
        return t.encode();
    };
    auto layersFor = [](const std::string& track, int mode, bool freezeX, double smoothing) {
        auto host = startedHost(frameOptions());
        host->setValue("layer1Material", 3);
        host->setValue("trackData", track);
        host->setValue("motionMode", mode);
        host->setValue("freezeX", freezeX ? 1 : 0);
        host->setValue("smoothing", smoothing);
        RenderRequest r;
        r.time = 6;
        EXPECT_EQ(host->render(r), kOfxStatOK) << failure(*host);
        return outputPixels(*host);
    };
    // Frames of layers placed alike up to rounding.
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return quil::test::maxAbsDiff(a, b) < 1e-3f;
    };
    const std::string full = trackOf(true, true);
    const std::vector<float> followed = layersFor(full, 0, false, 0);
    EXPECT_FALSE(same(followed, layersFor(std::string(), 0, false, 0))) << "the track moves the layer";
    EXPECT_TRUE(same(layersFor(full, 1, false, 0), layersFor(trackOf(false, true), 0, false, 0)))
        << "position only";
    EXPECT_TRUE(same(layersFor(full, 4, true, 0), layersFor(trackOf(true, false), 0, false, 0)))
        << "custom with X frozen";
    EXPECT_TRUE(same(layersFor(full, 0, true, 0), followed)) << "freeze flags act only in the custom type";
    EXPECT_FALSE(same(layersFor(full, 0, false, 0.5), followed)) << "smoothing";
}

}  // namespace

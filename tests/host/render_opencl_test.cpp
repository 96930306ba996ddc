// The render action on a host's OpenCL queue and buffers: the same frame as the
// CPU render, and the refusals a host's buffers can earn. Runs on the first
// OpenCL device (PoCL here); skips, saying why, where there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compositing/opencl_device.h"
#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostImage;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::outputPixels;
using quil::test::startedHost;

constexpr int kW = 96, kH = 54;

#define REQUIRE_OPENCL()                                                                   \
    do {                                                                                   \
        if (const auto why = quil::openCLUnavailable()) GTEST_SKIP() << "OpenCL: " << *why; \
    } while (0)

// A source whose pixels differ from their neighbours, alpha below 1 in places.
HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
    o.sourceFrames = [](double, HostImage& image) {
        for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                float* p = image.pixel(x, y);
                const float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
                p[0] = a * float(x) / kW, p[1] = a * float(y) / kH, p[2] = a * float((x * 7 + y * 3) % 11) / 11;
                p[3] = a;
            }
    };
    return o;
}

std::string failure(const Host& host) { return host.persistentMessage() ? host.persistentMessage()->text : "none"; }

// Largest per-channel difference, NaN in one of them counting as infinite.
float worstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        const float d = std::fabs(a[i] - b[i]);
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
    }
    return worst;
}

// The frame rendered on the CPU and with OpenCL, each on a fresh output.
TEST(RenderOpenCL, SameFrameAsTheCpu) {
    REQUIRE_OPENCL();
    struct Case {
        const char* name;
        std::function<void(HostOptions&)> options;
        std::function<void(Host&)> setUp;
        std::optional<OfxRectI> window;
    };
    auto none = [](HostOptions&) {};
    auto stillWithBlur = [](Host& h) {
        h.setValue("layer1Size", 0.7);
        h.setValue("layer1Rotation", 12.0);
        h.setValue("layer1Blur", 6.0);
    };
    auto stillUnderGlass = [&](Host& h) {
        stillWithBlur(h);
        h.setValue("layer2Enabled", 1);
        h.setValue("layer2Material", 7);
        h.setValue("layer2Size", 0.5);
        h.setValue("layer2Refraction", 30.0);
        h.setValue("layer2Dispersion", 0.3);
    };
    const Case cases[] = {
        {"a blurred still", none, stillWithBlur, {}},
        {"a still in Overlay, part of the frame", none,
         [&](Host& h) {
             stillWithBlur(h);
             h.setValue("layer1BlendMode", 4);
         },
         OfxRectI{10, 5, 70, 40}},
        {"glass over a still", none, stillUnderGlass, {}},
        {"glass over a still, rows stored downwards and padded",
         [](HostOptions& o) {
             o.source.negativeRowBytes = o.output.negativeRowBytes = true;
             o.source.rowPaddingBytes = 32;
             o.output.rowPaddingBytes = 16;
         },
         stillUnderGlass, {}},
        {"unpremultiplied source", [](HostOptions& o) { o.source.premultiplication = kOfxImageUnPreMultiplied; },
         stillUnderGlass, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOptions o = frameOptions();
        c.options(o);
        auto host = startedHost(o);
        c.setUp(*host);
        RenderRequest r;
        r.window = c.window;
        host->outputImage().fill(0.25f, 0.5f, 0.75f, 1);
        ASSERT_EQ(host->render(r), kOfxStatOK) << failure(*host);
        const std::vector<float> cpu = outputPixels(*host);
        host->outputImage().fill(0.25f, 0.5f, 0.75f, 1);
        r.openCL = true;
        ASSERT_EQ(host->render(r), kOfxStatOK) << failure(*host);
        const std::vector<float> gpu = outputPixels(*host);
        EXPECT_LE(worstDifference(cpu, gpu), 1e-5f);
        EXPECT_TRUE(host->hostErrors().empty()) << host->hostErrors().front();
    }
}

// Rows whose length is not a multiple of 16 bytes cannot be read as float4
// rows: the render fails and says so, and the output stays as it was.
TEST(RenderOpenCL, MisalignedRowsAreRefused) {
    REQUIRE_OPENCL();
    for (bool source : {true, false}) {
        SCOPED_TRACE(source ? "source rows 8 bytes longer" : "output rows 8 bytes longer");
        HostOptions o = frameOptions();
        (source ? o.source : o.output).rowPaddingBytes = 8;
        auto host = startedHost(o);
        host->outputImage().fill(7, 7, 7, 7);
        const std::vector<float> before = outputPixels(*host);
        RenderRequest r;
        r.openCL = true;
        EXPECT_EQ(host->render(r), kOfxStatFailed);
        EXPECT_EQ(failure(*host), "OpenCL RGBA row stride must be aligned to 16 bytes.");
        EXPECT_EQ(outputPixels(*host), before);
        EXPECT_TRUE(host->hostErrors().empty()) << host->hostErrors().front();
    }
}

}  // namespace

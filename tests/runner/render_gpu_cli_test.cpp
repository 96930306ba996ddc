// `quillane render --gpu`: the standalone host renders with OpenCL on the first
// OpenCL device (PoCL here) and writes what the CPU render writes. Skips, saying
// why, where there is no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "compositing/opencl_device.h"
#include "runner/cli/source_clip.h"
#include "runner/support/scratch.h"

namespace {

using quil::RGBA;
using quil::test::contains;
using quil::test::runTool;
using quil::test::ScratchDir;
using quil::test::ToolRun;

#define REQUIRE_OPENCL()                                                                   \
    do {                                                                                   \
        if (const auto why = quil::openCLUnavailable()) GTEST_SKIP() << "OpenCL: " << *why; \
    } while (0)

RGBA readFrame(const std::string& path, long long frame) {
    RGBA p;
    quil::runner::openSourceClip(path)->read(frame, p);
    return p;
}

// The three-layer shot: an included still with a lens blur, an included video
// and a glass sphere with colour fringing over both, rendered on the CPU and
// with --gpu into float TIFFs.
TEST(RenderGpuCommand, ThreeLayerShotMatchesTheCpuRender) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    REQUIRE_OPENCL();
    ScratchDir dir;
    const std::string source = dir / "seq.%04d.png";
    quil::test::writeRampSequence(source, 160, 90, 1, 2);
    const std::string shot = std::string("render --bundle ") + QUIL_REAL_BUNDLE + " --source " + source +
                             " --set layer1Asset=2 --set layer1Size=0.8 --set layer1Blur=12"
                             " --set layer2Enabled=on --set layer2Asset=22 --set layer2Size=0.5 --set layer2X=0.3"
                             " --set layer3Enabled=on --set layer3Material=7 --set layer3Size=0.45"
                             " --set layer3Refraction=40 --set layer3Dispersion=0.3";
    const ToolRun cpu = runTool(shot + " --out " + (dir / "cpu.%04d.tif"));
    ASSERT_EQ(cpu.status, 0) << cpu.out;
    const ToolRun gpu = runTool(shot + " --gpu --out " + (dir / "gpu.%04d.tif"));
    ASSERT_EQ(gpu.status, 0) << gpu.out;
    EXPECT_FALSE(contains(gpu.out, "host:")) << gpu.out;
    for (long long frame : {1, 2}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const RGBA a = readFrame(dir / "cpu.%04d.tif", frame), b = readFrame(dir / "gpu.%04d.tif", frame);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        float worst = 0;
        const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
        for (std::size_t i = 0; i < n; ++i) {
            const float d = std::fabs(a.pixels.data()[i] - b.pixels.data()[i]);
            worst = std::isnan(d) ? INFINITY : std::max(worst, d);
        }
        EXPECT_LE(worst, 1e-5f);
    }
    // The layers show: the render is not the source.
    const RGBA plain = readFrame(source, 1), rendered = readFrame(dir / "gpu.%04d.tif", 1);
    float moved = 0;
    for (std::size_t i = 0; i < std::size_t(plain.width) * std::size_t(plain.height) * 4; ++i)
        moved = std::max(moved, std::fabs(plain.pixels.data()[i] - rendered.pixels.data()[i]));
    EXPECT_GT(moved, 0.1f);
#endif
}

// A plug-in that does not say it renders with OpenCL is not asked to.
TEST(RenderGpuCommand, RefusesAPlugInWithoutOpenCL) {
    ScratchDir dir;
    const std::string source = dir / "seq.%04d.png";
    quil::test::writeRampSequence(source, 32, 24, 1, 1);
    const ToolRun r = runTool(std::string("render --bundle ") + QUIL_PROBE_BUNDLE + " --source " + source +
                              " --gpu --out " + (dir / "out.%04d.tif"));
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.out, "The plug-in does not render with OpenCL.")) << r.out;
}

}  // namespace

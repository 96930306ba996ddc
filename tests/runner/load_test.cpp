// test-labels: nosan
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner/cli/frame_writer.h"
#include "runner/cli/project.h"
#include "runner/cli/render_session.h"
#include "runner/cli/source_clip.h"
#include "runner/host/bundle.h"
#include "runner/support/scratch.h"
#include "kit/file_bytes.h"
#include "tests/media/support/clip_writer.h"

// Renders under load: a long render in one process whose memory must not grow
// with the frame count, and many renders of one project at the same time. Too
// slow for the sanitizer builds.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;

// Resident and peak resident bytes of this process ("VmRSS", "VmHWM").
struct Resident {
    long long now = 0, peak = 0;
};
Resident resident() {
    Resident r;
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kb) r.now = kb << 10;
        else if (key == "VmHWM:" && status >> kb) r.peak = kb << 10;
    }
    return r;
}

double mib(long long bytes) { return double(bytes) / (1 << 20); }

// 10,000 frames of a small video through the product's effect with a blurred
// still layer and a looping video layer, into an H.264 file: after the first
// hundred frames (every cache filled, every thread started) the process must
// not keep growing. A per-frame leak of even one 64 x 48 float frame would add
// ~470 MiB by the end.
TEST(LoadRender, TenThousandFramesKeepMemoryFlat) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    constexpr int kFrames = 10000;
    ScratchDir dir;
    quil::test::ClipOptions source;
    source.width = 64;
    source.height = 48;
    source.frames = kFrames;
    source.gop = 250;
    quil::test::writeClip(dir / "long.mp4", source);
    quil::test::ClipOptions loop;
    loop.width = 40;
    loop.height = 30;
    loop.frames = 37;  // loops 270 times, never in step with the source
    // (40 x 30: the scaler once wrote past such a layer's packed rows, which a
    // long render turned into heap corruption.)
    quil::test::writeClip(dir / "loop.mp4", loop);

    RenderSession session(bundleBinary(QUIL_REAL_BUNDLE), openSourceClip(dir / "long.mp4"), 0, kFrames - 1);
    for (const std::string& edit :
         {std::string("layer1Enabled=1"), std::string("layer1Blur=6"), std::string("layer2Enabled=1"),
          "layer2File=" + (dir / "loop.mp4"), std::string("layer2Loop=1"), std::string("layer2Size=0.5")})
        applyEdit(session.host(), parseEdit(edit));
    auto writer = openFrameWriter({dir / "out.mp4", 64, 48, 25, 0}, kFrames);
    Resident at100, atEnd;
    RenderOptions options;
    options.progress = false;
    session.render(0, kFrames - 1, options, [&](long long f, const float* top, std::ptrdiff_t stride) {
        writer->write(f, top, stride);
        if (f == 99) at100 = resident();
        if (f == kFrames - 1) atEnd = resident();
    });
    writer->finish();
    std::cout << "resident after frame 100: " << mib(at100.now) << " MiB (peak " << mib(at100.peak)
              << " MiB); after frame 10000: " << mib(atEnd.now) << " MiB (peak " << mib(atEnd.peak) << " MiB)\n";
    EXPECT_LT(atEnd.now - at100.now, 24ll << 20) << "resident memory grew over the render";
    EXPECT_LT(atEnd.peak - at100.peak, 24ll << 20) << "the peak grew over the render";
    EXPECT_EQ(openSourceClip(dir / "out.mp4")->info().last, kFrames - 1);
#endif
}

// 16 renders of one project at once, half of them editing it (each saves its
// own gain) and half only loading it: every render succeeds, each output is the
// source times a gain the project held (an editor's: exactly its own), and the
// project ends as one complete file, never a mixture or a torn write.
TEST(LoadRender, SixteenRendersShareOneProject) {
    constexpr int kRuns = 16;
    ScratchDir dir;
    const std::string source = dir / "seq.%04d.png";
    quil::test::writeRampSequence(source, 32, 24, 1, 4);
    const std::string project = dir / "shot.json";
    auto gainOf = [](int run) { return 0.25 + 0.05 * run; };  // editors: even runs
    ASSERT_EQ(quil::test::runTool(std::string("render --bundle ") + QUIL_PROBE_BUNDLE + " --source " + source +
                                  " --frames 1 --out " + (dir / "first.png") + " --project " + project +
                                  " --set gain=0.2")
                  .status,
              0);
    std::string script;
    for (int i = 0; i < kRuns; ++i) {
        const std::string run = std::to_string(i);
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.2f", gainOf(i));
        script += "( " + std::string(QUIL_TOOL) + " render --bundle " + QUIL_PROBE_BUNDLE + " --source " + source +
                  " --out " + (dir / ("out" + run + ".%04d.tif")) + " --project " + project +
                  (i % 2 == 0 ? std::string(" --set gain=") + gain : std::string()) + " > " +
                  (dir / ("log" + run)) + " 2>&1; echo $? > " + (dir / ("status" + run)) + " ) &\n";
    }
    script += "wait\n";
    quil::test::runShell(script);

    std::vector<double> saved = {0.2};
    for (int i = 0; i < kRuns; i += 2) saved.push_back(gainOf(i));
    const auto sourceClip = openSourceClip(source);
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("render " + std::to_string(i));
        const std::string run = std::to_string(i);
        ASSERT_EQ(quil::test::readText(dir / ("status" + run)), "0\n") << quil::test::readText(dir / ("log" + run));
        const auto output = openSourceClip(dir / ("out" + run + ".%04d.tif"));
        for (long long f = 1; f <= 4; ++f) {
            RGBA in, out;
            sourceClip->read(f, in);
            output->read(f, out);
            const double red = (in.row(12) + 16 * 4)[0], got = (out.row(12) + 16 * 4)[0];
            if (i % 2 == 0) {
                EXPECT_NEAR(got, red * gainOf(i), 1e-5) << "frame " << f;
                continue;
            }
            bool known = false;
            for (double g : saved) known = known || std::fabs(got - red * g) < 1e-5;
            EXPECT_TRUE(known) << "frame " << f << " red " << got << " is no saved gain's";
        }
    }
    // One editor's gain, wherever the project keeps it.
    std::vector<double> gains;
    const auto collect = [&](const auto& self, const nlohmann::json& j) -> void {
        if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (it.key() == "gain" && it.value().is_number()) gains.push_back(it.value().get<double>());
                self(self, it.value());
            }
        else if (j.is_array())
            for (const auto& e : j) self(self, e);
    };
    const std::string text = quil::test::readText(project);
    collect(collect, nlohmann::json::parse(text));
    ASSERT_EQ(gains.size(), 1u) << text;
    bool oneOfThem = false;
    for (int i = 0; i < kRuns; i += 2) oneOfThem = oneOfThem || std::fabs(gains[0] - gainOf(i)) < 1e-9;
    EXPECT_TRUE(oneOfThem) << text;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(project).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
            << "a temporary file was left behind: " << entry.path();
}

}  // namespace

// `quillane studio` run as a user runs it: over a frame of a clip, with a
// virtual display of the test's own (a picture with --screenshot, Apply with
// the window's scripted input, the project saved), and without any display,
// where it refuses and leaves the project alone. Every run has a time limit: a
// window that never closes fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/file_bytes.h"
#include "kit/virtual_display.h"
#include "runner/cli/frame_writer.h"
#include "support/scratch.h"

namespace {

using quil::test::contains;
using quil::test::runShell;
using quil::test::ScratchDir;
using quil::test::ToolRun;

const std::string kBundle = std::string(" --bundle ") + QUIL_REAL_BUNDLE;
// `timeout` answers 124 when it had to stop the tool.
const int kTimedOut = 124;

// The tool with a display (":N") or none (""), stopped after two minutes.
ToolRun tool(const std::string& display, const std::string& args, const std::string& vars = "") {
    const std::string env =
        (display.empty() ? "env -u DISPLAY -u WAYLAND_DISPLAY" : "env -u WAYLAND_DISPLAY DISPLAY=" + display) + vars;
    return runShell(env + " timeout 120 " + QUIL_TOOL + " " + args + kBundle);
}

// Frames 0..frames-1 of a 160 x 120 textured picture panning 2 pixels right per
// frame, as PNG files; returns their pattern.
std::string writePan(const ScratchDir& dir, int frames) {
    const int w = 160, h = 120;
    auto texture = [](int x, int y) {
        auto lattice = [](int i, int j) {
            std::uint32_t v = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u;
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            return float(v & 0xffffu) / 65535.0f;
        };
        const double u = x / 9.0, v = y / 9.0;
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fx = u - i, fy = v - j;
        const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
        return float((a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy);
    };
    const std::string pattern = dir / "pan.%04d.png";
    auto writer = quil::runner::openFrameWriter({pattern, w, h, 24, 8}, frames);
    std::vector<float> rgba(std::size_t(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = &rgba[(std::size_t(y) * w + std::size_t(x)) * 4];
                p[0] = p[1] = p[2] = texture(x + 40 - 2 * f, y);
                p[3] = 1;
            }
        writer->write(f, rgba.data(), w * 4);
    }
    writer->finish();
    return pattern;
}

// Width and height a PNG file declares (0, 0 when it is not one).
std::pair<int, int> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), 24);
    if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    auto be = [&](int at) { return int(h[at]) << 24 | int(h[at + 1]) << 16 | int(h[at + 2]) << 8 | int(h[at + 3]); };
    return {be(16), be(20)};
}

// Pictures kept in the build tree for people to look at.
std::string artifact(const std::string& name) {
    const char* build = std::getenv("QUIL_BUILD_DIR");
    const std::filesystem::path dir = std::filesystem::path(build ? build : "/tmp") / "test-artifacts" / "windows";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StudioCli, RefusalsAndNoDisplayLeaveTheProjectAlone) {
    ScratchDir dir;
    const std::string pan = writePan(dir, 4), project = dir / "shot.json";
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"studio --source " + pan, 2, "--source and --frame are required"},
        {"studio --source " + pan + " --frame x", 2, "--frame takes a frame number, not \"x\""},
        {"studio --source " + pan + " --frame 9 --project " + project, 1, "quillane: Frame 9 is outside the clip's frames 0-3."},
        {"studio --source " + pan + " --frame 2 --project " + project, 1, "quillane: Quillane studio needs a display.\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool("", c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << c.args << "\n" << r.out;
        EXPECT_FALSE(std::filesystem::exists(project));
    }
}

class StudioCliOnADisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_.ok()) GTEST_SKIP() << "no virtual display: " << display_.problem();
    }
    // The library store of these runs, away from the user's.
    std::string env() const { return " XDG_CONFIG_HOME=" + dir_.path.string(); }
    quil::test::VirtualDisplay display_;
    ScratchDir dir_;
};

TEST_F(StudioCliOnADisplay, ScreenshotScaledToTheScreenThenCancels) {
    const std::string pan = writePan(dir_, 4), project = dir_ / "shot.json", picture = artifact("cli_studio.png");
    std::filesystem::remove(picture);
    const ToolRun r = tool(display_.name(), "studio --source " + pan + " --frame 1 --project " + project +
                                                " --set layer1Enabled=1 --screenshot " + picture,
                           env());
    EXPECT_NE(r.status, kTimedOut);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "cancelled; nothing changed")) << r.out;
    // 1400 x 720 points on a 1280-pixel-wide screen: scaled down as a whole.
    const auto [w, h] = pngSize(picture);
    EXPECT_EQ(w, 1280);
    EXPECT_NEAR(h, 720 * 1280 / 1400, 1);
    EXPECT_FALSE(std::filesystem::exists(project));
}

TEST_F(StudioCliOnADisplay, WhatIsAppliedIsSavedInTheProject) {
    const std::string pan = writePan(dir_, 4), project = dir_ / "shot.json";
    const ToolRun r = tool(display_.name(),
                           "studio --source " + pan + " --frame 1 --project " + project +
                               " --set layer1Enabled=1 --set layer1X=0.5 --window-script "
                               "'wait 2; drag view by 69.333 0; wait 2; click Apply changes'",
                           env());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "applied; saved the layers in")) << r.out;
    // A 4:3 shot's Camera view is 520 / 0.75 = 693.3 points wide: the drag is a tenth of it.
    const std::string text = readText(project);
    const std::size_t at = text.find("\"layer1X\":");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(at + 10)), 0.6, 2e-3) << text;  // within a pixel
}

}  // namespace

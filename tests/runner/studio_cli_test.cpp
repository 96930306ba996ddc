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
#include "kit/window_pictures.h"
#include "runner/cli/frame_writer.h"
#include "support/pan_frames.h"
#include "support/scratch.h"

namespace {

using quil::test::readText;
using quil::test::writePan;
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
    const std::string pan = writePan(dir_, 4), project = dir_ / "shot.json", picture = quil::test::windowArtifact("cli_studio.png");
    std::filesystem::remove(picture);
    const ToolRun r = tool(display_.name(), "studio --source " + pan + " --frame 1 --project " + project +
                                                " --set layer1Enabled=1 --screenshot " + picture,
                           env());
    EXPECT_NE(r.status, kTimedOut);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "cancelled; nothing changed")) << r.out;
    // 1400 x 720 points on a 1280-pixel-wide screen: scaled down as a whole.
    const auto [w, h] = quil::test::pngSize(picture);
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

// `quillane review` and the analysis progress window of `quillane analyze`, run
// as a user runs them: with a virtual display of the test's own (pictures with
// --screenshot, Cancel with the window's scripted input), and without any
// display, where the analysis still runs and the review refuses. Every run has a
// time limit: a window that never closes fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/window_pictures.h"
#include "kit/file_bytes.h"
#include "kit/virtual_display.h"
#include "runner/cli/frame_writer.h"
#include "support/pan_frames.h"
#include "support/scratch.h"

namespace {

using quil::test::writePan;
using quil::test::contains;
using quil::test::runShell;
using quil::test::ScratchDir;
using quil::test::ToolRun;

// Starts with a space so it can follow the last argument directly; every run below ends with the
// real bundle.
const std::string kBundle = std::string(" --bundle ") + QUIL_REAL_BUNDLE;
// `timeout` answers 124 when it had to stop the tool.
const int kTimedOut = 124;

// The tool with a display (":N") or none (""), stopped after two minutes.
ToolRun tool(const std::string& display, const std::string& args) {
    // Without a display both variables are removed; with one, WAYLAND_DISPLAY is still removed, so
    // the tool can only reach the X display named, such as ":N".
    const std::string env = display.empty() ? "env -u DISPLAY -u WAYLAND_DISPLAY" : "env -u WAYLAND_DISPLAY DISPLAY=" + display;
    // timeout stops the tool after 120 seconds and exits with 124 (kTimedOut). runShell merges
    // stdout and stderr, so messages from either appear in out.
    return runShell(env + " timeout 120 " + QUIL_TOOL + " " + args + kBundle);
}

// Truncates any existing file; a failure to open it goes unreported.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ReviewCli, WithoutADisplayTheAnalysisRunsAndTheReviewRefuses) {
    ScratchDir dir;
    // Eight frames, so that the count in "Analyzed 8 frames" can be checked.
    const std::string pan = writePan(dir, 8), project = dir / "shot.json";
    // An ASSERT, because the review below needs the project this run stores.
    const ToolRun analyzed = tool("", "analyze --source " + pan + " --project " + project);
    ASSERT_EQ(analyzed.status, 0) << analyzed.out;
    EXPECT_TRUE(contains(analyzed.out, "Analyzed 8 frames")) << analyzed.out;

    const ToolRun reviewed = tool("", "review --project " + project);
    // A refusal exits with 1, not the 2 that a missing option gives in the next test.
    EXPECT_EQ(reviewed.status, 1) << reviewed.out;
    EXPECT_TRUE(contains(reviewed.out, "quillane: Tracking review needs a display.\n")) << reviewed.out;
}

TEST(ReviewCli, RefusalsBeforeAnyWindow) {
    ScratchDir dir;
    // A project whose trackData the tool rejects as an invalid tracking sample.
    writeText(dir / "broken.json", R"({"params": {"trackData": "QUIL1 0 2\n1 0 0 0 1\n"}})");
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    // A missing required option exits with 2; an absent project or an unreadable track exits with
    // 1.
    const Case cases[] = {
        {"review", 2, "--project is required"},
        {"review --project " + (dir / "none.json"), 1, "quillane: Project " + (dir / "none.json") + " does not exist."},
        {"review --project " + (dir / "broken.json"), 1, "quillane: Invalid tracking sample."},
    };
    // Each case runs with no display, so the refusal must come before any window would be needed.
    for (const Case& c : cases) {
        const ToolRun r = tool("", c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << c.args << "\n" << r.out;
    }
}

class ReviewCliOnADisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips instead of failing when no virtual display could be started; problem() gives the
        // reason.
        if (!display_.ok()) GTEST_SKIP() << "no virtual display: " << display_.problem();
    }
    quil::test::VirtualDisplay display_;
    ScratchDir dir_;
};

TEST_F(ReviewCliOnADisplay, ScreenshotsOfBothWindowsThenTheyClose) {
    const std::string pan = writePan(dir_, 12), project = dir_ / "shot.json";
    const std::string progress = quil::test::windowArtifact("cli_analysis_progress.png"), review = quil::test::windowArtifact("cli_tracking_review.png"),
                      alert = quil::test::windowArtifact("cli_no_tracking.png");
    // Old pictures are removed, so the pngSize checks read this run's output and not a leftover.
    for (const std::string& p : {progress, review, alert}) std::filesystem::remove(p);

    const ToolRun analyzed = tool(display_.name(), "analyze --source " + pan + " --project " + project +
                                                       " --screenshot " + progress);
    ASSERT_EQ(analyzed.status, 0) << analyzed.out;
    EXPECT_TRUE(contains(analyzed.out, "stored the track")) << analyzed.out;
    // The progress window's picture is expected at 440 x 145 pixels.
    EXPECT_EQ(quil::test::pngSize(progress), std::make_pair(440, 145));

    const ToolRun reviewed = tool(display_.name(), "review --project " + project + " --screenshot " + review);
    // Checked apart from the status, so a window that never closed shows up as a timeout.
    EXPECT_NE(reviewed.status, kTimedOut);
    EXPECT_EQ(reviewed.status, 0) << reviewed.out;
    EXPECT_EQ(quil::test::pngSize(review), std::make_pair(900, 550));

    // With an empty track, the review shows an alert window instead, still exits with 0, and its
    // picture is 420 x 130.
    writeText(dir_ / "empty.json", R"({"params": {"trackData": ""}})");
    const ToolRun empty = tool(display_.name(), "review --project " + (dir_ / "empty.json") + " --screenshot " + alert);
    EXPECT_EQ(empty.status, 0) << empty.out;
    EXPECT_EQ(quil::test::pngSize(alert), std::make_pair(420, 130));
}

TEST_F(ReviewCliOnADisplay, CancelInTheProgressWindowLeavesTheProjectAsItWas) {
    const std::string pan = writePan(dir_, 30), project = dir_ / "shot.json";
    // A first analysis without a display, over frames 0-9, gives the project a track; its bytes
    // are recorded to compare after the cancel.
    ASSERT_EQ(tool("", "analyze --source " + pan + " --project " + project + " --frames 0-9").status, 0);
    const std::vector<std::uint8_t> before = quil::test::readBytes(project);

    // The scripted input waits 2 seconds, then clicks Cancel while the 30 frames are being
    // analysed.
    const ToolRun cancelled = tool(display_.name(), "analyze --source " + pan + " --project " + project +
                                                        " --window-script 'wait 2; click Cancel'");
    EXPECT_EQ(cancelled.status, 1) << cancelled.out;
    EXPECT_TRUE(contains(cancelled.out, "Cancelled. Previous tracking preserved.")) << cancelled.out;
    // Equal bytes show that the cancelled run left the project file unchanged.
    EXPECT_EQ(quil::test::readBytes(project), before);
}

}  // namespace

// test-labels: farm-nosan
// (One label: CTest takes -L and -LE as patterns, so "farm" and "nosan" both
// match it; the suites register one label per file. nosan: 96-frame renders
// of the three-layer shot take minutes in the sanitizer build; farm_cli_test
// drives the same farm code there with the probe plug-in.)
// A render split into chunks equals the one-process render: a chunk that
// starts mid-shot renders the same frames (video layers, caches and the track
// do not depend on where a render starts), and the chunks of `--farm script`,
// run in any order, give the same image sequence and the same video.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/file_bytes.h"
#include "support/farm_shot.h"
#include "support/scratch.h"

namespace {

using quil::test::contains;
using quil::test::farmShot;
using quil::test::runShell;
using quil::test::ScriptLines;
using quil::test::scriptLines;
using quil::test::runTool;
using quil::test::ScratchDir;

const std::string kBundle = std::string(" --bundle ") + QUIL_REAL_BUNDLE;

std::string writeLine(const ScratchDir& dir, const std::string& line) {
    const std::string file = dir / "line.sh";
    std::ofstream(file) << line << "\n";
    return file;
}

TEST(FarmRender, ChunksStartingMidShotRenderTheFullRendersFrames) {
    const auto& shot = farmShot(kBundle);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // Starts inside the looping video's first pass and past it, and the last
    // frame alone: nothing may depend on the frames rendered before.
    const struct {
        long long first, last;
    } chunks[] = {{37, 41}, {72, 74}, {95, 95}, {1, 2}};
    for (const auto& c : chunks) {
        const std::string range = std::to_string(c.first) + "-" + std::to_string(c.last);
        SCOPED_TRACE(range);
        ScratchDir dir;
        const quil::test::ToolRun run = runTool("render --source " + shot.source + " --project " + shot.project +
                                                kBundle + " --out " + (dir / "f.%04d.png") + " --frames " + range);
        ASSERT_EQ(run.status, 0) << run.out;
        std::string why;
        EXPECT_TRUE(quil::test::sameFrames(dir / "f.%04d.png", shot.reference, c.first, c.last, why)) << why;
    }
}

TEST(FarmRender, ScriptChunksRunInAnyOrderGiveTheOneProcessRender) {
    const auto& shot = farmShot(kBundle);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ScratchDir dir;
    // A folder name a shell would split, expand and unquote.
    const std::string out = (dir.path / "it's $HOME; `x` \"o\"").string();
    std::filesystem::create_directories(out);
    const std::string q = "'" + std::string("it'\\''s $HOME; `x` \"o\"") + "'";
    const std::string outWord = (dir.path.string()) + "/" + q;
    const std::string common = "render --source " + shot.source + " --project " + shot.project + kBundle;

    // An image sequence: 4 chunks of 24 frames, straight to the final names.
    quil::test::ToolRun run = runTool(common + " --out " + outWord + "/f.%04d.png --farm script --chunk 24");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "4 of 4 chunks to render")) << run.out;
    const std::string seqScript = out + "/f._04d.png.farm/render.sh";
    ScriptLines lines = scriptLines(seqScript);
    ASSERT_EQ(lines.chunks.size(), 4u);
    EXPECT_EQ(lines.join, "");
    for (auto it = lines.chunks.rbegin(); it != lines.chunks.rend(); ++it) {
        run = runShell("bash " + writeLine(dir, *it));
        ASSERT_EQ(run.status, 0) << run.out;
    }
    std::string why;
    EXPECT_TRUE(quil::test::sameFrames(out + "/f.%04d.png", shot.reference, 0, 95, why)) << why;
    // The user's project is read at submission only, never written.
    EXPECT_FALSE(contains(quil::test::readText(shot.project), "farm"));

    // A lost frame: the script renders its chunk only.
    std::filesystem::remove(out + "/f.0050.png");
    run = runTool(common + " --out " + outWord + "/f.%04d.png --farm script --chunk 24");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "1 of 4 chunks to render")) << run.out;
    lines = scriptLines(seqScript);
    ASSERT_EQ(lines.chunks.size(), 1u);
    EXPECT_TRUE(contains(lines.chunks[0], "--frames 48-71")) << lines.chunks[0];
    // The whole script runs with plain sh too.
    run = runShell("sh " + std::string("'") + dir.path.string() + "'/" + q + "/f._04d.png.farm/render.sh");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(quil::test::sameFrames(out + "/f.%04d.png", shot.reference, 0, 95, why)) << why;

    // ProRes: float chunks joined by one encode, frame for frame the
    // one-process video.
    run = runTool(common + " --out " + outWord + "/v.mov --farm script --chunk 24");
    ASSERT_EQ(run.status, 0) << run.out;
    lines = scriptLines(out + "/v.mov.farm/render.sh");
    ASSERT_EQ(lines.chunks.size(), 4u);
    ASSERT_NE(lines.join, "");
    for (std::size_t i : {2, 0, 3, 1}) {
        run = runShell("bash " + writeLine(dir, lines.chunks[i]));
        ASSERT_EQ(run.status, 0) << run.out;
    }
    run = runShell("bash " + writeLine(dir, lines.join));
    ASSERT_EQ(run.status, 0) << run.out;
    run = runTool(common + " --out " + (dir / "one.mov"));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string expected = quil::test::decodedFrames(dir / "one.mov");
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 96) << expected;
    EXPECT_EQ(quil::test::decodedFrames(out + "/v.mov"), expected);
}

}  // namespace

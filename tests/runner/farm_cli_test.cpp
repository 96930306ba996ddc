// test-labels: farm
// `render --farm` with the probe plug-in (quick enough for every build): the
// options, a submission without Slurm, the script's chunks giving the
// one-process render of a sequence and of a video, resubmission rendering only
// what is missing, and new settings rendering everything again; `join`
// refusing missing frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/file_bytes.h"
#include "runner/support/farm_shot.h"
#include "runner/support/scratch.h"

namespace {

using quil::test::contains;
using quil::test::runShell;
using quil::test::ScriptLines;
using quil::test::scriptLines;
using quil::test::runTool;
using quil::test::ScratchDir;

// Starts with a space so it can follow a command name directly, as in "render" + kProbe.
const std::string kProbe = std::string(" --bundle ") + QUIL_PROBE_BUNDLE;

TEST(FarmRender, ScriptChunksGiveTheOneProcessRenderAndOnlyMissingOnesAreRedone) {
    ScratchDir dir;
    quil::test::writeRampSequence(dir / "in.%04d.png", 32, 24, 1, 10);
    const std::string render = "render" + kProbe + " --source " + (dir / "in.%04d.png");
    // Writes each line alone into line.sh and runs it with bash, from the last line to the first,
    // so a chunk's frames must not depend on another chunk having run before it. A failing line
    // ends only this lambda's loop; the test then goes on to its own checks.
    auto runLines = [&](const std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            std::ofstream(dir / "line.sh") << *it << "\n";
            const quil::test::ToolRun run = runShell("bash " + (dir / "line.sh"));
            ASSERT_EQ(run.status, 0) << run.out;
        }
    };
    // The reference: the same ten frames rendered in a single process, 16 bits, that every farm
    // result below is compared with.
    quil::test::ToolRun run = runTool(render + " --bits 16 --out " + (dir / "one.%04d.png"));
    ASSERT_EQ(run.status, 0) << run.out;

    run = runTool(render + " --bits 16 --out " + (dir / "f.%04d.png") + " --farm script --chunk 4");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "3 of 3 chunks to render")) << run.out;
    // The work folder sits beside the output and is named after its pattern, with the percent sign
    // written as an underscore and ".farm" added.
    const std::string script = dir / "f._04d.png.farm/render.sh";
    ScriptLines lines = scriptLines(script);
    ASSERT_EQ(lines.chunks.size(), 3u);
    EXPECT_TRUE(contains(lines.chunks[2], "--frames 9-10")) << lines.chunks[2];
    // An image sequence is complete once its chunks are written, so its script has no join line.
    EXPECT_EQ(lines.join, "");
    runLines(lines.chunks);
    std::string why;
    EXPECT_TRUE(quil::test::sameFrames(dir / "f.%04d.png", dir / "one.%04d.png", 1, 10, why)) << why;

    // A lost frame: only its chunk is in the new script.
    std::filesystem::remove(dir / "f.0006.png");
    // With frame 6 removed, only the chunk 5-8 lacks a frame; the other two chunks are complete
    // and are left out of the new script.
    run = runTool(render + " --bits 16 --out " + (dir / "f.%04d.png") + " --farm script --chunk 4");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "1 of 3 chunks to render")) << run.out;
    lines = scriptLines(script);
    ASSERT_EQ(lines.chunks.size(), 1u);
    EXPECT_TRUE(contains(lines.chunks[0], "--frames 5-8")) << lines.chunks[0];
    // This time the whole script is run at once by sh rather than line by line.
    run = runShell("sh " + script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(quil::test::sameFrames(dir / "f.%04d.png", dir / "one.%04d.png", 1, 10, why)) << why;

    // Other settings: the frames on disk are not those of this job any more.
    run = runTool(render + " --out " + (dir / "f.%04d.png") + " --farm script --chunk 4");
    // Dropping --bits 16 changes the settings, so no chunk counts as done even though every frame
    // file is on disk.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "3 of 3 chunks to render")) << run.out;
    // The script was not run, so the missing first frame shows that submitting with new settings
    // removed the earlier job's frames.
    EXPECT_FALSE(std::filesystem::exists(dir / "f.0001.png"));

    // A video: float chunks, then one encode, frame for frame the one-process video.
    for (const char* name : {"v.mov", "v.mp4"}) {
        SCOPED_TRACE(name);
        // Ten frames in chunks of 3 give 1-3, 4-6, 7-9 and 10: four chunks, plus a join line that
        // encodes the video.
        run = runTool(render + " --out " + (dir / name) + " --farm script --chunk 3");
        ASSERT_EQ(run.status, 0) << run.out;
        lines = scriptLines(dir / (std::string(name) + ".farm/render.sh"));
        ASSERT_EQ(lines.chunks.size(), 4u);
        ASSERT_NE(lines.join, "");
        runLines(lines.chunks);
        // The join runs only after every chunk has written its frames.
        runLines({lines.join});
        run = runTool(render + " --out " + (dir / ("one-" + std::string(name))));
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string expected = quil::test::decodedFrames(dir / ("one-" + std::string(name)));
        // decodedFrames gives one line per frame, so the reference video must hold all ten frames.
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 10) << expected;
        EXPECT_EQ(quil::test::decodedFrames(dir / name), expected);
    }
}

// Each chunk renders as the one-process command would: the render options of
// the command reach every chunk's line.
TEST(FarmRender, RenderOptionsReachEveryChunk) {
    ScratchDir dir;
    quil::test::writeRampSequence(dir / "in.%04d.png", 32, 24, 1, 4);
    const std::string render = "render" + kProbe + " --source " + (dir / "in.%04d.png");
    const struct {
        const char* options;
        std::vector<std::string> forwarded;
    } cases[] = {
        {"--gpu", {"--gpu"}},
        {"--interactive --bits 16", {"--interactive", "--bits 16"}},
        {"--overlay 2 --overlay-scale 2", {"--overlay 2", "--overlay-scale 2"}},
        {"--fps 12", {"--fps 12"}},
    };
    // Four frames in chunks of 2 give two chunk lines; each must hold every forwarded option, and
    // an option with a value such as "--bits 16" is matched as one text, so the value must follow
    // its flag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const quil::test::ToolRun run =
            runTool(render + " " + c.options + " --out " + (dir / "o.%04d.png") + " --farm script --chunk 2");
        ASSERT_EQ(run.status, 0) << run.out;
        const ScriptLines lines = scriptLines(dir / "o._04d.png.farm/render.sh");
        ASSERT_EQ(lines.chunks.size(), 2u);
        for (const std::string& line : lines.chunks)
            for (const std::string& option : c.forwarded) EXPECT_TRUE(contains(line, option)) << line;
    }
}

TEST(FarmRender, FarmOptionsAreChecked) {
    ScratchDir dir;
    const struct {
        std::string options, message;
    } cases[] = {
        {" --farm cloud", "--farm takes slurm or script, not \"cloud\"."},
        {" --farm script --chunk 0", "--chunk takes a whole number of frames from 1 to 1000000000, not \"0\"."},
        {" --farm script --chunk 2x", "--chunk takes a whole number of frames from 1 to 1000000000, not \"2x\"."},
        {" --chunk 4", "--chunk, --partition and --wait go with --farm."},
        {" --wait", "--chunk, --partition and --wait go with --farm."},
        {" --farm script --wait", "--partition and --wait go with --farm slurm."},
        {" --farm script --partition p", "--partition and --wait go with --farm slurm."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The source x.png does not exist; these messages come from the options alone, with the
        // usage status 2.
        const quil::test::ToolRun run = runTool("render --source x.png --out " + (dir / "o.png") + c.options);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_TRUE(contains(run.out, c.message)) << run.out;
    }
}

TEST(FarmRender, WithoutSlurmTheSubmissionSaysSo) {
    ScratchDir dir;
    quil::test::writeRampSequence(dir / "in.%04d.png", 32, 24, 1, 6);
    const quil::test::ToolRun run =
        runShell("PATH=" + (dir / "no-slurm-here") + " " + QUIL_TOOL + " render --bundle " + QUIL_PROBE_BUNDLE +
                 " --source " + (dir / "in.%04d.png") + " --out " + (dir / "o.%04d.png") + " --farm slurm --chunk 2");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.out, "quillane: Cannot run sbatch: No such file or directory.")) << run.out;
    // The failed submission renders no frame.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.0001.png"));
}

TEST(JoinCommand, RefusesMissingFramesBeforeWriting) {
    ScratchDir dir;
    const quil::test::ToolRun run =
        runTool("join --from " + (dir / "f.%06d.tif") + " --frames 0-3 --out " + (dir / "v.mov"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.out, "Frame 0 is missing")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mov"));
}

}  // namespace

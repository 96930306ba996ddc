/*
 * Runs the command-line tool as a child process through runTool, then checks its exit status, its
 * printed text and the files it leaves in a scratch folder. Outputs are decoded back through
 * openSourceClip (via readFrame), the same reader the tool uses for its sources, so each format is
 * checked by its pixels rather than its bytes. The cases show status 2 for a malformed command
 * line and 1 for input refused after parsing, a failed render or an interrupt. The interrupt test
 * spawns the tool itself with posix_spawn so it can send signals mid-render, and the last test
 * calls progressLine directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runner/cli/progress.h"
#include "runner/cli/source_clip.h"
#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"
#include "kit/file_bytes.h"

// `quillane render` as a user runs it: sources and outputs of every kind, frame
// ranges, parameter edits and projects, and the errors of bad input. The probe
// plug-in (output = source x "gain") shows exactly what reached the output; the
// product's own bundle shows its parameters are edited as a user edits them.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::contains;
using quil::test::runTool;
using quil::test::ScratchDir;
using quil::test::ToolRun;

// Prefix for each render command, so the probe plug-in is the effect under test.
const std::string kProbe = std::string("--bundle ") + QUIL_PROBE_BUNDLE;

RGBA readFrame(const std::string& path, long long frame = 0) {
    RGBA p;
    openSourceClip(path)->read(frame, p);
    return p;
}

// Source: ramp frames 1..6 of 32 x 24, level frame / 100 in blue.
struct Shot {
    // Declared before source on purpose: members are initialised in declaration order, and source
    // is built from dir.
    ScratchDir dir;
    std::string source = dir / "seq.%04d.png";
    Shot() { quil::test::writeRampSequence(source, 32, 24, 1, 6); }
};

TEST(RenderCommand, SequencesAndVideosRoundTrip) {
    Shot shot;
    ToolRun r = runTool("render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "out.%04d.png") +
                        " --set gain=0.5");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote 6 frames (1-6) to " + (shot.dir / "out.%04d.png"))) << r.out;
    const RGBA png = readFrame(shot.dir / "out.%04d.png", 3);
    ASSERT_EQ(png.width, 32);
    ASSERT_EQ(png.height, 24);
    // Column 16 of 32 in row 12 of 24, four floats per pixel; the tolerance is one step of an
    // 8-bit PNG channel.
    const float* p = png.row(12) + 16 * 4;  // source (0.5, 0.5, 0.03) halved by the edit
    EXPECT_NEAR(p[0], 0.25f, 1.0f / 255);
    EXPECT_NEAR(p[1], 0.25f, 1.0f / 255);
    EXPECT_NEAR(p[2], 0.015f, 1.0f / 255);
    // Alpha is exact: gain scales colour only, and 1.0 survives 8 bits unchanged.
    EXPECT_EQ(p[3], 1.0f);

    r = runTool("render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "out.mp4") + " --fps 25");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto video = openSourceClip(shot.dir / "out.mp4");
    EXPECT_EQ(video->info().last, 5);  // six frames, counted from 0 in a video
    EXPECT_EQ(video->info().fps, 25);
    EXPECT_EQ(video->info().width, 32);

    // The video as a source, frames 2-3 into float TIFFs named by frame number.
    r = runTool("render " + kProbe + " --source " + (shot.dir / "out.mp4") + " --frames 2-3 --out " +
                (shot.dir / "t.%02d.tif"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"t.02.tif", "t.03.tif"}) EXPECT_TRUE(std::filesystem::exists(shot.dir / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(shot.dir / "t.01.tif"));
    const RGBA tif = readFrame(shot.dir / "t.%02d.tif", 3);
    // The looser tolerance allows for the values having passed through the video before this read.
    EXPECT_NEAR((tif.row(12) + 16 * 4)[2], 0.04f, 0.03f);  // frame 3 of the video is sequence frame 4
}

TEST(RenderCommand, FramesSelectsTheRange) {
    Shot shot;
    // An unpadded %d gives o.2.png, not o.0002.png.
    const ToolRun r = runTool("render " + kProbe + " --source " + shot.source + " --frames 2-4 --out " +
                              (shot.dir / "o.%d.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    // The listing must hold exactly the three outputs besides the six inputs, so no frame outside
    // 2-4 was written.
    EXPECT_EQ(shot.dir.files(), (std::vector<std::string>{"o.2.png", "o.3.png", "o.4.png", "seq.0001.png",
                                                          "seq.0002.png", "seq.0003.png", "seq.0004.png",
                                                          "seq.0005.png", "seq.0006.png"}));
    // One frame may go to a plain image name.
    const ToolRun one = runTool("render " + kProbe + " --source " + shot.source + " --frames 5 --out " +
                                (shot.dir / "five.png"));
    ASSERT_EQ(one.status, 0) << one.out;
    // With no --set the probe passes frame 5's blue level, 5 / 100, through unchanged.
    EXPECT_NEAR((readFrame(shot.dir / "five.png").row(0))[2], 0.05f, 1.0f / 255);
}

TEST(RenderCommand, BadInputFailsClearlyAndWritesNothing) {
    Shot shot;
    const std::string out = " --out " + (shot.dir / "out.mp4");
    const std::string src = " --source " + shot.source;
    // A directory with a project's name, so the read fails as "not a file" rather than as missing.
    std::filesystem::create_directories(shot.dir / "folder.json");
    { std::ofstream(shot.dir / "broken.json") << "{\"params\": {\"gain\": }"; }
    struct Case {
        const char* why;
        std::string args;
        // 2 for a malformed command line, 1 for input the tool rejects once the line has parsed.
        int status;
        // Matched as a substring; for the broken project only the start is known, since the
        // parser's own message follows it.
        std::string says;
    };
    const Case cases[] = {
        {"missing source", " --source " + (shot.dir / "none.mov") + out, 1,
         "quillane: Source " + (shot.dir / "none.mov") + " does not exist.\n"},
        {"no output", src, 2, "quillane render: --source and --out are required"},
        {"unknown option", src + out + " --fast", 2, "quillane render: unknown option \"--fast\""},
        {"--set without '='", src + out + " --set gain", 2, "--set takes name=value, not \"gain\"."},
        {"unknown parameter", src + out + " --set gian=2", 1, "quillane: Unknown parameter \"gian\".\n"},
        {"value out of range", src + out + " --set gain=11", 1, "quillane: gain 11 is outside its range 0 to 10.\n"},
        {"no such option", src + out + " --set mode=d", 1, "quillane: mode has no option \"d\" (options: 0 \"a\", 1 \"b\", 2 \"c\").\n"},
        {"frames outside the source", src + out + " --frames 0-9", 1, "quillane: Frames 0-9 are outside the source's frames 1-6.\n"},
        {"frames backwards", src + out + " --frames 5-2", 2, "--frames takes A-B with A <= B, not \"5-2\"."},
        {"unreadable project", src + out + " --project " + (shot.dir / "folder.json"), 1,
         "quillane: Cannot read project " + (shot.dir / "folder.json") + ": not a file.\n"},
        {"broken project", src + out + " --project " + (shot.dir / "broken.json"), 1,
         "quillane: Project " + (shot.dir / "broken.json") + " is not valid JSON: "},
        {"missing output folder", src + " --out " + (shot.dir / "no/out.mp4"), 1,
         "quillane: Output folder " + (shot.dir / "no") + " does not exist.\n"},
        {"many frames to one image", src + " --out " + (shot.dir / "one.png"), 1, "has no frame number"},
    };
    // SCOPED_TRACE labels each failure with the case's reason, as every case runs against the same
    // folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun r = runTool("render " + kProbe + c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    }
    // After all thirteen cases only the inputs and the two project files remain: no refused run
    // created an output.
    EXPECT_EQ(shot.dir.files(), (std::vector<std::string>{"broken.json", "folder.json", "seq.0001.png", "seq.0002.png",
                                                          "seq.0003.png", "seq.0004.png", "seq.0005.png",
                                                          "seq.0006.png"}));
}

TEST(RenderCommand, AFailedRenderLeavesNoHalfWrittenOutput) {
    Shot shot;
    // The gap is found only when the render reaches frame 3, after frames 1 and 2 are done.
    std::filesystem::remove(shot.dir / "seq.0003.png");
    ToolRun r = runTool("render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "out.mp4"));
    EXPECT_EQ(r.status, 1) << r.out;
    // The reader's message is wrapped with the frame number it failed on.
    EXPECT_TRUE(contains(r.out, "quillane: Frame 3: Missing frame 3 of " + shot.source + ".\n")) << r.out;
    // A sequence keeps the frames it finished, and nothing partial.
    r = runTool("render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "o.%04d.png"));
    EXPECT_EQ(r.status, 1) << r.out;
    // Frames 1 and 2 stay whole, frame 3 has no file at all, and the failed video left no out.mp4.
    EXPECT_EQ(shot.dir.files(), (std::vector<std::string>{"o.0001.png", "o.0002.png", "seq.0001.png", "seq.0002.png",
                                                          "seq.0004.png", "seq.0005.png", "seq.0006.png"}));
}

// An output or a project that is one of the command's inputs is refused
// before anything is written, however its name is spelled.
TEST(RenderCommand, OutputOverAnInputIsRefused) {
    Shot shot;
    const ScratchDir& dir = shot.dir;
    const ToolRun video = runTool("render " + kProbe + " --source " + shot.source + " --out " + (dir / "c.mp4"));
    ASSERT_EQ(video.status, 0) << video.out;
    // A plain still source, so a still can be tested apart from the sequence.
    const RGBA still = quil::test::rampPicture(16, 8, 0.5f);
    writePng(dir / "s.png", still.row(0), 16, 8, 16 * 4, 8);
    { std::ofstream(dir / "shot.png") << "{\"params\": {}}\n"; }  // a project, oddly named
    // Links and the sub folder give other spellings of the same files: link.mp4 is c.mp4,
    // plink.png is shot.png, and sub/../ leads back to dir.
    std::filesystem::create_symlink(dir / "c.mp4", dir / "link.mp4");
    std::filesystem::create_symlink(dir / "shot.png", dir / "plink.png");
    std::filesystem::create_directory(dir / "sub");
    const std::string seq = " --source " + shot.source;
    struct Case {
        const char* why;
        std::string args;
        std::string says;
    };
    // The output is quoted as the user typed it and the input as it was given, so the message
    // names both spellings.
    const Case cases[] = {
        {"a video over itself", " --source " + (dir / "c.mp4") + " --out " + (dir / "c.mp4"),
         "Output " + (dir / "c.mp4") + " would overwrite the source " + (dir / "c.mp4") + "."},
        {"spelled with ./", " --source " + (dir / "c.mp4") + " --out " + (dir / "./c.mp4"),
         "Output " + (dir / "./c.mp4") + " would overwrite the source " + (dir / "c.mp4") + "."},
        {"through a link", " --source " + (dir / "c.mp4") + " --out " + (dir / "link.mp4"),
         "Output " + (dir / "link.mp4") + " would overwrite the source " + (dir / "c.mp4") + "."},
        {"a still over itself", " --source " + (dir / "s.png") + " --out " + (dir / "sub/../s.png"),
         "Output " + (dir / "sub/../s.png") + " would overwrite the source " + (dir / "s.png") + "."},
        {"a sequence over itself", seq + " --out " + shot.source,
         "Output " + (dir / "seq.0001.png") + " would overwrite frame 1 of the source " + shot.source + "."},
        {"one frame of the sequence", seq + " --frames 3 --out " + (dir / "seq.0003.png"),
         "Output " + (dir / "seq.0003.png") + " would overwrite frame 3 of the source " + shot.source + "."},
        {"frames of the sequence by another path", seq + " --frames 4-5 --out " + (dir / "sub/../seq.%04d.png"),
         "Output " + (dir / "sub/../seq.0004.png") + " would overwrite frame 4 of the source " + shot.source + "."},
        {"a project still to be written",
         seq + " --frames 2 --project " + (dir / "p.png") + " --out " + (dir / "p.png"),
         "Output " + (dir / "p.png") + " would overwrite the project " + (dir / "p.png") + "."},
        {"a project on disk, through a link",
         seq + " --frames 2 --project " + (dir / "shot.png") + " --out " + (dir / "plink.png"),
         "Output " + (dir / "plink.png") + " would overwrite the project " + (dir / "shot.png") + "."},
        {"a project that is the source",
         " --source " + (dir / "s.png") + " --project " + (dir / "./s.png") + " --out " + (dir / "o.png"),
         "Project " + (dir / "./s.png") + " would overwrite the source " + (dir / "s.png") + "."},
    };
    // Every name plus the text of every file that is not a directory, so an added, removed or
    // rewritten file changes the result.
    auto contents = [&] {
        std::vector<std::string> all;
        for (const std::string& name : dir.files()) {
            all.push_back(name);
            if (!std::filesystem::is_directory(dir / name)) all.push_back(quil::test::readText(dir / name));
        }
        return all;
    };
    const std::vector<std::string> before = contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun r = runTool("render " + kProbe + c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "quillane: " + c.says + "\n")) << r.out;
        // Compared with == inside EXPECT_TRUE so whole file contents stay out of the failure
        // report.
        EXPECT_TRUE(contents() == before) << "a file changed";
    }
}

// --fps is checked before anything starts: a rate the outputs cannot be timed
// at once failed deep in the video writer with "Invalid argument".
TEST(RenderCommand, FrameRatesOutsideTheOutputsRangeAreRefused) {
    Shot shot;
    const std::string base = "render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "o.mp4");
    // Below the 0.001 floor, zero, negative, above 1000, non-finite, and a number with trailing
    // text: each is refused by the same message.
    for (const char* fps : {"1e-6", "0.0009", "0", "-24", "1001", "1e9", "nan", "inf", "24fps"}) {
        SCOPED_TRACE(fps);
        const ToolRun r = runTool(base + " --fps " + fps);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(contains(r.out, "quillane render: --fps takes a number of frames per second from 0.001 to 1000, "
                                    "not \"" + std::string(fps) + "\".\n"))
            << r.out;
    }
    // None of the refused rates left a video behind.
    EXPECT_FALSE(std::filesystem::exists(shot.dir / "o.mp4"));
    // The ends of the range, stored as the video's rate.
    for (const double fps : {0.001, 1000.0}) {
        SCOPED_TRACE(fps);
        // Default stream formatting prints these as "0.001" and "1000", the exact ends of the
        // range.
        std::ostringstream text;
        text << fps;
        const ToolRun r = runTool(base + " --fps " + text.str());
        ASSERT_EQ(r.status, 0) << r.out;
        // EXPECT_DOUBLE_EQ allows only a few units in the last place, so the video must keep the
        // rate given.
        EXPECT_DOUBLE_EQ(openSourceClip(shot.dir / "o.mp4")->info().fps, fps);
    }
}

TEST(RenderCommand, ProjectIsSavedAndRendersTheSameAgain) {
    Shot shot;
    const std::string project = shot.dir / "shot.json";
    // --frames 2 gives one frame, so each run can write a single PNG.
    const std::string base = "render " + kProbe + " --source " + shot.source + " --frames 2 --project " + project;
    ToolRun r = runTool(base + " --set gain=2 --out " + (shot.dir / "a.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = quil::test::readText(project);
    // The edit is written to the project, with gain saved as the float 2.0.
    EXPECT_TRUE(contains(saved, "\"gain\": 2.0")) << saved;
    // No --set here: gain=2 must come back from the project, giving the same bytes as a.png.
    r = runTool(base + " --out " + (shot.dir / "b.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(quil::test::readText(shot.dir / "a.png"), quil::test::readText(shot.dir / "b.png"));
    // A run without edits leaves the project byte for byte as it was.
    EXPECT_EQ(quil::test::readText(project), saved);
    // An edit rewrites the project; what the tool does not own stays in it.
    std::ofstream(project) << "{\"notes\": \"take 3\", \"params\": {\"gain\": 2, \"future\": 1}}\n";
    r = runTool(base + " --set gain=3 --out " + (shot.dir / "c.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string rewritten = quil::test::readText(project);
    EXPECT_TRUE(contains(rewritten, "\"gain\": 3.0")) << rewritten;
    EXPECT_TRUE(contains(rewritten, "\"future\": 1")) << rewritten;
    EXPECT_TRUE(contains(rewritten, "\"notes\": \"take 3\"")) << rewritten;
}

// The product's own effect: choices by index or option text, and the preview
// detail that --interactive selects.
TEST(RenderCommand, EditsTheEffectAsAUserWould) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    Shot shot;
    const std::string base = std::string("render --bundle ") + QUIL_REAL_BUNDLE + " --source " + shot.source +
                             " --frames 3 --set layer1Blur=2";
    struct Run {
        const char* name;
        std::string args;
    };
    // index2 and screen are expected to pick the same blend mode, one by option text and one by
    // index.
    const Run runs[] = {
        {"screen", " --set layer1BlendMode=Screen"},
        {"index2", " --set layer1BlendMode=2"},
        {"normal", " --set layer1BlendMode=Normal"},
        {"off", " --set layer1Enabled=off"},
        {"draft", " --interactive --set quality=Draft"},
        {"full", " --interactive --set \"quality=Full detail\""},
    };
    for (const Run& run : runs) {
        // Float TIFFs, so small pixel differences between the runs show in the comparisons.
        const ToolRun r = runTool(base + run.args + " --out " + (shot.dir / (std::string(run.name) + ".tif")));
        ASSERT_EQ(r.status, 0) << run.name << "\n" << r.out;
    }
    auto bytes = [&](const char* name) { return quil::test::readText(shot.dir / (std::string(name) + ".tif")); };
    // (Comparisons of whole files; EXPECT_TRUE keeps megabytes out of failure reports.)
    EXPECT_TRUE(bytes("screen") == bytes("index2")) << "a choice by index and by option text differ";
    EXPECT_TRUE(bytes("screen") != bytes("normal")) << "the blend mode was not applied";
    EXPECT_TRUE(bytes("normal") != bytes("off")) << "the layer does not show";
    EXPECT_TRUE(bytes("draft") != bytes("normal")) << "--interactive did not select the preview detail";
    // Full detail under --interactive must match the render made without --interactive.
    EXPECT_TRUE(bytes("full") == bytes("normal")) << "a full-detail preview differs from the export";
#endif
}

// How a child process ended, for failure messages: "exit status N" or the
// signal that terminated it.
std::string describeStatus(int status) {
    // Exit status when the child exited; otherwise the signal with its description from strsignal,
    // or the raw status as a last resort.
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "terminated by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

// Ctrl-C, SIGTERM, a hang-up (the terminal closed) and SIGPIPE (the reader of
// the tool's output went away) all stop a render after the frame in progress:
// the video being written is dropped, a sequence keeps only whole frames, and
// the exit code and message say so.
TEST(RenderCommand, InterruptLeavesNoPartialFile) {
    ScratchDir dir;
    const RGBA still = quil::test::rampPicture(64, 48, 0.5f);
    // One still with frames 0-100000000: the render runs far longer than the test waits, so it is
    // still under way when the signal comes.
    writePng(dir / "still.png", still.row(0), 64, 48, 64 * 4, 8);
    // The signal is sent only once the tool has announced the render (its
    // interrupt handler is installed before that line) and the output shows
    // frames are under way: a whole sequence frame, or the video's temporary
    // file. Before the announcement a signal ends the process as it would any
    // program that has not started its work yet.
    struct Output {
        const char* out;
        // Tells whether the output shows frames are being written.
        bool (*writing)(const ScratchDir&);
    };
    const Output outputs[] = {
        {"o.%06d.png", [](const ScratchDir& d) { return std::filesystem::exists(d / "o.000002.png"); }},
        {"o.mp4",
         [](const ScratchDir& d) {
             for (const std::string& name : d.files())
                 if (name.rfind(".o.mp4.partial", 0) == 0) return true;
             return false;
         }},
    };
    // Four signals times two kinds of output: eight runs.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        for (const Output& c : outputs) {
            SCOPED_TRACE(std::string(c.out) + " " + ::strsignal(signal));
            // Clears the outputs and log of the run before, keeping only the still.
            for (const std::string& name : dir.files())
                if (name != "still.png") std::filesystem::remove(dir / name);
            const std::string log = dir / "log.txt", target = dir / c.out;
            const std::string probeBundle = QUIL_PROBE_BUNDLE;
            // Built as strings first: posix_spawn needs writable char*, and words must outlive the
            // spawn.
            std::vector<std::string> words = {QUIL_TOOL, "render", "--bundle", probeBundle, "--source",
                                              dir / "still.png", "--frames", "0-100000000", "--out", target};
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            pid_t pid = 0;
            // environ passes the test's own environment to the tool.
            ASSERT_EQ(posix_spawn(&pid, QUIL_TOOL, &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            auto ready = [&] { return contains(quil::test::readText(log), "rendering ") && c.writing(dir); };
            int status = 0;
            // Polls every 20 ms; waitpid with WNOHANG catches a tool that exits or crashes early,
            // so it is reported instead of waited on.
            while (!ready() && std::chrono::steady_clock::now() < until) {
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    FAIL() << "the tool ended early: " << describeStatus(status) << "\n" << quil::test::readText(log);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // On timeout the child is killed and reaped before the test fails, so no process
            // outlives it.
            if (!ready()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "the render did not get under way within 60 s\n" << quil::test::readText(log);
            }
            // A further 200 ms so the signal lands during later frames, not at the moment the
            // first one appears.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(pid, signal);
            ::waitpid(pid, &status, 0);
            // A normal exit rather than death by signal shows the tool caught the signal, SIGPIPE
            // included.
            ASSERT_TRUE(WIFEXITED(status)) << describeStatus(status) << "\n" << quil::test::readText(log);
            EXPECT_EQ(WEXITSTATUS(status), 1) << quil::test::readText(log);
            EXPECT_TRUE(contains(quil::test::readText(log), "quillane: Render interrupted.\n")) << quil::test::readText(log);
            for (const std::string& name : dir.files()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
            EXPECT_FALSE(std::filesystem::exists(dir / "o.mp4"));
        }
}

// A source with straight alpha is declared unpremultiplied on the clip, so the
// effect premultiplies it: the float TIFF (premultiplied) holds colour x alpha,
// the PNG (straight) the colour itself.
TEST(RenderCommand, SourceAlphaIsDeclaredOnTheClip) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    ScratchDir dir;
    // Every pixel is premultiplied colour (0.3, 0.1, 0.4) at alpha 0.5, straight (0.6, 0.2, 0.8).
    RGBA half(16, 8);
    for (std::size_t i = 0; i < half.pixels.size(); i += 4) {
        half.pixels[i] = 0.3f;  // premultiplied: straight 0.6
        half.pixels[i + 1] = 0.1f;
        half.pixels[i + 2] = 0.4f;
        half.pixels[i + 3] = 0.5f;
    }
    writePng(dir / "in.png", half.row(0), 16, 8, 64, 16);
    const std::string base = std::string("render --bundle ") + QUIL_REAL_BUNDLE + " --source " + (dir / "in.png") +
                             " --set layer1Enabled=0 --out ";
    for (const char* out : {"out.tif", "out.png"}) {
        const ToolRun r = runTool(base + (dir / out));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    const RGBA tifFrame = readFrame(dir / "out.tif"), pngFrame = readFrame(dir / "out.png");
    // The centre pixel: column 8 of 16, row 4 of 8.
    const float* tif = tifFrame.row(4) + 8 * 4;
    // The float TIFF holds premultiplied values, 0.6 x 0.5 = 0.3 for red, within float precision.
    EXPECT_NEAR(tif[0], 0.3f, 1e-4f);
    EXPECT_NEAR(tif[2], 0.4f, 1e-4f);
    EXPECT_NEAR(tif[3], 0.5f, 1e-4f);
    const float* png = pngFrame.row(4) + 8 * 4;
    // The PNG holds straight colour: red 0.3 / 0.5 = 0.6 and blue 0.4 / 0.5 = 0.8, within one
    // 8-bit step.
    EXPECT_NEAR(png[0], 0.6f, 1.0f / 255);
    EXPECT_NEAR(png[2], 0.8f, 1.0f / 255);
    EXPECT_NEAR(png[3], 0.5f, 1.0f / 255);
#endif
}

TEST(ProgressLine, ShowsRateAndTimeLeftOnceKnown) {
    // Arguments are frames done, total, seconds elapsed and bar width; at 0 frames and 0 s no rate
    // or time is shown.
    EXPECT_EQ(progressLine(0, 48, 0.0, 10), "[..........]  0/48 frames");
    // 24 frames in 2 s is 12.0 fps; the 24 left take 24 / 12 = 2 s; half of 10 cells is 5 marks.
    EXPECT_EQ(progressLine(24, 48, 2.0, 10), "[#####.....]  24/48 frames  12.0 fps  0:02 left");
    // 10 of 1000 fills 0.1 of a cell, so no mark; the 990 left at 10 fps take 99 s, shown as 1:39.
    EXPECT_EQ(progressLine(10, 1000, 1.0, 10), "[..........]  10/1000 frames  10.0 fps  1:39 left");
    // A bar of width 4; with every frame done, 0:00 is left.
    EXPECT_EQ(progressLine(48, 48, 4.0, 4), "[####]  48/48 frames  12.0 fps  0:00 left");
}

}  // namespace

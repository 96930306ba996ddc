// Media files as the tool meets them in shared shots and projects: it reads
// local regular files only (a FIFO or device is refused at once instead of
// hanging, a network address is never contacted, a name with a colon is just a
// name), and FFmpeg's own log lines never reach its output, for sources,
// `quillane probe` and the effect's foreground videos alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"
#include "tests/media/support/clip_writer.h"
#include "tests/media/support/tcp_listener.h"
#include "kit/file_bytes.h"

namespace {

using quil::test::contains;
using quil::test::ScratchDir;

const std::string kOpenMessage = "Cannot open foreground video. Use a local MOV or MP4 file.";
const std::string kProbe = std::string("--bundle ") + QUIL_PROBE_BUNDLE;

struct ToolResult {
    int status = -1;
    bool hung = false;
    std::string out;  // stdout and stderr together
};

// Runs the tool in `dir` (relative names resolve there). A run that has not
// finished after 30 seconds is ended and reported as hung.
ToolResult runIn(const std::string& dir, const std::string& args) {
    const quil::test::ToolRun run =
        quil::test::runShell("cd '" + dir + "' && timeout -k 5 30 " + std::string(QUIL_TOOL) + " " + args);
    return {run.status, run.status == 124 || run.status == 137, run.out};
}

void writeStill(const std::string& path) {
    const quil::RGBA p = quil::test::rampPicture(64, 48, 0.5f);
    quil::runner::writePng(path, p.row(0), 64, 48, 64 * 4, 8);
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Lines that are not the tool's own: FFmpeg's log lines ("[h264 @ 0x...] ...",
// or unprefixed ones).
std::string foreignLines(const std::string& out) {
    std::istringstream lines(out);
    std::string line, foreign;
    while (std::getline(lines, line)) {
        const bool own = line.rfind("rendering ", 0) == 0 || line.rfind("wrote ", 0) == 0 ||
                         line.rfind("quillane: ", 0) == 0;
        if (!own) foreign += line + "\n";
    }
    return foreign;
}

TEST(MediaFiles, FifosAndDevicesAreRefusedAtOnce) {
    ScratchDir dir;
    writeStill(dir / "still.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.mov");
    std::filesystem::create_symlink("/dev/null", dir / "null.mp4");
    struct Case {
        const char* why;
        std::string args;
        std::string message;
        bool needsEffect = false;
    };
    std::vector<Case> cases = {
        {"probe, a FIFO", "probe pipe.mp4", kOpenMessage},
        {"probe, an endless device", "probe zero.mov", kOpenMessage},
        {"probe, an empty device", "probe null.mp4", kOpenMessage},
        {"source video, a FIFO", "render " + kProbe + " --source pipe.mp4 --out o.png",
         "Cannot open video pipe.mp4: not a regular file."},
        {"source video, an endless device", "render " + kProbe + " --source zero.mov --out o.png",
         "Cannot open video zero.mov: not a regular file."},
        {"source still, a FIFO", "render " + kProbe + " --source pipe.png --out o.png",
         "Cannot read pipe.png: not a regular file."},
    };
#ifdef QUIL_REAL_BUNDLE
    const std::string effect = std::string("render --bundle ") + QUIL_REAL_BUNDLE + " --source still.png --out o.png";
    cases.push_back({"foreground video, a FIFO", effect + " --set layer1File=" + (dir / "pipe.mp4"), kOpenMessage});
    cases.push_back({"foreground video, an endless device", effect + " --set layer1File=" + (dir / "zero.mov"), kOpenMessage});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolResult r = runIn(dir.path.string(), c.args);
        if (r.hung) {
            ADD_FAILURE() << "the tool hung: " << c.args;
            continue;
        }
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    }
}

TEST(MediaFiles, NamesAreFilesNeverAddresses) {
    ScratchDir dir;
    writeStill(dir / "still.png");
    quil::test::writeClip(dir / "colon:x.mp4", {.width = 64, .height = 48, .frames = 3});
    // A source video whose name has a colon, as a relative name: a file.
    ToolResult r = runIn(dir.path.string(), "render " + kProbe + " --source colon:x.mp4 --out out.%04d.png");
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote 3 frames (0-2)")) << r.out;
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    // A foreground video path that is a web address reaches nobody.
    quil::test::TcpListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/clip.mp4";
    r = runIn(dir.path.string(), std::string("render --bundle ") + QUIL_REAL_BUNDLE +
                                     " --source still.png --out o.png --set layer1File=" + url);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, kOpenMessage)) << r.out;
    EXPECT_EQ(listener.connections(), 0) << "a foreground video path reached the network";
#endif
}

// The effect's foreground videos, damaged or merely unusual, render or fail with
// the tool's own messages only: FFmpeg's log lines stay out of the host's output.
TEST(MediaFiles, FfmpegLogLinesStayOutOfTheOutput) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    ScratchDir dir;
    writeStill(dir / "still.png");
    quil::test::writeClip(dir / "whole.mp4", {.width = 64, .height = 48, .frames = 50, .faststart = true});
    quil::test::writeClip(dir / "indexLast.mp4", {.width = 64, .height = 48, .frames = 50});
    const std::string whole = quil::test::readText(dir / "whole.mp4"), indexLast = quil::test::readText(dir / "indexLast.mp4");
    // Cut short after its index: frames missing; cut short before its index: no index.
    spit(dir / "cut.mp4", whole.substr(0, whole.size() * 6 / 10));
    spit(dir / "noIndex.mp4", indexLast.substr(0, indexLast.size() * 6 / 10));
    // Garbage over the later part of the file.
    std::string damaged = whole;
    unsigned seed = 1;
    for (std::size_t i = damaged.size() / 3; i + 8 < damaged.size(); i += 61)
        for (int k = 0; k < 8; ++k) damaged[i + std::size_t(k)] = char((seed = seed * 1103515245u + 12345u) >> 16);
    spit(dir / "damaged.mp4", damaged);
    // Motion JPEG (full-range "J" pixel formats, which FFmpeg's scaler warns about).
    const std::string mjpeg = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mjpeg -pix_fmt yuvj422p '" +
                              (dir / "mjpeg.mov") + "' 2>/dev/null";
    const bool haveMjpeg = std::system(mjpeg.c_str()) == 0;

    std::vector<std::string> files = {"cut.mp4", "noIndex.mp4", "damaged.mp4"};
    if (haveMjpeg) files.push_back("mjpeg.mov");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ToolResult r = runIn(dir.path.string(), std::string("render --bundle ") + QUIL_REAL_BUNDLE +
                                                   " --source still.png --frames 0-47 --out out.%04d.png --set layer1File=" +
                                                   (dir / file));
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(foreignLines(r.out), "") << r.out;
    }
#endif
}

}  // namespace

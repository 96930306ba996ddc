// Source videos whose frames are not evenly spaced in time: a variable frame rate
// and a gap in the timestamps. Frame n of a video is the time n / fps from the
// stream's start (fps: the stream's average rate), and shows the source frame a
// player shows then: the last one that has started. The command-line reader
// (renders and analyses read through it) is compared with FFmpeg's own tool,
// whose fps filter makes the same constant-rate picture sequence.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/video_source.h"
#include "runner/cli/source_clip.h"
#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"
#include "tests/media/support/clip_writer.h"

namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;

using quil::test::contains;
using quil::test::runTool;

bool haveFfmpegTool() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The stream's average frame rate as FFmpeg states it.
AVRational averageRate(const std::string& path) {
    AVFormatContext* f = nullptr;
    AVRational rate{0, 1};
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(f, nullptr) >= 0) {
            const int s = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (s >= 0) rate = f->streams[s]->avg_frame_rate;
        }
        avformat_close_input(&f);
    }
    return rate;
}

// The source frame indices FFmpeg's tool shows at `rate`, one picture per frame.
std::vector<int> toolFrames(const std::string& clip, AVRational rate, const ScratchDir& dir) {
    const std::string pattern = dir / "tool.%04d.png";
    const std::string command = "ffmpeg -v error -y -i '" + clip + "' -vf fps=" + std::to_string(rate.num) + "/" +
                                std::to_string(rate.den) + " -fps_mode passthrough -start_number 0 '" + pattern + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<int> shown;
    RGBA picture;
    for (int n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "tool.%04d.png", n);
        const std::string file = dir / name;
        if (std::FILE* probe = std::fopen(file.c_str(), "rb")) std::fclose(probe);
        else break;
        readStill(file, picture);
        shown.push_back(quil::test::frameIndexShown(picture));
    }
    return shown;
}

TEST(VideoTiming, EachFrameShowsTheSourceFrameOfItsTime) {
    if (!haveFfmpegTool()) GTEST_SKIP() << "no ffmpeg command-line tool";
    struct Case {
        const char* why;
        std::vector<std::int64_t> pts;
        int timeScale;
    };
    std::vector<std::int64_t> gap, steady;
    for (int i = 0; i < 7; ++i) gap.push_back(i);    // 24 fps for 7 frames,
    for (int i = 24; i < 48; ++i) gap.push_back(i);  // nothing until 1 s, then 24 fps again
    for (int i = 0; i < 30; ++i) steady.push_back(i);
    const Case cases[] = {
        {"a gap in the timestamps", gap, 24},
        {"a variable frame rate",
         {0, 40, 80, 120, 300, 310, 320, 330, 340, 600, 633, 666, 700, 900, 950, 1000, 1050, 1100, 1400, 1410, 1600},
         1000},
        {"a constant frame rate", steady, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        const std::string path = dir / "clip.mp4";
        quil::test::writeClip(path, {.width = 128, .height = 64, .gop = 6, .pts = c.pts, .timeScale = c.timeScale});
        const AVRational rate = averageRate(path);
        ASSERT_GT(rate.num, 0);
        const std::vector<int> expected = toolFrames(path, rate, dir);
        ASSERT_GE(expected.size(), 8u);

        const auto clip = openSourceClip(path);
        const ClipInfo& info = clip->info();
        EXPECT_DOUBLE_EQ(info.fps, av_q2d(rate));
        EXPECT_EQ(info.first, 0);
        RGBA frame;
        std::vector<int> read;
        for (long long f = info.first; f <= info.last; ++f) {
            try {
                clip->read(f, frame);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "frame " << f << ": " << e.what();
                break;
            }
            read.push_back(quil::test::frameIndexShown(frame));
        }
        // Where the stream ends is a matter of rounding (the tool's filter ends at
        // the last frame's end, the reader at the stream's frame count): one frame
        // more or less there.
        const std::size_t both = std::min(read.size(), expected.size());
        EXPECT_LE(std::max(read.size(), expected.size()) - both, 1u);
        EXPECT_EQ(std::vector<int>(read.begin(), read.begin() + long(both)),
                  std::vector<int>(expected.begin(), expected.begin() + long(both)));
        // Out of order (each read seeks): the same pictures.
        for (long long f : {info.last, 9LL, 3LL, 7LL, 0LL, info.last / 2}) {
            if (f >= (long long)read.size()) continue;
            SCOPED_TRACE(f);
            clip->read(f, frame);
            EXPECT_EQ(quil::test::frameIndexShown(frame), read[std::size_t(f)]);
        }

        // The foreground reader, asked for the same times, shows the same frames
        // where the two rules agree: it takes a frame up to a quarter frame late
        // as on time, the tool's filter up to half a frame.
        quil::VideoSource foreground(path);
        const double fps = foreground.timing().fps;
        EXPECT_DOUBLE_EQ(fps, av_q2d(rate));
        for (std::size_t f = 0; f < both; ++f) {
            const double t = double(f) / fps;
            const bool ambiguous = std::any_of(c.pts.begin(), c.pts.end(), [&](std::int64_t p) {
                const double late = (double(p - c.pts.front()) / c.timeScale - t) * fps;
                return late > 0.25 && late < 0.5;
            });
            if (ambiguous) continue;
            SCOPED_TRACE(f);
            EXPECT_EQ(quil::test::frameIndexShown(*foreground.frame(t, false, 0, false)), expected[f]);
        }
    }
}

// A render reads every frame of such a source to its end (it used to run out of
// frames after a gap: "the video ends early"); analyses read through the same reader.
TEST(VideoTiming, RendersReadSourcesWithGapsToTheEnd) {
    ScratchDir dir;
    std::vector<std::int64_t> pts;
    for (int i = 0; i < 5; ++i) pts.push_back(i);
    for (int i = 20; i < 30; ++i) pts.push_back(i);
    quil::test::writeClip(dir / "gap.mp4", {.width = 64, .height = 48, .gop = 6, .pts = pts, .timeScale = 24});
    const long long frames = openSourceClip(dir / "gap.mp4")->info().last + 1;
    const quil::test::ToolRun r = runTool(std::string("render --bundle ") + QUIL_PROBE_BUNDLE + " --source " +
                                          (dir / "gap.mp4") + " --out " + (dir / "out.%04d.png"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote " + std::to_string(frames) + " frames")) << r.out;
}

}  // namespace

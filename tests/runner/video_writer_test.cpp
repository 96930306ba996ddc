// test-labels: concurrency
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/cli/frame_writer.h"
#include "runner/cli/source_clip.h"
#include "runner/support/scratch.h"

// The system's oneTBB and FFmpeg are not instrumented: races in the pool's own
// bookkeeping (handing work items to its threads, the loop's tree of finished
// parts, inlined from its headers) and in FFmpeg's threads (frames handed to
// and released by encoder and decoder threads through its own atomic
// reference counts; the scaler's slice threads reading the files back unlock
// mutexes their own way) are set aside.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:libavcodec.so\n"
           "race_top:libavutil.so\n"
           "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libswscale.so\n"
           "mutex:libswscale.so\n"
           "race_top:oneapi/tbb/\n"
           "race_top:tbb::detail::d1::task_group_context\n"
           "race:tbb::detail::d1::fold_tree\n"
           "race:tbb::detail::d1::node::node\n"
           "race:tbb::detail::d1::tree_node::tree_node\n";
}

// Video files written with several frames between the caller and the file:
// every frame arrives, in order; a failure in the encoder or the file, a
// cancel and a dropped writer end the render without a hang and without
// leaving anything under the output's name.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;

// Noise (hard for the encoder, so the file grows with every frame), premultiplied.
RGBA noisePicture(int w, int h, unsigned seed) {
    RGBA p(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    for (float& v : p.pixels) v = unit(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.row(y)[std::size_t(x) * 4 + 3] = 1;
    return p;
}

TEST(VideoWriter, EveryFrameArrivesInOrder) {
    // Many more frames than are ever in flight; each is its own grey (carried
    // by luma alone, so it reads back closely), read back from the middle.
    constexpr int kFrames = 40;
    for (const char* name : {"o.mp4", "o.mov"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        {
            auto writer = openFrameWriter({dir / name, 64, 32, 25, 0}, kFrames);
            for (int f = 0; f < kFrames; ++f) {
                RGBA p(64, 32);
                for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = i % 4 == 3 ? 1 : float(f) / kFrames;
                writer->write(f, p.row(0), 64 * 4);
            }
            writer->finish();
        }
        const auto clip = openSourceClip(dir / name);
        ASSERT_EQ(clip->info().last, kFrames - 1);
        RGBA frame;
        for (int f = 0; f < kFrames; ++f) {
            clip->read(f, frame);
            EXPECT_NEAR(frame.row(16)[32 * 4 + 1], float(f) / kFrames, 0.008f) << "frame " << f;
        }
    }
}

TEST(VideoWriter, ACancelWhileFramesAreInFlightStopsTheWrite) {
    // The cancel comes from another thread (as a signal handler's flag does)
    // while frames are queued and encoding.
    const RGBA p = noisePicture(320, 240, 1);
    for (const char* name : {"o.mp4", "o.mov"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        std::atomic<bool> cancel{false};
        auto writer = openFrameWriter({dir / name, 320, 240, 25, 0}, 1000, &cancel);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel = true;
        });
        std::string error;
        try {
            for (int f = 0; f < 1000; ++f) writer->write(f, p.row(0), 320 * 4);
            writer->finish();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        canceller.join();
        const std::string prefix = "Cannot write " + (dir / name) + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_TRUE(error == prefix + "interrupted." || error == prefix + "Immediate exit requested.") << error;
        writer.reset();
        EXPECT_TRUE(dir.files().empty());
    }
}

TEST(VideoWriter, ADroppedWriterWithFramesInFlightLeavesNothing) {
    const RGBA p = noisePicture(320, 240, 2);
    for (const char* name : {"o.mp4", "o.mov"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        {
            auto writer = openFrameWriter({dir / name, 320, 240, 25, 0}, 10);
            for (int f = 0; f < 6; ++f) writer->write(f, p.row(0), 320 * 4);
        }
        EXPECT_TRUE(dir.files().empty());
    }
}

// In a process of its own: ignores SIGXFSZ, limits files to 256 KB and writes
// noise to `path` until that fails. Exits with 0 when the failure names the
// output and the disk's reason and the folder is left empty.
[[noreturn]] void writeUntilFull(const std::string& path, const ScratchDir& dir) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const RGBA p = noisePicture(320, 240, 3);
    std::string error;
    try {
        auto writer = openFrameWriter({path, 320, 240, 25, 0}, 200);
        for (int f = 0; f < 200; ++f) writer->write(f, p.row(0), 320 * 4);
        writer->finish();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    std::fprintf(stderr, "[%s]", error.c_str());
    std::_Exit(error == "Cannot write " + path + ": File too large." && dir.files().empty() ? 0 : 1);
}

TEST(VideoWriter, AFullDiskIsReportedAndLeavesNothing) {
    // A file size limit stands in for a full disk: writes past it fail with
    // EFBIG. Run in a fresh process of its own, where the limit and the
    // ignored SIGXFSZ stay.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"o.mp4", "o.mov"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const std::string path = dir / name;
        EXPECT_EXIT(writeUntilFull(path, dir), testing::ExitedWithCode(0), "");
        EXPECT_TRUE(dir.files().empty());
    }
}

}  // namespace

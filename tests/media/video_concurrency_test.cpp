// test-labels: concurrency
// One video source shared by several threads while background preparations run,
// and sources destroyed while a preparation is pending.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/video_source.h"
#include "support/clip_writer.h"
#include "kit/scratch_dir.h"

// What ThreadSanitizer cannot judge with the system's uninstrumented libraries:
// FFmpeg's frame threads hand decoded frames over through C11 atomics inside
// libavcodec and libavutil, and oneTBB hands its task objects (and the one pointer
// a background task captures) to workers inside libtbb. Only races whose
// innermost frame lies in that code are set aside; the background group tells the
// checker about its hand-over, and the jobs' own data travels under mutexes.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:libavcodec.so\n"
           "race_top:libavutil.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libavcodec.so\n"
           "race_top:oneapi/tbb/\n"
           "race_top:tbb::detail::d1::task_group_context\n"
           "race_top:image/background_group.cpp\n";
}

namespace {

using quil::test::ClipCodec;

const std::string& sharedClip(ClipCodec codec) {
    static const std::string h264 = [] {
        const std::string p = quil::test::scratchPath("concurrent.mp4");
        quil::test::writeClip(p, {.codec = ClipCodec::h264});
        return p;
    }();
    static const std::string png = [] {
        const std::string p = quil::test::scratchPath("concurrent.mov");
        quil::test::writeClip(p, {.codec = ClipCodec::png});
        return p;
    }();
    return codec == ClipCodec::h264 ? h264 : png;
}

// Frames are small and defocused with the Gaussian style, whose loops stay on the
// calling thread at this size: the checker then sees every hand-over in this code.
TEST(VideoSourceThreads, RequestsFromSeveralThreadsWhilePrefetchesRun) {
    for (ClipCodec codec : {ClipCodec::png, ClipCodec::h264}) {
        SCOPED_TRACE(codec == ClipCodec::png ? "PNG" : "H.264");
        quil::VideoSource v(sharedClip(codec));
        std::atomic<int> wrong{0}, failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Players stepping forwards or backwards, looping, with a defocus.
                const int step = t % 2 == 0 ? 1 : -1;
                int index = t * 13;
                for (int k = 0; k < 40; ++k) {
                    try {
                        const quil::VideoFrame f = v.preparedFrame(
                            {.time = index / 25.0, .loop = true, .maxSize = 64, .linear = t == 3, .defocusFraction = 1.0 / 64, .prefetch = true});
                        if (quil::test::frameIndexShown(*f.frame) != index) ++wrong;
                    } catch (...) {
                        ++failures;
                    }
                    index = (index + step + 50) % 50;
                }
            });
        }
        threads.emplace_back([&] {
            // A scrubbing viewer asking for plain frames in between.
            for (int k = 0; k < 40; ++k) {
                const int index = (k * 17) % 50;
                try {
                    if (quil::test::frameIndexShown(*v.frame(index / 25.0, false, 0, false)) != index) ++wrong;
                } catch (...) {
                    ++failures;
                }
            }
        });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(failures.load(), 0);
        EXPECT_GT(v.counts().prefetchesScheduled, 0);
    }
}

TEST(VideoSourceThreads, DestructionWaitsForAPendingPrefetch) {
    for (int round = 0; round < 20; ++round) {
        auto v = std::make_unique<quil::VideoSource>(sharedClip(round % 2 ? ClipCodec::h264 : ClipCodec::png));
        v->preparedFrame({.time = 0, .loop = true, .defocusFraction = 0.05, .prefetch = true});
        v->preparedFrame({.time = 1 / 25.0, .loop = true, .defocusFraction = 0.05, .prefetch = true});  // schedules frame 2
        ASSERT_EQ(v->counts().prefetchesScheduled, 1);
        v.reset();  // while frame 2 is being prepared, or before it starts
    }
}

TEST(VideoSourceThreads, SourcesDestroyedOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 5; ++round) {
                quil::VideoSource v(sharedClip(ClipCodec::png));
                for (int i = 0; i < 3; ++i) v.preparedFrame({.time = (t + i) / 25.0, .defocusFraction = 0.03, .prefetch = true});
            }
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace

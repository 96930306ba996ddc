// test-labels: concurrency
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/cli/frame_pattern.h"
#include "runner/cli/read_ahead.h"
#include "runner/cli/source_clip.h"
#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"

// What ThreadSanitizer cannot judge with the system's uninstrumented oneTBB: the
// pool hands its task objects (and the one pointer a background task captures)
// to workers inside libtbb. Only races whose innermost frame lies in that code
// are set aside; the background group tells the checker about its hand-over, and
// the read-ahead's own state travels under its mutex.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:oneapi/tbb/\n"
           "race_top:tbb::detail::d1::task_group_context\n"
           "race_top:image/background_group.cpp\n";
}

// Image-sequence frames read ahead on the worker pool: the reader gets the
// frames it would get reading them one by one, failures show at the frame that
// has them, seeks work, and nothing reads on once the reader is gone.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;
using namespace std::chrono_literals;

// A frame source for FrameReadAhead that marks each picture with its frame
// number, counts the reads of each frame, fails the frames in `failing`, and
// holds reads of the frames from `holdFrom` on until released.
struct FakeFrames {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<long long, int> reads;
    std::vector<long long> failing;
    long long holdFrom = -1;
    bool released = false;
    int active = 0;  // reads under way

    void read(long long frame, RGBA& into) {
        std::unique_lock lock(mutex);
        ++reads[frame];
        ++active;
        changed.notify_all();
        if (holdFrom >= 0 && frame >= holdFrom) changed.wait(lock, [&] { return released; });
        --active;
        changed.notify_all();
        for (long long f : failing)
            if (f == frame) throw std::runtime_error("Missing frame " + std::to_string(frame) + " of fake.");
        lock.unlock();
        if (into.width != 2 || into.height != 1) into = RGBA(2, 1, quil::noInit);
        for (float& v : into.pixels) v = float(frame);
    }
    FrameReadAhead::ReadFrame reader() {
        return [this](long long f, RGBA& into) { read(f, into); };
    }
    // Waits (at most 10 s) until `done` holds.
    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
    int readsOf(long long frame) {
        std::lock_guard lock(mutex);
        return reads.count(frame) ? reads[frame] : 0;
    }
};

float frameIn(const RGBA& image) { return image.pixels.empty() ? -1.0f : image.pixels[0]; }

TEST(FrameReadAhead, ReadsTheNextFramesBeforeTheyAreAskedFor) {
    FakeFrames fake;
    FrameReadAhead ahead(fake.reader(), 0, 9, 3);
    RGBA image;
    ahead.read(0, image);
    EXPECT_EQ(frameIn(image), 0);
    // Frames 1-3 are read in the background without being asked for, and no
    // further than the depth.
    EXPECT_TRUE(fake.waitFor([&] { return fake.reads.count(1) && fake.reads.count(2) && fake.reads.count(3) &&
                                          fake.active == 0; }));
    EXPECT_EQ(fake.readsOf(4), 0);
    // Each frame is read once, in order, also when the ring moves on.
    for (long long f = 1; f <= 9; ++f) {
        ahead.read(f, image);
        EXPECT_EQ(frameIn(image), float(f));
    }
    for (long long f = 0; f <= 9; ++f) EXPECT_LE(fake.readsOf(f), 1) << "frame " << f;
}

TEST(FrameReadAhead, FailuresSeeksAndLimits) {
    FakeFrames fake;
    fake.failing = {4};
    FrameReadAhead ahead(fake.reader(), 0, 40, 4);
    RGBA image;
    struct Step {
        const char* why;
        long long frame;
        bool fails;
    };
    const Step steps[] = {
        {"the first frame", 0, false},
        {"read ahead", 1, false},
        {"read ahead", 2, false},
        {"read ahead", 3, false},
        {"a frame whose read ahead failed fails when it is asked for", 4, true},
        {"the next frame after a failure", 5, false},
        {"asked for again, the failing frame fails again", 4, true},
        {"a seek back", 1, false},
        {"the same frame twice", 1, false},
        {"a seek forward", 30, false},
        {"reading on after the seek", 31, false},
        {"the last frame", 40, false},
        {"a seek back to the start", 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.why) + ", frame " + std::to_string(s.frame));
        if (s.fails) {
            try {
                ahead.read(s.frame, image);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Missing frame " + std::to_string(s.frame) + " of fake.");
            }
        } else {
            ahead.read(s.frame, image);
            EXPECT_EQ(frameIn(image), float(s.frame));
        }
    }
    // Limited to frames 10-12, reading frame 10 reads ahead 11 and 12 only.
    ahead.limit(10, 12);
    ahead.read(10, image);
    EXPECT_TRUE(fake.waitFor([&] { return fake.reads.count(11) && fake.reads.count(12) && fake.active == 0; }));
    EXPECT_EQ(fake.readsOf(13), 0);
}

TEST(FrameReadAhead, DestructionWaitsForReadsUnderWay) {
    FakeFrames fake;
    fake.holdFrom = 1;  // every read ahead waits for the release
    auto ahead = std::make_unique<FrameReadAhead>(fake.reader(), 0, 100, 4);
    RGBA image;
    ahead->read(0, image);
    ASSERT_TRUE(fake.waitFor([&] { return fake.active > 0; }));
    std::atomic<bool> destroyed{false};
    int activeAfter = -1;
    std::thread closer([&] {
        ahead.reset();
        std::lock_guard lock(fake.mutex);
        activeAfter = fake.active;
        destroyed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed) << "destruction returned while a read was under way";
    {
        std::lock_guard lock(fake.mutex);
        fake.released = true;
    }
    fake.changed.notify_all();
    closer.join();
    EXPECT_EQ(activeAfter, 0);
    // Reads that had not started by then never start.
    const int readsAtClose = [&] {
        std::lock_guard lock(fake.mutex);
        int n = 0;
        for (const auto& [frame, count] : fake.reads) n += count;
        return n;
    }();
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(fake.mutex);
    int n = 0;
    for (const auto& [frame, count] : fake.reads) n += count;
    EXPECT_EQ(n, readsAtClose);
}

// A sequence whose frames all differ in every pixel: a ramp plus a
// frame-dependent pattern, stored as 16-bit PNG so decoding does real work.
// Frames stay below the size that parallel loops split, so under the thread
// checker only the read-ahead's own hand-overs are in play.
void writeBusySequence(const std::string& pattern, int w, int h, long long first, long long last) {
    const auto p = parseFramePattern(pattern);
    for (long long f = first; f <= last; ++f) {
        RGBA picture = quil::test::rampPicture(w, h, float(f) / 100.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) picture.row(y)[x * 4 + 2] = float((x * 7 + y * 13 + f * 29) % 97) / 96.0f;
        writePng(p->path(f), picture.row(0), w, h, std::ptrdiff_t(w) * 4, 16);
    }
}

bool samePixels(const RGBA& a, const RGBA& b) {
    return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
           std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin());
}

// The names of the files opened in `folder` while `act` runs and until `until`
// holds for them (at most 10 s).
template <class Act, class Until>
std::set<std::string> filesOpened(const std::filesystem::path& folder, Act act, Until until) {
    std::set<std::string> opened;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN) < 0) {
        ADD_FAILURE() << "cannot watch " << folder;
        return opened;
    }
    act();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!until(opened) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
            if (e->len > 0) opened.insert(e->name);
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    return opened;
}

TEST(SequenceReadAhead, OpensTheNextFilesBeforeTheyAreAskedFor) {
    ScratchDir dir;
    const std::string pattern = dir / "seq.%04d.png";
    writeBusySequence(pattern, 64, 48, 1, 10);
    const auto clip = openSourceClip(pattern);
    RGBA frame;
    const std::set<std::string> opened = filesOpened(
        dir.path, [&] { clip->read(1, frame); }, [](const std::set<std::string>& o) { return o.count("seq.0002.png") > 0; });
    EXPECT_TRUE(opened.count("seq.0001.png"));
    EXPECT_TRUE(opened.count("seq.0002.png")) << "frame 2 was not read ahead";
}

TEST(SequenceReadAhead, FramesInAnyOrderAreTheFilesOwn) {
    ScratchDir dir;
    const std::string pattern = dir / "seq.%04d.png";
    writeBusySequence(pattern, 240, 180, 1, 40);
    const auto clip = openSourceClip(pattern);
    const auto names = parseFramePattern(pattern);
    // In order, then seeks back and forward, a repeat, and the ends.
    std::vector<long long> order;
    for (long long f = 1; f <= 40; ++f) order.push_back(f);
    for (long long f : {20, 3, 4, 5, 33, 34, 34, 12, 40, 1, 2}) order.push_back(f);
    RGBA frame, direct;
    for (long long f : order) {
        SCOPED_TRACE("frame " + std::to_string(f));
        clip->read(f, frame);
        readStill(names->path(f), direct);
        EXPECT_TRUE(samePixels(frame, direct));
    }
}

TEST(SequenceReadAhead, EachFaultShowsAtItsOwnFrame) {
    ScratchDir dir;
    const std::string pattern = dir / "seq.%04d.png";
    writeBusySequence(pattern, 96, 64, 1, 12);
    const auto names = parseFramePattern(pattern);
    std::filesystem::remove(names->path(5));
    {
        std::FILE* f = std::fopen(names->path(8).c_str(), "wb");
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    writeBusySequence(dir / "small.%04d.png", 48, 32, 10, 10);
    std::filesystem::rename(dir / "small.0010.png", names->path(10));
    RGBA probe;
    std::string damaged;
    try {
        readStill(names->path(8), probe);
    } catch (const std::runtime_error& e) {
        damaged = e.what();
    }
    ASSERT_FALSE(damaged.empty());

    const auto clip = openSourceClip(pattern);
    std::map<long long, std::string> errors = {
        {5, "Missing frame 5 of " + pattern + "."},
        {8, damaged},
        {10, "Frame 10 of " + pattern + " is 48 x 32, not 96 x 64."},
    };
    RGBA frame, direct;
    // Twice: the second pass seeks back to the start and meets every fault again.
    for (int pass = 0; pass < 2; ++pass)
        for (long long f = 1; f <= 12; ++f) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", frame " + std::to_string(f));
            try {
                clip->read(f, frame);
                EXPECT_FALSE(errors.count(f)) << "read without an error";
                readStill(names->path(f), direct);
                EXPECT_TRUE(samePixels(frame, direct));
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), errors.count(f) ? errors[f] : "no error");
            }
        }
}

TEST(SequenceReadAhead, ClosedWhileReadingAhead) {
    ScratchDir dir;
    const std::string pattern = dir / "seq.%04d.png";
    writeBusySequence(pattern, 256, 192, 0, 23);
    RGBA frame;
    for (long long start : {0, 5, 22}) {
        auto clip = openSourceClip(pattern);
        clip->read(start, frame);
        clip.reset();  // with frames still being read ahead
        EXPECT_EQ(frame.width, 256);
    }
}

}  // namespace

// A layer's media file deleted, replaced or rewritten in place between renders
// (the user's disk changes under the effect): the next render either shows the
// new file, keeps rendering from what it decoded, or fails with a message that
// names the problem, and never crashes or reads freed or stale memory (the
// sanitizer build checks the latter). A failed load keeps the previous media,
// so a render after the file is back succeeds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "media/support/clip_writer.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::RenderRequest;
using quil::test::outputPixels;
using quil::test::scratchPath;

constexpr int kW = 96, kH = 64;

std::unique_ptr<Host> hostShowing(const std::string& file) {
    auto host = quil::test::startedHost(quil::test::pictureOptions(kW, kH));
    host->setValue("layer1File", file);
    host->setValue("layer1Blur", 0.0);
    return host;
}

std::vector<float> rendered(Host& host, double time = 0) {
    RenderRequest r;
    r.time = time;
    EXPECT_EQ(host.render(r), kOfxStatOK) << (host.persistentMessage() ? host.persistentMessage()->text : "");
    return outputPixels(host);
}

// Overwrites the file's bytes in place (the same file, as an editor saving
// over it does), keeping only `keep` bytes of the old content followed by junk.
void rewriteInPlace(const std::string& path, std::size_t keep) {
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.resize(std::min(keep, bytes.size()));
    for (int i = 0; i < 3000; ++i) bytes.push_back(char(i * 37));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(MediaFaults, StillReplacedOrDeletedBetweenRenders) {
    const std::string file = scratchPath("faults-still.png");
    quil::test::writePatternStill(file, 80, 50, 1);
    auto host = hostShowing(file);
    const std::vector<float> first = rendered(*host);

    // Replaced: what the file now holds shows once the user reloads it (a new
    // asset revision), as on an instance that never saw the old picture.
    quil::test::writePatternStill(file, 60, 70, 2);
    EXPECT_EQ(rendered(*host), first) << "decoded once per revision";
    host->setValue("assetRevision", 1);
    const std::vector<float> second = rendered(*host);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, rendered(*hostShowing(file)));

    // Deleted: renders go on from the decoded picture until a reload, which
    // then fails naming the file; the next render retries, and succeeds once
    // the file is back.
    std::filesystem::remove(file);
    EXPECT_EQ(rendered(*host), second);
    host->setValue("assetRevision", 2);
    EXPECT_EQ(host->render(RenderRequest{}), kOfxStatFailed);
    ASSERT_TRUE(host->persistentMessage().has_value());
    EXPECT_EQ(host->persistentMessage()->id, "quillane.error");
    EXPECT_NE(host->persistentMessage()->text.find(file), std::string::npos) << host->persistentMessage()->text;

    // Rewritten in place into a damaged file: a clear decoding error.
    quil::test::writePatternStill(file, 60, 70, 2);
    rewriteInPlace(file, 200);
    EXPECT_EQ(host->render(RenderRequest{}), kOfxStatFailed);
    ASSERT_TRUE(host->persistentMessage().has_value());
    EXPECT_FALSE(host->persistentMessage()->text.empty());

    quil::test::writePatternStill(file, 60, 70, 2);
    EXPECT_EQ(rendered(*host), second);
    EXPECT_TRUE(host->hostErrors().empty());
}

TEST(MediaFaults, VideoChangedUnderAnOpenDecoder) {
    const std::string file = scratchPath("faults-video.mp4");
    quil::test::ClipOptions clip;
    clip.frames = 48;
    clip.fpsNum = 24;
    struct Change {
        const char* why;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"deleted", [&] { std::filesystem::remove(file); }},
        {"cut short in place", [&] { rewriteInPlace(file, 4000); }},
        {"header kept, frames turned to junk", [&] { rewriteInPlace(file, 600); }},
        {"replaced by a shorter movie", [&] {
             quil::test::ClipOptions shorter = clip;
             shorter.frames = 6;
             quil::test::writeClip(file, shorter);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.why);
        quil::test::writeClip(file, clip);
        auto host = hostShowing(file);
        for (double t : {0.0, 1.0, 2.0}) rendered(*host, t);
        c.apply();
        // Frames the decoder has not read yet, forwards and back, then a reload.
        for (int step = 0; step < 8; ++step) {
            RenderRequest r;
            r.time = step % 2 ? 40 - step : 10 + step * 3;
            if (step == 6) host->setValue("assetRevision", 1);
            const int status = host->render(r);
            EXPECT_TRUE(status == kOfxStatOK || status == kOfxStatFailed) << status;
            if (status == kOfxStatFailed) {
                ASSERT_TRUE(host->persistentMessage().has_value());
                EXPECT_FALSE(host->persistentMessage()->text.empty());
            }
        }
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

// The address space a process maps now, in bytes (first field of statm).
std::size_t mappedBytes() {
    std::size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * std::size_t(::sysconf(_SC_PAGESIZE));
}

// Out of memory inside a render: the picture to decode (4000 x 4000, 256 MB
// as float RGBA) does not fit in what the process may still map. The render
// answers the memory status and posts nothing; once memory is back the same
// render succeeds, so the failed one left no half-built cache behind. Runs in
// a child process with its own address-space limit; the sanitizers reserve
// far more address space than any such limit, so they skip it.
TEST(MediaFaults, OutOfMemoryDuringARenderAnswersTheMemoryStatus) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit cannot work under a sanitizer";
#endif
    const std::string file = scratchPath("faults-huge.png");
    quil::test::writePatternStill(file, 4000, 4000, 3);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 all as expected, else the step that went wrong.
        auto host = hostShowing(file);
        host->setValue("exportQuality", 1);  // full detail: no reduction before the decode
        rlimit old{};
        ::getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        tight.rlim_cur = mappedBytes() + (96u << 20);
        if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(10);
        const int starved = host->render(RenderRequest{});
        if (starved != kOfxStatErrMemory) ::_exit(20 + (starved & 15));
        if (host->persistentMessage().has_value()) ::_exit(40);
        if (::setrlimit(RLIMIT_AS, &old) != 0) ::_exit(11);
        if (host->render(RenderRequest{}) != kOfxStatOK) ::_exit(50);
        if (!host->hostErrors().empty()) ::_exit(60);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed: signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20 + n: the starved render answered n; 40: it posted a message; "
                                         "50: the render after it failed";
}

}  // namespace

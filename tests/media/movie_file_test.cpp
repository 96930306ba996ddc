// Foreground movies come from local regular files only: a layer's path names a
// file exactly as written, never a URL or another of FFmpeg's protocols, so a
// shared project cannot make the host fetch from the network or read other files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "media/movie_file.h"
#include "media/video_source.h"
#include "support/clip_writer.h"
#include "kit/scratch_dir.h"
#include "support/tcp_listener.h"

namespace {

namespace fs = std::filesystem;

// The one message VideoSource throws for every refused path, so a refusal never says which rule
// rejected it.
const std::string kOpenMessage = "Cannot open foreground video. Use a local MOV or MP4 file.";

// Runs the test in `dir` and goes back where it was (relative layer paths).
struct InFolder {
    // Saves the current folder before switching to dir; the destructor switches back when the
    // test's scope ends.
    explicit InFolder(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous); }
    fs::path previous;
};

TEST(MovieFile, OpensLocalFilesByTheirNamesOnly) {
    // Counts connections to a loopback port, so a case that reaches out over http or tcp shows up
    // in the count at the end.
    quil::test::TcpListener listener;
    const std::string server = "127.0.0.1:" + std::to_string(listener.port());
    const fs::path dir = fs::path(quil::test::scratchPath("names"));
    fs::create_directories(dir);
    quil::test::writeClip((dir / "y.mp4").string(), {.frames = 10});
    // Each clip has its own frame count (10, 12, 14), so opening the wrong file gives a wrong
    // count: "file:y.mp4" opening y.mp4 would give 10 instead of a refusal.
    quil::test::writeClip((dir / "colon:x.mp4").string(), {.frames = 12});
    quil::test::writeClip((dir / "file:z.mp4").string(), {.frames = 14});
    // A folder whose name ends in a movie extension, which must be refused like any path that is
    // not a regular file.
    fs::create_directories(dir / "folder.mp4");
    // Relative paths in the cases below resolve against dir until `here` goes out of scope.
    const InFolder here(dir);

    struct Case {
        const char* why;
        std::string path;
        long long frames;  // 0: refused
    };
    const Case cases[] = {
        {"a plain relative name", "y.mp4", 10},
        {"a relative name with a colon is a file, not a protocol", "colon:x.mp4", 12},
        {"a file named with a protocol prefix is that file", "file:z.mp4", 14},
        {"a protocol prefix never reaches another file", "file:y.mp4", 0},
        {"an absolute path", (dir / "y.mp4").string(), 10},
        {"a web address", "http://" + server + "/clip.mp4", 0},
        {"a raw network connection", "tcp://" + server + "/clip.mov", 0},
        {"a part of another file", "subfile:,start,0,end,0,:" + (dir / "y.mp4").string(), 0},
        {"other files joined", "concat:y.mp4|y.mp4", 0},
        {"a folder", "folder.mp4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A case expecting 0 must throw; if it opens, its frame count is compared with 0 and the
        // check fails.
        try {
            quil::VideoSource video(c.path);
            EXPECT_EQ(video.timing().frameCount, c.frames);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.frames, 0) << e.what();
            EXPECT_EQ(e.what(), kOpenMessage);
        }
    }
    // Checked once after every case, so any single path that connected fails the test.
    EXPECT_EQ(listener.connections(), 0) << "a layer path reached the network";
}

// MovieFile::open returns a negative code on failure, and movieFileError turns that code into
// text: the system's text for a missing file and "not a regular file" for folders and devices.
TEST(MovieFile, SaysWhyAFileCannotBeOpened) {
    const fs::path dir = fs::path(quil::test::scratchPath("codes"));
    fs::create_directories(dir / "folder.mov");
    struct Case {
        const char* why;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", (dir / "none.mov").string(), "No such file or directory"},
        {"a folder", (dir / "folder.mov").string(), "not a regular file"},
        {"a device", "/dev/null", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::MovieFile file;
        const int r = file.open(c.path, nullptr);
        EXPECT_LT(r, 0);
        // A failed open leaves no context behind.
        EXPECT_EQ(file.context(), nullptr);
        EXPECT_EQ(quil::movieFileError(r), c.reason);
    }
}

}  // namespace

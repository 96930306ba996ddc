#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runner/cli/frame_writer.h"
#include "runner/cli/project.h"
#include "runner/cli/temporary_file.h"
#include "runner/support/scratch.h"
#include "kit/file_bytes.h"

// How outputs reach the disk: each file is written as a new temporary file
// beside it and renamed into place. Whatever already lies in the folder is
// never written through, every valid name works, and failures and cancels name
// the output and leave nothing half-written.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;

// One 16 x 16 frame, numbered 1, through the writer for `path`.
void writeOneFrame(const std::string& path) {
    const RGBA p = quil::test::rampPicture(16, 16, 0.5f);
    auto writer = openFrameWriter({path, 16, 16, 24, 0}, 1);
    writer->write(1, p.row(0), 16 * 4);
    writer->finish();
}

struct Output {
    const char* given;  // the name the writer is given
    const char* file;   // the file it makes
};
const Output kOutputs[] = {
    {"o.png", "o.png"},
    {"o.%02d.tif", "o.01.tif"},
    {"o.mp4", "o.mp4"},
    {"o.mov", "o.mov"},
};

TEST(OutputFiles, ALinkPlantedUnderATemporaryNameIsNotWrittenThrough) {
    // Outputs were once written to ".NAME.partial-PID", a name anyone could
    // guess and plant a link under, so that the write went to the link's
    // target and the link was then renamed into the output's place.
    const mode_t umask = ::umask(002);
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.given);
        ScratchDir dir;
        { std::ofstream(dir / "victim") << "the user's file"; }
        std::string planted = ".";
        planted += o.file;
        planted += ".partial-" + std::to_string(::getpid());
        std::filesystem::create_symlink(dir / "victim", dir / planted);
        writeOneFrame(dir / o.given);
        EXPECT_TRUE(quil::test::readText(dir / "victim") == "the user's file") << "written through the link";
        struct stat st {};
        ASSERT_EQ(::lstat((dir / o.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the output is not a file of its own";
        EXPECT_EQ(st.st_mode & 0777, 0664u) << "a new file's mode: 0666 less the umask";
        EXPECT_EQ(dir.files(), (std::vector<std::string>{planted, o.file, "victim"}));
    }
    ::umask(umask);
}

TEST(OutputFiles, TheLongestFileNamesWork) {
    // 255 bytes, the most a file name may hold: the temporary's name must fit too.
    ScratchDir dir;
    for (const char* ext : {".png", ".tif", ".mp4", ".mov"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string(255 - 4, 'n') + ext;
        writeOneFrame(dir / name);
        EXPECT_EQ(dir.files(), std::vector<std::string>{name});
        std::filesystem::remove(dir / name);
    }
    const std::string prefix(255 - 9, 's');
    writeOneFrame(dir / (prefix + ".%04d.png"));
    EXPECT_EQ(dir.files(), std::vector<std::string>{prefix + ".0001.png"});
    std::filesystem::remove(dir / (prefix + ".0001.png"));
    // Two-byte characters: the temporary's name is cut between characters.
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xc3\xa9";
    writeFileAtomically(dir / (accents + ".json"), "{}\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{accents + ".json"});
}

TEST(OutputFiles, FailuresNameTheOutputAndLeaveNothing) {
    ScratchDir dir;
    // No folder to make the temporary in.
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.given);
        try {
            writeOneFrame(dir / (std::string("no/") + o.given));
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot write " + (dir / (std::string("no/") + o.file)) + ": No such file or directory.");
        }
    }
    // A folder in the output's place: the rename at the end fails.
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.given);
        std::filesystem::create_directory(dir / o.file);
        try {
            writeOneFrame(dir / o.given);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / o.file) + ": Is a directory.");
        }
        EXPECT_EQ(dir.files(), std::vector<std::string>{o.file});
        std::filesystem::remove(dir / o.file);
    }
}

TEST(OutputFiles, ATemporaryReplacedWhileWritingIsNotRenamedIntoPlace) {
    // Whoever may write in the output's folder could swap the temporary for a
    // link while a long render runs; the rename would then put the link in
    // the output's place.
    ScratchDir dir;
    TemporaryFile file(dir / "o.png");
    ASSERT_EQ(dir.files().size(), 1u);
    const std::string temporary = dir / dir.files()[0];
    EXPECT_EQ(temporary.rfind(dir / ".o.png.partial-", 0), 0u) << temporary;
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(dir / "elsewhere", temporary);
    try {
        file.commit();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / "o.png") + ": its temporary file was replaced.");
    }
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "o.png"));
}

TEST(OutputFiles, ACancelledWriteLeavesOnlyFinishedFrames) {
    const RGBA p = quil::test::rampPicture(16, 16, 0.5f);
    struct Case {
        const char* given;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"o.%02d.png", {"o.01.png"}},
        {"o.mp4", {}},
        {"o.mov", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ScratchDir dir;
        std::atomic<bool> cancel{false};
        auto writer = openFrameWriter({dir / c.given, 16, 16, 24, 0}, 3, &cancel);
        writer->write(1, p.row(0), 16 * 4);
        cancel = true;
        EXPECT_THROW(
            {
                writer->write(2, p.row(0), 16 * 4);
                writer->finish();
            },
            std::runtime_error);
        writer.reset();
        EXPECT_EQ(dir.files(), c.kept);
    }
}

}  // namespace

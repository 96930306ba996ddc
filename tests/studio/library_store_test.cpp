/*
 * Tests the single-file library store. readLibrary and changeLibrary are run against absent,
 * partly unreadable, damaged and non-regular stores. The results are checked both through the
 * returned LibraryRead and by parsing the file on disk. A change rewrites the whole file, leaving
 * only the store and its ".lock" companion, and keeps members and presets it does not understand.
 * A damaged file is renamed aside to a ".broken-" copy and reported in the notice. A failed change
 * leaves the old bytes in place. libraryStorePath is checked in forked children so that
 * environment changes stay out of the test process.
 */
#include "studio/library_store.h"

#include "studio/preset_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/file_bytes.h"
#include "kit/file_limit.h"
#include "kit/scratch_dir.h"
#include "kit/thrown_message.h"

namespace {

using Json = nlohmann::json;
using quil::test::readText;
using quil::test::ScratchDir;
using quil::test::thrownMessage;

// Writes raw bytes, bypassing the store, so a test can plant broken JSON or text that is not
// UTF-8.
void writeText(const std::string& path, const std::string& text) {
    quil::test::writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Collects the scratch folder's names that contain ".broken-", the marker carried by every
// set-aside damaged store in these tests; the order is that of dir.files().
std::vector<std::string> brokenCopies(const ScratchDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.files()) {
        if (name.find(".broken-") != std::string::npos) out.push_back(name);
    }
    return out;
}

// Appends without checking for duplicates, unlike toggling, so each test controls the exact list
// that is saved.
void addFavorite(quil::LibraryContents& c, const std::string& key) { c.favorites.push_back(key); }

TEST(LibraryStore, AbsentStoreReadsEmptyAndChangesAreWrittenWhole) {
    ScratchDir dir;
    // Two missing folder levels under the scratch folder, so the first write must create both.
    const std::string store = dir / "config/nested/lib.json";  // folders made on first use
    const quil::LibraryRead empty = quil::readLibrary(store);
    EXPECT_TRUE(empty.contents.favorites.empty());
    EXPECT_TRUE(empty.contents.presets.empty());
    EXPECT_EQ(empty.notice, "");
    EXPECT_FALSE(std::filesystem::exists(store));  // reading writes nothing

    // A change that changes nothing writes nothing either.
    quil::changeLibrary(store, [](quil::LibraryContents&) {});
    // The no-op change still leaves no file, so a change that alters nothing neither creates the
    // store nor its folders.
    EXPECT_FALSE(std::filesystem::exists(store));

    // changeLibrary returns the contents after the change, so the caller needs no second read.
    const quil::LibraryRead after = quil::changeLibrary(store, [](quil::LibraryContents& c) {
        addFavorite(c, "asset:45");
        addFavorite(c, "file:/home/ü/a.png");
        // A preset value is an opaque string, stored as a JSON string rather than a nested object,
        // as the parsed document below shows.
        c.presets["Dusk ✓"] = "{\"version\":1}";
    });
    EXPECT_EQ(after.contents.favorites, (std::vector<std::string>{"asset:45", "file:/home/ü/a.png"}));
    // Parsing the file itself checks the layout on disk, not just what the store's own reader
    // makes of it.
    const Json doc = Json::parse(readText(store));
    EXPECT_EQ(doc["favorites"], Json::array({"asset:45", "file:/home/ü/a.png"}));
    EXPECT_EQ(doc["presets"]["Dusk ✓"], "{\"version\":1}");
    const quil::LibraryRead again = quil::readLibrary(store);
    EXPECT_EQ(again.contents.favorites, after.contents.favorites);
    EXPECT_EQ(again.contents.presets, after.contents.presets);
    // Only the store and its lock remain: no temporary file.
    std::vector<std::string> left;
    // Lists the nested folder, where a temporary file would appear if a save left one behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path / "config/nested")) {
        left.push_back(e.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    // The lock file stays after the save; only the temporary file must be gone.
    EXPECT_EQ(left, (std::vector<std::string>{"lib.json", "lib.json.lock"}));
}

TEST(LibraryStore, UnreadableEntriesReadEmptyAndWhatIsNotUnderstoodSurvives) {
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    struct Case {
        const char* why;
        std::string stored;
        std::vector<std::string> favorites;
        std::size_t presets;
    };
    // Each case gives the stored text, the favourites read back and how many presets are readable;
    // a wrong-typed member reads as empty rather than making the store damaged.
    const Case cases[] = {
        {"favorites not a list", R"({"favorites":"asset:1","presets":{"a":"x"}})", {}, 1},
        {"entries that are not text are skipped", R"({"favorites":["asset:1",2,null,"glass:5"],"presets":{"a":1,"b":"x"}})",
         {"asset:1", "glass:5"}, 1},
        {"presets not a dictionary", R"({"favorites":["asset:1"],"presets":["x"]})", {"asset:1"}, 0},
        {"neither member", R"({"other":true})", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same path is rewritten per case, which works because none of these reads moves the
        // file aside.
        writeText(store, c.stored);
        const quil::LibraryRead read = quil::readLibrary(store);
        EXPECT_EQ(read.contents.favorites, c.favorites);
        EXPECT_EQ(read.contents.presets.size(), c.presets);
        EXPECT_EQ(read.notice, "");
        // A store that parses is never rewritten by a read, even when parts of it are skipped.
        EXPECT_EQ(readText(store), c.stored);  // left as it was
    }

    // A favourites change keeps unknown members and presets it cannot read.
    writeText(store, R"({"favorites":["asset:1",2],"presets":{"a":1,"b":"x"},"later":{"k":[1,2]}})");
    // The favourite 2 is not text, so it is dropped from the saved list, while preset "a":1 and
    // the unknown member "later" are written back untouched.
    quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "glass:5"); });
    Json doc = Json::parse(readText(store));
    EXPECT_EQ(doc["favorites"], Json::array({"asset:1", "glass:5"}));
    EXPECT_EQ(doc["presets"], Json::parse(R"({"a":1,"b":"x"})"));
    EXPECT_EQ(doc["later"], Json::parse(R"({"k":[1,2]})"));

    // A preset change touches only the presets it adds or removes.
    quil::changeLibrary(store, [](quil::LibraryContents& c) {
        // "a" is still the unreadable number 1; erasing "b" and adding "c" must leave it as it
        // was.
        c.presets.erase("b");
        c.presets.insert_or_assign("c", "y");
    });
    doc = Json::parse(readText(store));
    EXPECT_EQ(doc["presets"], Json::parse(R"({"a":1,"c":"y"})"));

    // Saving over an unreadable "presets" entry starts a new dictionary.
    writeText(store, R"({"presets":"garbage"})");
    // Because "presets" is a string, the new preset cannot be merged into it, so the saved
    // dictionary holds only "n".
    quil::changeLibrary(store, [](quil::LibraryContents& c) { c.presets.insert_or_assign("n", "t"); });
    EXPECT_EQ(Json::parse(readText(store))["presets"], Json::parse(R"({"n":"t"})"));
}

TEST(LibraryStore, DamagedStoreIsKeptAsideAndReported) {
    struct Case {
        const char* why;
        std::string stored;
    };
    // Each case parses to no JSON object of UTF-8 text; an empty file counts as damaged here,
    // unlike an absent file, which reads empty with no notice.
    const Case cases[] = {
        {"broken JSON", "{\"favorites\":[\"asset:1\""},
        {"top level is a list", "[\"asset:1\"]"},
        {"empty file", ""},
        {"not UTF-8", "{\"favorites\":[\"\xff\"]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh folder per case, so brokenCopies sees only this case's copy.
        ScratchDir dir;
        const std::string store = dir / "lib.json";
        writeText(store, c.stored);
        const quil::LibraryRead read = quil::readLibrary(store);
        EXPECT_TRUE(read.contents.favorites.empty());
        const std::vector<std::string> kept = brokenCopies(dir);
        ASSERT_EQ(kept.size(), 1u);
        // The copy's name begins with the store's own file name followed by ".broken-".
        EXPECT_EQ(kept[0].rfind("lib.json.broken-", 0), 0u) << kept[0];
        EXPECT_EQ(readText(dir / kept[0]), c.stored);  // kept byte for byte
        // The notice names the copy's full path, so the user can find the set-aside bytes.
        EXPECT_NE(read.notice.find(dir / kept[0]), std::string::npos) << read.notice;
        // Nothing is left at the store path, so the damaged file was moved aside rather than
        // copied.
        EXPECT_FALSE(std::filesystem::exists(store));
    }

    // A change on a damaged store keeps it aside too, then writes a fresh one;
    // a second damaged store within the same second gets a name of its own.
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    writeText(store, "{first");
    // A change on a damaged store starts from empty contents, adds to them and still returns the
    // notice about the copy.
    const quil::LibraryRead changed =
        quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "asset:50"); });
    EXPECT_NE(changed.notice, "");
    EXPECT_EQ(changed.contents.favorites, (std::vector<std::string>{"asset:50"}));
    EXPECT_EQ(Json::parse(readText(store))["favorites"], Json::array({"asset:50"}));
    // Two more damaged stores, each read at once, so their copies are likely to share a timestamp
    // with the first.
    writeText(store, "{second");
    quil::readLibrary(store);
    writeText(store, "{third");
    quil::readLibrary(store);
    std::vector<std::string> contents;
    // Compares the copies by content, sorted, since the test does not depend on how the names
    // differ.
    for (const std::string& name : brokenCopies(dir)) contents.push_back(readText(dir / name));
    std::sort(contents.begin(), contents.end());
    // Three distinct copies prove that no later copy overwrote an earlier one.
    EXPECT_EQ(contents, (std::vector<std::string>{"{first", "{second", "{third"}));
}

TEST(LibraryStore, OnlyRegularFilesAreOpenedAndNeverReplaced) {
    struct Case {
        const char* why;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        // Opening a FIFO for reading would wait for a writer forever.
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        const std::string store = dir / "lib.json";
        // Puts something that is not a regular file at the store path before any read.
        c.make(store);
        const quil::LibraryRead read = quil::readLibrary(store);
        EXPECT_TRUE(read.contents.favorites.empty());
        // The read reports a notice containing "cannot be read" instead of blocking or throwing.
        EXPECT_NE(read.notice.find("cannot be read"), std::string::npos) << read.notice;
        // A change on such a path must throw, and the message starts with the common save prefix.
        const std::string message =
            thrownMessage([&] { quil::changeLibrary(store, [](auto& l) { addFavorite(l, "asset:1"); }); });
        EXPECT_EQ(message.rfind("Cannot save the library: ", 0), 0u) << message;
        // The object is left where it is and never set aside, so a folder or FIFO is not mistaken
        // for a damaged store.
        EXPECT_TRUE(std::filesystem::exists(store));
        EXPECT_FALSE(std::filesystem::is_regular_file(store));
        EXPECT_TRUE(brokenCopies(dir).empty());
    }
}

TEST(LibraryStore, FailedChangesWriteNothing) {
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "asset:1"); });
    const std::string before = readText(store);

    // The change itself throws.
    EXPECT_THROW(quil::changeLibrary(store,
                                     [](quil::LibraryContents& c) {
                                         addFavorite(c, "asset:2");
                                         throw std::logic_error("no");
                                     }),
                 std::logic_error);
    // The callback's own exception reaches the caller unchanged as std::logic_error, and the file
    // keeps its bytes.
    EXPECT_EQ(readText(store), before);

    // A key that JSON cannot hold (a path that is not UTF-8).
    const std::string message = thrownMessage(
        [&] { quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "file:/a\xff"); }); });
    // The invalid key fails while the store is being written out, with the save prefix, and again
    // the old bytes stay.
    EXPECT_EQ(message.rfind("Cannot save the library: ", 0), 0u) << message;
    EXPECT_EQ(readText(store), before);

    // A temporary file left by a writer that died is neither read nor in the way.
    writeText(store + ".tmp", "{\"favorites\":[\"asset:9\"");
    // The half-written ".tmp" is ignored; only the real store's single favourite is read.
    EXPECT_EQ(quil::readLibrary(store).contents.favorites, (std::vector<std::string>{"asset:1"}));
    // A new save succeeds with the stale ".tmp" present, appending asset:3 after asset:1.
    quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "asset:3"); });
    EXPECT_EQ(quil::readLibrary(store).contents.favorites, (std::vector<std::string>{"asset:1", "asset:3"}));
    // After that save the leftover ".tmp" is gone as well.
    EXPECT_FALSE(std::filesystem::exists(store + ".tmp"));
}

// A full disk: the new store cannot be written whole. The old store stays as
// it was, no temporary file is left, and the error says what failed; a preset
// saved through the store behaves the same.
TEST(LibraryStore, AFullDiskKeepsTheOldStore) {
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    quil::changeLibrary(store, [](quil::LibraryContents& c) { addFavorite(c, "asset:1"); });
    const std::string before = readText(store);
    // 64 KiB of text, four times the 16 KiB limit passed below, so neither change can fit.
    const std::string big(64 * 1024, 'p');  // far more than the room left
    struct Case {
        const char* why;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"favourite", [&] { quil::changeLibrary(store, [&](quil::LibraryContents& c) { addFavorite(c, big); }); }},
        {"preset", [&] {
             // The preset case goes through savePreset, so a preset save fails the same way a
             // favourite save does.
             quil::changeLibrary(store, [&](quil::LibraryContents& c) { quil::savePreset(c, "Big", big); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Runs the change under the kit helper's 16 KiB file limit and returns the message it
        // threw.
        const std::string message = quil::test::messageWithFileLimit(16 * 1024, c.change);
        EXPECT_EQ(message.rfind("Cannot save the library: ", 0), 0u) << message;
        EXPECT_EQ(readText(store), before);
        // Only the store and its lock remain, so the failed write left no temporary file.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"lib.json", "lib.json.lock"}));
    }
}

// libraryStorePath in a child process with the given environment (the test
// process keeps its own).
std::string storePathWith(const char* xdg, const char* home) {
    // The path travels back through a pipe, because the environment changes happen only in the
    // forked child.
    int fds[2];
    // A marker string that no expectation matches, so a failed pipe shows up as a failed
    // comparison.
    if (::pipe(fds) != 0) return "(pipe failed)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (xdg) {
            ::setenv("XDG_CONFIG_HOME", xdg, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        if (home) {
            ::setenv("HOME", home, 1);
        } else {
            ::unsetenv("HOME");
        }
        // Computed after the child's environment is set, so it reflects the case's XDG_CONFIG_HOME
        // and HOME.
        const std::string path = quil::libraryStorePath();
        // A short write exits with 1; the parent does not check the status, so it would see a
        // truncated path instead.
        const ssize_t n = ::write(fds[1], path.data(), path.size());
        ::_exit(n == ssize_t(path.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    // Reads until end of file, which comes once the child exits and its write end closes.
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    // Reaps the child; the status is not used, and the result is whatever text arrived.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(LibraryStore, PathFollowsTheConfigFolder) {
    // The fixed file name appended to whichever config folder is chosen.
    const std::string file = "/com.quillane.studio.library.json";
    // An absolute XDG_CONFIG_HOME is used as it stands.
    EXPECT_EQ(storePathWith("/cfg", "/home/u"), "/cfg" + file);
    // Unset, empty and relative values all fall back to HOME plus "/.config".
    EXPECT_EQ(storePathWith(nullptr, "/home/u"), "/home/u/.config" + file);
    EXPECT_EQ(storePathWith("", "/home/u"), "/home/u/.config" + file);
    // A relative folder is not a valid config home.
    EXPECT_EQ(storePathWith("relative/cfg", "/home/u"), "/home/u/.config" + file);
    // Without HOME: the account's home folder.
    const std::string noHome = storePathWith(nullptr, nullptr);
    // With no HOME, only the suffix and a leading slash are checked, since the account's folder
    // differs between machines.
    const std::string tail = "/.config" + file;
    ASSERT_GT(noHome.size(), tail.size()) << noHome;
    EXPECT_EQ(noHome.compare(noHome.size() - tail.size(), tail.size(), tail), 0) << noHome;
    EXPECT_EQ(noHome[0], '/') << noHome;
}

}  // namespace

// test-labels: concurrency
// The library store shared by processes: a writer killed at any moment, and
// two writers at once.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/file_bytes.h"
#include "kit/scratch_dir.h"
#include "studio/library_favorites.h"
#include "studio/library_store.h"

namespace {

using Json = nlohmann::json;
using quil::test::ScratchDir;

// Runs `work` in a child process that ends with exit code 0 (or 1 when
// `work` threw). Never returns in the child.
template <class F>
pid_t spawn(F work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void sleepMicroseconds(long us) {
    timespec t{us / 1000000, (us % 1000000) * 1000};
    while (::nanosleep(&t, &t) != 0) {
    }
}

TEST(LibraryStoreProcesses, WriterKilledMidSaveNeverLeavesAPartialStore) {
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    // A store of a quarter megabyte, so that a save spends real time writing.
    constexpr int kPresets = 12;
    const std::string body(20000, 'p');
    quil::changeLibrary(store, [&](quil::LibraryContents& c) {
        for (int i = 0; i < kPresets; ++i) c.presets["base " + std::to_string(i)] = body;
        c.favorites = {"asset:45"};
    });
    // Kills land anywhere in the first two saves of the child, however fast
    // this build saves: time a few saves here first.
    const auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < 4; ++k) {
        quil::changeLibrary(store, [&](quil::LibraryContents& c) { c.presets["base 0"] = std::string(body.size(), char('a' + k)); });
    }
    const long save = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 4);

    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> delay(0, 2 * save + 1000);  // microseconds
    int completedSaves = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The child saves without pause: toggles a key and rewrites one preset.
        const pid_t child = spawn([&] {
            for (int k = 0;; ++k) {
                quil::changeLibrary(store, [&](quil::LibraryContents& c) {
                    c.favorites = quil::toggledFavorites(std::move(c.favorites), "asset:" + std::to_string(k % 7));
                    c.presets["base " + std::to_string(k % kPresets)] = std::string(body.size(), char('a' + k % 26));
                });
            }
        });
        ASSERT_GT(child, 0);
        sleepMicroseconds(delay(random));
        ::kill(child, SIGKILL);
        ASSERT_EQ(exitCode(child), -SIGKILL);

        // The store is whole: it parses, keeps every preset at full length and
        // the first favourite, which no save ever removes.
        const std::string text = quil::test::readText(store);
        ASSERT_FALSE(text.empty());
        const Json doc = Json::parse(text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << text.size() << " bytes";
        ASSERT_EQ(doc["presets"].size(), std::size_t(kPresets));
        for (const auto& [name, preset] : doc["presets"].items()) {
            ASSERT_EQ(preset.get<std::string>().size(), body.size()) << name;
        }
        ASSERT_EQ(doc["favorites"][0], "asset:45");
        const quil::LibraryRead read = quil::readLibrary(store);
        ASSERT_EQ(read.notice, "");
        completedSaves += doc["favorites"].size() > 1 ? 1 : 0;
    }
    // Nothing was ever set aside as damaged.
    for (const std::string& name : dir.files()) EXPECT_EQ(name.find(".broken-"), std::string::npos) << name;
    // The kills did not all land before the first save finished.
    EXPECT_GT(completedSaves, 0);
}

TEST(LibraryStoreProcesses, TwoProcessesTogglingAtOnceLoseNoToggle) {
    ScratchDir dir;
    const std::string store = dir / "lib.json";
    constexpr int kKeys = 60;
    const auto keyOf = [](int process, int k) { return "file:/p" + std::to_string(process) + "/" + std::to_string(k); };

    // Both children wait on a pipe so that they start together; each toggles
    // its own keys on, then the even ones off again.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        children.push_back(spawn([&, process] {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) ::_exit(2);
            for (int k = 0; k < kKeys; ++k) quil::toggleFavorite(store, keyOf(process, k));
            for (int k = 0; k < kKeys; k += 2) quil::toggleFavorite(store, keyOf(process, k));
        }));
    }
    ::close(go[0]);
    ::close(go[1]);  // both children start
    for (pid_t child : children) EXPECT_EQ(exitCode(child), 0);

    const std::vector<std::string> favorites = quil::readLibrary(store).contents.favorites;
    for (int process = 0; process < 2; ++process) {
        SCOPED_TRACE("process " + std::to_string(process));
        std::vector<std::string> mine, want;
        for (const std::string& key : favorites) {
            if (key.rfind("file:/p" + std::to_string(process) + "/", 0) == 0) mine.push_back(key);
        }
        for (int k = 1; k < kKeys; k += 2) want.push_back(keyOf(process, k));
        EXPECT_EQ(mine, want);
    }
    EXPECT_EQ(favorites.size(), std::size_t(kKeys));
}

}  // namespace

/*
 * Gives each test a folder under the temporary folder, named by process id and test name and
 * emptied on creation. A shared per-process folder is made once by a function-local static and
 * removed at program exit.
 */
#include "kit/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace quil::test {
namespace {

std::filesystem::path processFolder() {
    return std::filesystem::temp_directory_path() / ("quil-test-" + std::to_string(::getpid()));
}

}  // namespace

ScratchDir::ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, so "scratch" is used.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
    path = processFolder().string() + "-" + name;
    // Clears anything an earlier run left under the same name.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code e;
    std::filesystem::remove_all(path, e);
}

std::vector<std::string> ScratchDir::files() const {
    std::vector<std::string> names;
    // directory_iterator order is unspecified; sorting gives comparable lists.
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string scratchPath(const std::string& name) {
    struct Folder {
        std::filesystem::path dir = processFolder();
        Folder() { std::filesystem::create_directories(dir); }
        ~Folder() {
            std::error_code e;
            std::filesystem::remove_all(dir, e);
        }
    };
    // A local static is built on first call, once even with threads, and destroyed at program end.
    static Folder folder;
    return (folder.dir / name).string();
}

}  // namespace quil::test

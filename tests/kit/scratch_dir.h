#pragma once
// Scratch folders for tests, under the system's temporary folder and named
// after this process, so test programs running side by side never share one.
#include <filesystem>
#include <string>
#include <vector>

namespace quil::test {

// An empty folder of its own for the running test (named after the test
// suite and case), created anew by the constructor and removed with the
// object.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> files() const;  // names in the folder, sorted
    std::filesystem::path path;
};

// `name` in this test program's one shared scratch folder (created on first
// use, removed when the program ends). For files several tests reuse, such as
// fixtures written once.
std::string scratchPath(const std::string& name);

}  // namespace quil::test

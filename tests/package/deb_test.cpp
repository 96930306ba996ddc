// test-labels: package nosan
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runner/cli/source_clip.h"
#include "runner/support/scratch.h"

// The Debian package as a user gets it: `cpack` with this build's
// configuration writes quillane_<version>_amd64.deb; unpacked into a scratch
// root it holds the tool and the bundle with its resources, declares the
// packages of every library they link, and its tool renders the demo through
// its own bundle, reaching nothing in the build tree.
namespace {

namespace fs = std::filesystem;
using quil::test::contains;
using quil::test::runShell;
using quil::test::ToolRun;

// `p` as one word of a shell command line (scratch paths hold no quote).
std::string shellWord(const fs::path& p) {
    std::string word = "'";
    word += p.string();
    word += '\'';
    return word;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(" \t\n"));
    s.erase(s.find_last_not_of(" \t\n") + 1);
    return s;
}

// Every package name a Depends field names, alternatives included:
// "a (>= 1), b | c" gives {a, b, c}.
std::set<std::string> dependencyNames(const std::string& depends) {
    std::set<std::string> names;
    std::string item;
    std::istringstream in(depends);
    while (std::getline(in, item, ',')) {
        std::istringstream alternatives(item);
        for (std::string alt; std::getline(alternatives, alt, '|');) {
            alt = trimmed(alt.substr(0, alt.find('(')));
            if (!alt.empty()) names.insert(alt);
        }
    }
    return names;
}

// The libraries an ELF file names as NEEDED, each with the file the system's
// loader resolves it to ("" when it cannot).
std::vector<std::pair<std::string, std::string>> neededLibraries(const fs::path& elf) {
    const ToolRun needed = runShell("readelf -d " + shellWord(elf));
    const ToolRun resolved = runShell("ldd " + shellWord(elf));
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines(needed.out)) {
        if (!contains(line, "(NEEDED)")) continue;
        const std::string name = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
        std::string file;
        // "libx.so.1 => /lib/.../libx.so.1 (0x...)", or the loader itself as
        // "/lib64/ld-linux-x86-64.so.2 (0x...)".
        for (const std::string& l : lines(resolved.out)) {
            std::string t = trimmed(l);
            t = t.substr(0, t.find(" ("));
            if (t.rfind(name + " => ", 0) == 0) file = t.substr(name.size() + 4);
            else if (t.rfind('/', 0) == 0 && fs::path(t).filename() == name) file = t;
        }
        out.emplace_back(name, file);
    }
    return out;
}

// The installed package owning `file` ("" when none), under either spelling of
// a merged /usr (/lib/x and /usr/lib/x are the same file; dpkg knows one).
std::string owningPackage(const fs::path& file) {
    std::vector<std::string> spellings = {file.string()};
    const std::string s = file.string();
    spellings.push_back(s.rfind("/usr/", 0) == 0 ? s.substr(4) : "/usr" + s);
    for (const std::string& p : spellings) {
        const ToolRun r = runShell("dpkg -S " + shellWord(p));
        if (r.status != 0) continue;
        const std::string first = lines(r.out).at(0);
        return first.substr(0, first.find_first_of(":,"));
    }
    return "";
}

std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.insert(e.path().lexically_relative(root).string());
    return files;
}

TEST(DebianPackage, InstallsTheToolAndTheBundleThatRenderFromTheirOwnRoot) {
    quil::test::ScratchDir scratch;
    const ToolRun built =
        runShell(std::string(QUIL_CPACK) + " -G DEB --config " + QUIL_CPACK_CONFIG + " -B " + shellWord(scratch / "out"));
    ASSERT_EQ(built.status, 0) << built.out;
    const fs::path deb = scratch / ("out/quillane_" + std::string(QUIL_VERSION) + "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

    const auto field = [&](const std::string& name) {
        return trimmed(runShell("dpkg-deb -f " + shellWord(deb) + " " + name).out);
    };
    EXPECT_EQ(field("Package"), "quillane");
    EXPECT_EQ(field("Version"), QUIL_VERSION);
    EXPECT_EQ(field("Architecture"), "amd64");

    const fs::path root = scratch / "root";
    const ToolRun unpacked = runShell("dpkg-deb -x " + shellWord(deb) + " " + shellWord(root));
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;

    // The tool, the bundle's binary and every resource the build made, and
    // nothing else anywhere.
    const std::string bundle = "usr/OFX/Plugins/Quillane.ofx.bundle";
    std::set<std::string> want = {"usr/bin/quillane", bundle + "/Contents/Linux-x86-64/Quillane.ofx"};
    for (const std::string& name : filesUnder(QUIL_BUILT_RESOURCES)) want.insert(bundle + "/Contents/Resources/" + name);
    EXPECT_EQ(filesUnder(root), want);
    EXPECT_TRUE(fs::status(root / "usr/bin/quillane").permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                        fs::perms::group_exec | fs::perms::others_read |
                                                                        fs::perms::others_exec));

    // Depends names the package of every library the two binaries link.
    const std::set<std::string> depends = dependencyNames(field("Depends"));
    EXPECT_TRUE(depends.count("libc6")) << field("Depends");
    for (const fs::path& elf : {root / "usr/bin/quillane", root / bundle / "Contents/Linux-x86-64/Quillane.ofx"}) {
        const auto needed = neededLibraries(elf);
        EXPECT_FALSE(needed.empty()) << elf;
        for (const auto& [library, file] : needed) {
            SCOPED_TRACE(elf.filename().string() + " needs " + library);
            ASSERT_FALSE(file.empty()) << "not found on this system";
            const std::string package = owningPackage(file);
            ASSERT_FALSE(package.empty()) << file << " belongs to no installed package";
            EXPECT_TRUE(depends.count(package)) << package << " is missing from Depends: " << field("Depends");
        }
    }

    // The installed tool, run from outside the build tree with no plug-in path
    // set, finds the bundle installed beside it and renders the demo with it.
    const fs::path work = scratch / "work";
    fs::create_directories(work);
    const std::string tool = "cd " + shellWord(work) + " && env -u OFX_PLUGIN_PATH " + shellWord(root / "usr/bin/quillane");
    const ToolRun info = runShell(tool + " info");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(contains(info.out, "bundle:               " + (root / bundle).string() + " (prefix)\n")) << info.out;

    const ToolRun demo = runShell(tool + " demo");
    ASSERT_EQ(demo.status, 0) << demo.out;
    EXPECT_TRUE(contains(demo.out, "rendering through " + (root / bundle).string() + "\n")) << demo.out;
    const auto clip = quil::runner::openSourceClip((work / "demo-output/quillane-demo.mp4").string());
    EXPECT_EQ(clip->info().width, 1280);
    EXPECT_EQ(clip->info().height, 720);
    EXPECT_EQ(clip->info().last + 1, 60);
    EXPECT_TRUE(fs::file_size(work / "demo-output/contact-sheet.png") > 0);
}

}  // namespace

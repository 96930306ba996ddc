/*
 * Tests how the runner finds the Quillane plug-in bundle. Folders builds a scratch tree with five
 * candidate folders and a BundleSearch pointing into it, and put makes a bundle by creating the
 * binary at the path bundleBinary gives. The tests cover the search order (OFX_PLUGIN_PATH, then
 * the build bundle, the prefix folder and the standard folders), an explicit path used alone, the
 * error listing every place looked, how programSearch derives the build and prefix entries from
 * the running program's location, and how the binary's name is derived.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/scratch_dir.h"
#include "runner/host/bundle.h"

namespace {

namespace fs = std::filesystem;
using quil::runner::BundleSearch;
using quil::runner::findBundle;

// A scratch folder with plug-in folders a, b, build, prefix, std; each may hold
// a Quillane bundle (a folder with its binary) or nothing.
struct Folders {
    quil::test::ScratchDir scratch;
    // This initialiser depends on declaration order: scratch is declared first, so its path exists
    // before root copies it.
    fs::path root = scratch.path;
    Folders() {
        for (const char* d : {"a", "b", "build", "prefix", "std"}) fs::create_directories(root / d);
    }
    fs::path bundleIn(const std::string& folder) const { return root / folder / "Quillane.ofx.bundle"; }
    // A bundle counts as present only through its binary, so put writes the binary file itself;
    // its contents are never read.
    void put(const std::string& folder) const {
        const fs::path bin = quil::runner::bundleBinary(bundleIn(folder));
        fs::create_directories(bin.parent_path());
        std::ofstream(bin) << "binary";
    }
    // Only the plug-in path varies between searches; the build bundle, prefix folder and single
    // standard folder are fixed places in this tree.
    BundleSearch search(const std::string& pluginPath) const {
        BundleSearch s;
        s.pluginPath = pluginPath;
        s.buildBundle = bundleIn("build");
        s.prefixFolder = root / "prefix";
        s.standardFolders = {root / "std"};
        return s;
    }
};

TEST(BundleSearch, FirstPlaceInOrderWins) {
    struct Case {
        const char* why;
        std::vector<std::string> present;  // folders holding a bundle
        bool pluginPathBoth;               // OFX_PLUGIN_PATH "a:b" (else "b")
        std::string wantFolder, wantSource;
    };
    const Case cases[] = {
        {"OFX_PLUGIN_PATH before the build", {"b", "build", "std"}, false, "b", "OFX_PLUGIN_PATH"},
        {"OFX_PLUGIN_PATH folders in their order", {"a", "b"}, true, "a", "OFX_PLUGIN_PATH"},
        {"a later OFX_PLUGIN_PATH folder", {"b"}, true, "b", "OFX_PLUGIN_PATH"},
        {"the build when the path has none", {"build", "prefix", "std"}, true, "build", "build"},
        {"the prefix folder before the standard ones", {"prefix", "std"}, true, "prefix", "prefix"},
        {"standard folders last", {"std"}, true, "std", "standard folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folders f;
        for (const auto& d : c.present) f.put(d);
        // The two-folder path lists a before b, so when both hold a bundle the expected winner is
        // a.
        const std::string pluginPath =
            c.pluginPathBoth ? (f.root / "a").string() + "::" + (f.root / "b").string() : (f.root / "b").string();
        const auto found = findBundle(f.search(pluginPath));
        EXPECT_EQ(found.bundle, f.bundleIn(c.wantFolder));
        // Every hit also reports the binary inside the bundle, at Contents/Linux-x86-64 under the
        // bundle's own name.
        EXPECT_EQ(found.binary, f.bundleIn(c.wantFolder) / "Contents/Linux-x86-64/Quillane.ofx");
        EXPECT_EQ(found.source, c.wantSource);
    }
}

TEST(BundleSearch, AnExplicitPathWinsAndNeverFallsBack) {
    Folders f;
    f.put("a");
    f.put("build");
    const fs::path bin = quil::runner::bundleBinary(f.bundleIn("a"));
    // The explicit path may name the bundle, its binary, or the folder holding the bundle; each
    // must resolve to a's binary even though the build folder also holds a bundle.
    for (const fs::path& given : {f.bundleIn("a"), bin, f.root / "a"}) {
        SCOPED_TRACE(given.string());
        BundleSearch s = f.search("");
        s.explicitPath = given.string();
        const auto found = findBundle(s);
        EXPECT_EQ(found.binary, bin);
        EXPECT_EQ(found.source, "explicit path");
    }
    BundleSearch s = f.search("");
    // A path that does not exist must throw instead of falling back to any other place, including
    // the build bundle that is present.
    s.explicitPath = (f.root / "missing").string();
    try {
        findBundle(s);
        FAIL() << "a missing explicit bundle must not fall back to the build's";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No plug-in bundle at " + s.explicitPath + ".");
    }
}

TEST(BundleSearch, NothingFoundNamesEveryPlaceLooked) {
    Folders f;
    f.put("a");
    // Removing only the binary leaves a bundle folder that must not count as found, though its
    // path still appears among the places looked.
    fs::remove(quil::runner::bundleBinary(f.bundleIn("a")));  // a bundle folder without its binary
    try {
        findBundle(f.search((f.root / "a").string()));
        FAIL();
    } catch (const std::runtime_error& e) {
        // Places are listed in search order: the plug-in path entry, then build, prefix and
        // standard folders.
        EXPECT_EQ(std::string(e.what()), "Cannot find Quillane.ofx.bundle (looked in: " + f.bundleIn("a").string() +
                                             ", " + f.bundleIn("build").string() + ", " +
                                             f.bundleIn("prefix").string() + ", " + f.bundleIn("std").string() + ").");
    }
    // An installed /usr/bin/quillane's prefix folder is also a standard folder:
    // named once.
    BundleSearch s = f.search("");
    // Here the prefix folder is also listed as a standard folder; the message must name it only
    // once, in its prefix position, and the empty plug-in path adds no entry.
    s.standardFolders = {f.root / "std", f.root / "prefix"};
    try {
        findBundle(s);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot find Quillane.ofx.bundle (looked in: " + f.bundleIn("build").string() +
                                             ", " + f.bundleIn("prefix").string() + ", " + f.bundleIn("std").string() +
                                             ").");
    }
}

// Where the running program is decides between the build's bundle and the
// plug-in folder of its installation prefix.
TEST(BundleSearch, TheProgramsPlaceChoosesBuildOrPrefix) {
    quil::test::ScratchDir scratch;
    // The root is made canonical so that expected paths match what the search computes after
    // resolving the symlink below.
    const fs::path root = fs::weakly_canonical(scratch.path);
    const fs::path build = root / "build", bundle = build / "Quillane.ofx.bundle";
    fs::create_directories(build / "runner");
    fs::create_directories(root / "root/usr/bin");
    fs::create_directories(root / "build-other/bin");
    // The link points into build/runner, so a program reached through it still lies inside the
    // build folder.
    fs::create_symlink(build / "runner", root / "link");
    struct Case {
        const char* why;
        fs::path program;
        fs::path buildBundle;
        bool wantBuild;
        fs::path wantPrefix;
    };
    // A program inside the build bundle's parent folder keeps buildBundle and gets no prefix.
    // Otherwise the prefix is the program folder's parent plus OFX/Plugins, e.g.
    // root/usr/bin/quillane gives root/usr/OFX/Plugins. build-other shares only its leading
    // characters with build, so folders must be compared component by component. With no build
    // bundle even the build's program gets build/OFX/Plugins, and an unknown program gets neither
    // entry.
    const Case cases[] = {
        {"the tool in its build folder", build / "runner/quillane", bundle, true, {}},
        {"a test deeper in the build folder", build / "tests/runner/runner_info_test", bundle, true, {}},
        {"the same folder reached through a link", root / "link/quillane", bundle, true, {}},
        {"installed under another root", root / "root/usr/bin/quillane", bundle, false, root / "root/usr/OFX/Plugins"},
        {"a folder whose name only starts like the build's", root / "build-other/bin/quillane", bundle, false,
         root / "build-other/OFX/Plugins"},
        {"no build bundle compiled in", build / "runner/quillane", {}, false, build / "OFX/Plugins"},
        {"the program unknown", {}, bundle, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const BundleSearch s = quil::runner::programSearch(c.program, c.buildBundle);
        EXPECT_EQ(s.buildBundle, c.wantBuild ? c.buildBundle : fs::path());
        EXPECT_EQ(s.prefixFolder, c.wantPrefix);
    }
}

TEST(BundleSearch, BinaryNameFollowsTheBundleName) {
    EXPECT_EQ(quil::runner::bundleBinary("/x/Probe.ofx.bundle"), fs::path("/x/Probe.ofx.bundle/Contents/Linux-x86-64/Probe.ofx"));
    // A trailing slash on the bundle path must not change the binary name, which comes from the
    // bundle name without its ".bundle" suffix.
    EXPECT_EQ(quil::runner::bundleBinary("/x/Probe.ofx.bundle/"),
              fs::path("/x/Probe.ofx.bundle/Contents/Linux-x86-64/Probe.ofx"));
}

}  // namespace

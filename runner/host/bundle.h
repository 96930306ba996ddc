#pragma once
// Finding and opening an OpenFX plug-in bundle.
//
// A bundle is a folder NAME.ofx.bundle whose binary for this platform is
// NAME.ofx.bundle/Contents/Linux-x86-64/NAME.ofx. The quillane bundle is looked
// for, first match wins, in:
//   1. an explicit path given by the user: the bundle folder, its binary or a
//      folder holding Quillane.ofx.bundle (no fallback when it is missing);
//   2. each folder of OFX_PLUGIN_PATH (colon-separated), in order;
//   3. the bundle this build made (the QUIL_BUNDLE_DIR compile definition), for
//      a program that runs from inside that build folder only;
//   4. for a program installed elsewhere, as PREFIX/bin/quillane, the plug-in
//      folder of its own prefix, PREFIX/OFX/Plugins (/usr/OFX/Plugins for
//      /usr/bin/quillane; a package unpacked under another root finds its own);
//   5. the standard folders /usr/local/OFX/Plugins and /usr/OFX/Plugins.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ofx/core.h"

namespace quil::runner {

inline constexpr const char* kBundleName = "Quillane.ofx.bundle";

struct BundleSearch {
    std::string explicitPath;           // "" when none was given
    std::string pluginPath;             // the value of OFX_PLUGIN_PATH
    std::filesystem::path buildBundle;  // "" when not known
    std::filesystem::path prefixFolder;  // PREFIX/OFX/Plugins of an installed program; "" when none
    std::vector<std::filesystem::path> standardFolders;
};

// The places that depend on where the running program is: `program` is its
// executable, `buildBundle` the bundle of the build that made it. A program
// inside the build folder (the bundle's parent folder, compared by canonical
// path) gets the build's bundle and no prefix folder; any other gets no build
// bundle (an installed copy never reaches back into the tree it was built in)
// and the prefix folder beside it. Both are "" when `program` is "".
BundleSearch programSearch(const std::filesystem::path& program, const std::filesystem::path& buildBundle);

// The search as the `quillane` tool does it: OFX_PLUGIN_PATH from the
// environment, the places of the running executable (/proc/self/exe) and the
// standard folders.
BundleSearch defaultSearch(std::string explicitPath = {});

struct FoundBundle {
    std::filesystem::path bundle;  // the NAME.ofx.bundle folder
    std::filesystem::path binary;  // its Linux-x86-64 binary
    std::string source;            // "explicit path", "OFX_PLUGIN_PATH", "build", "prefix", "standard folder"
};

// The binary of a bundle folder (whether or not it exists).
std::filesystem::path bundleBinary(const std::filesystem::path& bundle);

// First match of the search. Throws std::runtime_error:
//   "No plug-in bundle at PATH." for an explicit path that is neither a bundle
//   with its binary nor a file;
//   "Cannot find Quillane.ofx.bundle (looked in: A, B, ...)." otherwise.
FoundBundle findBundle(const BundleSearch& search);

// An opened plug-in binary, shared by everything that opened the same path
// while it is open. The binary is closed (dlclose) when the last holder lets go,
// as hosts unload plug-ins they are done with: a Host lets go once it has
// destroyed its instance and unloaded the plug-in, so every process that runs
// plug-ins through Hosts unloads them before it exits.
class Library {
public:
    // Throws std::runtime_error "Cannot load PATH: REASON" or, when an exported
    // function is missing, "PATH is not an OpenFX plug-in (no OfxGetPlugin)".
    static std::shared_ptr<const Library> open(const std::filesystem::path& binary);

    const std::filesystem::path& file() const { return file_; }
    int numberOfPlugins() const { return numberOfPlugins_(); }
    OfxPlugin* plugin(int index) const { return getPlugin_(index); }

    Library(std::filesystem::path file, void* handle, int (*count)(), OfxPlugin* (*get)(int));
    // Closes the binary: every plug-in of it must have been unloaded.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    std::filesystem::path file_;
    void* handle_;
    int (*numberOfPlugins_)();
    OfxPlugin* (*getPlugin_)(int);
};

}  // namespace quil::runner

/*
 * Builds the list of places to look for the plug-in bundle and opens the binary found there.
 * programSearch and defaultSearch fill a BundleSearch from the running executable, the environment
 * and fixed folders. findBundle walks that list in order and returns the first bundle whose
 * binary, as given by bundleBinary, is a regular file. Library::open loads a binary with dlopen
 * and keeps one shared Library per canonical path, so repeated opens reuse the loaded handle until
 * the last holder releases it.
 */
#include "runner/host/bundle.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quil::runner {

namespace fs = std::filesystem;

namespace {
// `p` with symbolic links and dot segments resolved as far as it exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    // If canonicalising fails, an absolute, lexically normalised path is used instead, so
    // comparisons still get a usable path.
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

// Compares path elements rather than characters, so "/a/build" contains "/a/build/bin/q" but not
// "/a/build2/q", which a plain string prefix test would accept.
bool isInside(const fs::path& p, const fs::path& folder) {
    auto f = folder.begin();
    for (auto it = p.begin(); f != folder.end(); ++it, ++f) {
        if (f->empty()) return true;  // a trailing slash on the folder
        if (it == p.end() || *it != *f) return false;
    }
    return true;
}
}  // namespace

BundleSearch programSearch(const fs::path& program, const fs::path& buildBundle) {
    BundleSearch s;
    if (program.empty()) return s;
    const fs::path exe = resolved(program);
    const fs::path buildFolder = buildBundle.empty() ? fs::path() : resolved(buildBundle).parent_path();
    // The build folder is the bundle's parent. Any other program gets a prefix two levels above
    // its executable; for example /opt/q/bin/quillane gives /opt/q/OFX/Plugins.
    if (!buildFolder.empty() && isInside(exe, buildFolder)) s.buildBundle = buildBundle;
    else s.prefixFolder = exe.parent_path().parent_path() / "OFX" / "Plugins";
    return s;
}

BundleSearch defaultSearch(std::string explicitPath) {
    std::error_code ec;
    // When /proc/self/exe cannot be read, the empty path makes programSearch add neither a build
    // bundle nor a prefix folder.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#ifdef QUIL_BUNDLE_DIR
    BundleSearch s = programSearch(ec ? fs::path() : exe, QUIL_BUNDLE_DIR);
#else
    BundleSearch s = programSearch(ec ? fs::path() : exe, {});
#endif
    s.explicitPath = std::move(explicitPath);
    if (const char* env = std::getenv("OFX_PLUGIN_PATH")) s.pluginPath = env;
    s.standardFolders = {"/usr/local/OFX/Plugins", "/usr/OFX/Plugins"};
    return s;
}

fs::path bundleBinary(const fs::path& bundle) {
    std::string stem = bundle.filename().string();
    // For "x.ofx.bundle/" filename() is empty, so the name comes from the last real folder.
    if (stem.empty()) stem = bundle.parent_path().filename().string();  // a trailing slash
    const std::string suffix = ".ofx.bundle";
    // The suffix is stripped only when something precedes it: "Quillane.ofx.bundle" gives
    // "Quillane", while a folder named just ".ofx.bundle" keeps its whole name.
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return bundle / "Contents" / "Linux-x86-64" / (stem + ".ofx");
}

namespace {
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}
}  // namespace

FoundBundle findBundle(const BundleSearch& search) {
    // An explicit path is tried as a bundle folder, then as a folder holding the bundle, then as a
    // regular file taken to be the binary, and it never falls back to the other places.
    if (!search.explicitPath.empty()) {
        const fs::path p = search.explicitPath;
        std::error_code ec;
        if (fs::is_directory(p, ec) && isFile(bundleBinary(p))) return {p, bundleBinary(p), "explicit path"};
        if (fs::is_directory(p, ec) && isFile(bundleBinary(p / kBundleName)))  // a plug-in folder
            return {p / kBundleName, bundleBinary(p / kBundleName), "explicit path"};
        if (isFile(p)) {
            // The binary itself: its bundle is three folders up when it sits in one.
            const fs::path bundle = p.parent_path().parent_path().parent_path();
            return {bundle, p, "explicit path"};
        }
        throw std::runtime_error("No plug-in bundle at " + search.explicitPath + ".");
    }

    std::vector<std::pair<fs::path, std::string>> candidates;
    std::string list = search.pluginPath;
    // Runs until start passes the end so that the last entry is taken, and skips empty entries, so
    // "/a::/b" yields /a and /b.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) candidates.emplace_back(fs::path(list.substr(start, end - start)) / kBundleName, "OFX_PLUGIN_PATH");
        start = end + 1;
    }
    if (!search.buildBundle.empty()) candidates.emplace_back(search.buildBundle, "build");
    if (!search.prefixFolder.empty()) candidates.emplace_back(search.prefixFolder / kBundleName, "prefix");
    for (const fs::path& folder : search.standardFolders) {
        // /usr/bin/quillane's prefix folder is a standard folder too: looked in once.
        const fs::path bundle = folder / kBundleName;
        // Leaves out a standard folder equal to the prefix folder, so it is searched only once and
        // named only once in the error.
        if (search.prefixFolder.empty() || bundle != search.prefixFolder / kBundleName)
            candidates.emplace_back(bundle, "standard folder");
    }

    // Every candidate that was tried, joined with commas, for the error message.
    std::string looked;
    for (const auto& [bundle, source] : candidates) {
        if (isFile(bundleBinary(bundle))) return {bundle, bundleBinary(bundle), source};
        looked += (looked.empty() ? "" : ", ") + bundle.string();
    }
    throw std::runtime_error(std::string("Cannot find ") + kBundleName + " (looked in: " + looked + ").");
}

Library::Library(fs::path file, void* handle, int (*count)(), OfxPlugin* (*get)(int))
    : file_(std::move(file)), handle_(handle), numberOfPlugins_(count), getPlugin_(get) {}

Library::~Library() { dlclose(handle_); }

std::shared_ptr<const Library> Library::open(const fs::path& binary) {
    // The libraries open now, by canonical path. Never destroyed, so a Library
    // let go during static destruction still finds it.
    static std::mutex& lock = *new std::mutex;
    static std::map<fs::path, std::weak_ptr<const Library>>& opened = *new std::map<fs::path, std::weak_ptr<const Library>>;
    std::error_code ec;
    // The canonical path is the key, so two spellings of one file share a Library; if
    // canonicalising fails, the absolute path is used.
    fs::path key = fs::weakly_canonical(binary, ec);
    if (ec) key = fs::absolute(binary);
    std::lock_guard<std::mutex> guard(lock);
    // An entry whose Library has already been released is erased, and the binary is opened again
    // below.
    if (auto it = opened.find(key); it != opened.end()) {
        if (auto lib = it->second.lock()) return lib;
        opened.erase(it);
    }

    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error("Cannot load " + binary.string() + ": " + (why ? why : "unknown reason"));
    }
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(handle, "OfxGetPlugin"));
    // A binary lacking either entry point is closed before the throw, so the failed open keeps no
    // handle.
    if (!count || !get) {
        dlclose(handle);
        throw std::runtime_error(binary.string() + " is not an OpenFX plug-in (no " +
                                 (count ? "OfxGetPlugin" : "OfxGetNumberOfPlugins") + ")");
    }
    auto lib = std::make_shared<const Library>(key, handle, count, get);
    // The map holds only a weak pointer, so it never keeps a binary loaded; releasing the last
    // shared_ptr runs ~Library, which calls dlclose.
    opened[key] = lib;
    return lib;
}

}  // namespace quil::runner

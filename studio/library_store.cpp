#include "studio/library_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quil {

namespace {

using Json = nlohmann::json;

constexpr const char* kStoreFile = "com.quillane.studio.library.json";

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string parentFolder(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// An open descriptor, closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The store's lock, held from construction to destruction. Closing the
// descriptor releases it, also when the process dies.
class StoreLock {
public:
    explicit StoreLock(const std::string& storePath) {
        std::error_code ec;
        std::filesystem::create_directories(parentFolder(storePath), ec);
        const std::string lockPath = storePath + ".lock";
        fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (fd_.get() < 0) throw std::runtime_error("Cannot open the library: " + reason(errno) + ".");
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            throw std::runtime_error("Cannot open the library: " + lockPath + " is not a regular file.");
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) throw std::runtime_error("Cannot open the library: " + reason(errno) + ".");
        }
    }

private:
    Fd fd_;
};

enum class StoreState { absent, read, unreadable, setAside };

struct Loaded {
    StoreState state = StoreState::absent;
    Json doc = Json::object();  // the store as read (an object), or empty
    std::string notice;
};

// Reads a whole regular file. Returns false with errno set (EINVAL for a file
// that is not regular).
bool readRegularFile(const std::string& path, std::string& out) {
    // Refuse anything but a regular file before opening it: opening a FIFO or
    // a device can block or act on the device.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return false;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, std::size_t(n));
    }
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Renames the damaged store to a free name beside it; returns that name, or
// "" when it could not be moved.
std::string setAside(const std::string& path) {
    const std::string base = path + ".broken-" + utcStamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // The file system cannot refuse to replace: we hold the lock, so
        // checking first is as good.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (std::rename(path.c_str(), target.c_str()) == 0) return target;
        return {};
    }
    return {};
}

// Under the lock.
Loaded load(const std::string& path) {
    Loaded loaded;
    std::string text;
    if (!readRegularFile(path, text)) {
        if (errno == ENOENT) return loaded;
        loaded.state = StoreState::unreadable;
        loaded.notice = "The library file " + path + " cannot be read (" + reason(errno) +
                        "); favorites and presets are not available.";
        return loaded;
    }
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded() && doc.is_object()) {
        loaded.state = StoreState::read;
        loaded.doc = std::move(doc);
        return loaded;
    }
    const std::string kept = setAside(path);
    if (kept.empty()) {
        loaded.state = StoreState::unreadable;
        loaded.notice = "The library file " + path + " is damaged and could not be moved aside (" +
                        reason(errno) + "); favorites and presets are not available.";
        return loaded;
    }
    loaded.state = StoreState::setAside;
    loaded.notice = "The library file was damaged. It has been kept as " + kept +
                    "; favorites and presets start empty.";
    return loaded;
}

LibraryContents contentsOf(const Json& doc) {
    LibraryContents c;
    const auto favorites = doc.find("favorites");
    if (favorites != doc.end() && favorites->is_array()) {
        for (const Json& key : *favorites) {
            if (key.is_string()) c.favorites.push_back(key.get<std::string>());
        }
    }
    const auto presets = doc.find("presets");
    if (presets != doc.end() && presets->is_object()) {
        for (const auto& [name, text] : presets->items()) {
            if (text.is_string()) c.presets.emplace(name, text.get<std::string>());
        }
    }
    return c;
}

// `doc` with the differences between `before` and `after` written into it,
// leaving what `before` could not represent alone where nothing replaced it.
void applyChange(Json& doc, const LibraryContents& before, const LibraryContents& after) {
    if (after.favorites != before.favorites) doc["favorites"] = after.favorites;
    if (after.presets == before.presets) return;
    Json& presets = doc["presets"];
    if (!presets.is_object()) presets = Json::object();
    for (const auto& [name, text] : before.presets) {
        if (!after.presets.count(name)) presets.erase(name);
    }
    for (const auto& [name, text] : after.presets) presets[name] = text;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        done += std::size_t(n);
    }
}

// Under the lock: the new store beside the old one, synced, then renamed over it.
void save(const std::string& path, const Json& doc) {
    std::string bytes;
    try {
        bytes = doc.dump(1, '\t') + "\n";
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("Cannot save the library: a name or path is not valid UTF-8.");
    }
    const std::string temp = path + ".tmp";
    try {
        // O_TRUNC: a file left by a writer that died is simply replaced (only
        // the lock holder writes it).
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (fd.get() < 0) throw std::system_error(errno, std::generic_category());
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category());
        if (::close(fd.release()) != 0) throw std::system_error(errno, std::generic_category());
        if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        ::unlink(temp.c_str());
        throw std::runtime_error("Cannot save the library: " + reason(e.code().value()) + ".");
    }
    // The rename is durable once the folder is synced; the store is already
    // complete either way, so a failure here is not worth reporting.
    Fd folder(::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace

std::string libraryStorePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeFolder = home && home[0] ? home : "";
        if (homeFolder.empty()) {
            struct passwd pw {};
            struct passwd* found = nullptr;
            char buffer[4096];
            if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
                homeFolder = found->pw_dir;
            }
        }
        folder = homeFolder + "/.config";
    }
    return folder + "/" + kStoreFile;
}

LibraryRead readLibrary(const std::string& path) {
    const StoreLock lock(path);
    Loaded loaded = load(path);
    return {contentsOf(loaded.doc), loaded.notice};
}

LibraryRead changeLibrary(const std::string& path, const std::function<void(LibraryContents&)>& change) {
    const StoreLock lock(path);
    Loaded loaded = load(path);
    if (loaded.state == StoreState::unreadable) {
        throw std::runtime_error("Cannot save the library: " + path + " exists but cannot be read.");
    }
    const LibraryContents before = contentsOf(loaded.doc);
    LibraryContents after = before;
    change(after);
    if (after.favorites != before.favorites || after.presets != before.presets) {
        applyChange(loaded.doc, before, after);
        save(path, loaded.doc);
    }
    return {contentsOf(loaded.doc), loaded.notice};
}

}  // namespace quil

#include "runner/cli/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace quil::runner {

namespace {

// The longest file name (one path component) Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;
constexpr char kMarker[] = ".partial-";
constexpr std::size_t kTagLength = 6;

std::string randomTag() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string tag(kTagLength, 'x');
    for (char& c : tag) c = kChars[random() % (sizeof kChars - 1)];
    return tag;
}

// ".NAME.partial-TAG" beside `path`, NAME cut so the name fits kNameMax bytes
// (at a character boundary of UTF-8 text).
std::string temporaryName(const std::string& path, const std::string& tag) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t room = kNameMax - 1 - (sizeof kMarker - 1) - tag.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return folder + "." + name + kMarker + tag;
}

}  // namespace

TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)) {
    // A fresh random name for each attempt; O_EXCL fails on anything already
    // there, a dangling symbolic link included.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporaryName(path_, randomTag());
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    temporary_.clear();
    throw std::runtime_error("Cannot write " + path_ + ": " + std::strerror(error) + ".");
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void TemporaryFile::fail(const std::string& reason) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw std::runtime_error("Cannot write " + path_ + ": " + reason + ".");
}

void TemporaryFile::commit() {
    if (fd_ < 0) fail("the file is closed");
    // The data reaches the disk before the name does.
    if (::fsync(fd_) != 0) fail(std::strerror(errno));
    // The name is all that is renamed: it must still be the file written.
    struct stat written {}, named {};
    if (::fstat(fd_, &written) != 0) fail(std::strerror(errno));
    if (::lstat(temporary_.c_str(), &named) != 0 || named.st_dev != written.st_dev || named.st_ino != written.st_ino) {
        ::close(fd_);
        fd_ = -1;
        temporary_.clear();  // someone else's now: left alone
        throw std::runtime_error("Cannot write " + path_ + ": its temporary file was replaced.");
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail(std::strerror(errno));
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
    committed_ = true;
}

}  // namespace quil::runner

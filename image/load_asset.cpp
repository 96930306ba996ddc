/*
 * Opens a still image, recognises its format from the first bytes and hands the stream to the
 * matching reader; loadAsset then converts the decoded bitmap. A unique_ptr with FileCloser owns
 * the handle, so it is closed on every exit, including throws from the readers.
 */
#include "image/load_asset.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "image/still_readers.h"

namespace quil {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

enum class Format { unknown, png, jpeg, tiff };

// Each test checks n first, so a file shorter than a signature, even an empty one, comes out
// unknown.
Format sniff(const unsigned char* b, std::size_t n) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0) return Format::png;
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::jpeg;
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    if (n >= 4 && b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) return Format::tiff;
    if (n >= 4 && b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)) return Format::tiff;
    return Format::unknown;
}

}  // namespace

Bitmap decodeImageFile(const std::string& path) {
    struct stat info {};
    // Directories and other non-regular files get the open message before fopen is tried.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("Cannot open foreground image: " + path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("Cannot open foreground image: " + path);
    unsigned char head[8] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    // Readers receive the stream rewound to its first byte, signature included.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) throw std::runtime_error("Cannot decode foreground image.");
    switch (sniff(head, n)) {
        case Format::png: return readPng(file.get());
        case Format::jpeg: return readJpeg(file.get());
        case Format::tiff:
            // The TIFF reader opens the path itself, so this handle is closed first.
            file.reset();
            return readTiff(path);
        case Format::unknown: break;
    }
    throw std::runtime_error("Cannot decode foreground image.");
}

RGBA loadAsset(const std::string& path, bool linear) { return decodeBitmap(decodeImageFile(path), linear); }

}  // namespace quil

/*
 * Writes PNG files through libpng at three levels. The stream writer validates the samples and
 * drives libpng. The path writer wraps it in a uniquely named temporary file, which is renamed
 * over the target only after a successful close. The RGBA writer quantises float pixels into an 8-
 * or 16-bit buffer for the path writer. A libpng error longjmps into writeAll, and its false
 * return becomes a runtime_error carrying the text onError saved.
 */
#include "image/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quil {
namespace {

[[noreturn]] void cannotWrite(const std::string& name, const std::string& reason) {
    throw std::runtime_error("Cannot write " + name + ": " + reason + ".");
}

// libpng reports an error by calling onError, which keeps its text and
// longjmps back to the setjmp of writeAll; writeAll owns nothing with a
// destructor, so no C++ clean-up is skipped.
struct ErrorText {
    // snprintf cuts longer libpng messages to 199 characters plus the terminator.
    char text[200] = "";
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
    // A null message still leaves readable text for the thrown error.
    std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

bool writeAll(png_structp png, png_infop info, std::FILE* file, const PngSamples& s, const PngWriteOptions& o,
              std::ptrdiff_t rowBytes) {
    // setjmp returns zero on entry; a longjmp from onError lands here with a nonzero value, and
    // the function reports failure.
    if (setjmp(png_jmpbuf(png))) return false;
    // Indexed by channels minus one, which writePng has already limited to 1 through 4.
    static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                           PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bits, kColourTypes[s.channels - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, o.compression);
    if (o.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (s.bits == 16) png_set_swap(png);  // PNG samples are big-endian
#endif
    const auto* row = static_cast<const unsigned char*>(s.top);
    // Rows advance by the caller's stride, so padding between rows is skipped.
    for (int y = 0; y < s.height; ++y, row += rowBytes) png_write_row(png, row);
    png_write_end(png, info);
    return true;
}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() { png_destroy_write_struct(&png, &info); }
};

// A name beside `path` that no other writer of this process or another uses.
std::string temporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the atomic counter separates calls within one, so
    // concurrent writers to one path get distinct names.
    return path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

void writePng(std::FILE* file, const std::string& name, const PngSamples& s, const PngWriteOptions& o) {
    if (s.bits != 8 && s.bits != 16) throw std::invalid_argument("PNG samples must have 8 or 16 bits");
    if (s.channels < 1 || s.channels > 4) throw std::invalid_argument("PNG pixels must have 1 to 4 channels");
    if (s.width <= 0 || s.height <= 0 || !s.top) throw std::invalid_argument("a PNG needs at least one pixel");
    if (o.compression < 0 || o.compression > 9) throw std::invalid_argument("PNG compression must be 0 to 9");
    // Packed row size: 100 pixels of 4 channels at 16 bits is 100 * 4 * 2 = 800 bytes.
    const std::ptrdiff_t packed = std::ptrdiff_t(s.width) * s.channels * (s.bits / 8);
    ErrorText error;
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!w.png) cannotWrite(name, "out of memory");
    w.info = png_create_info_struct(w.png);
    if (!w.info) cannotWrite(name, "out of memory");
    if (!writeAll(w.png, w.info, file, s, o, s.rowBytes ? s.rowBytes : packed)) cannotWrite(name, error.text);
    // A stream error without errno set is reported as EIO.
    if (std::fflush(file) != 0 || std::ferror(file)) cannotWrite(name, std::strerror(errno ? errno : EIO));
}

void writePng(const std::string& path, const PngSamples& samples, const PngWriteOptions& options) {
    const std::string temp = temporaryName(path);
    // O_EXCL fails rather than reuse an existing file of that name; the umask narrows 0666.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) cannotWrite(path, std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        cannotWrite(path, std::strerror(e));
    }
    try {
        writePng(file, path, samples, options);
    } catch (...) {
        std::fclose(file);
        ::unlink(temp.c_str());
        throw;
    }
    const bool closed = std::fclose(file) == 0;
    // errno is saved now because the rename below may overwrite it.
    const int e = errno;
    if (!closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        // A failed close reports its own errno; otherwise the error comes from rename.
        const int reason = closed ? errno : e;
        ::unlink(temp.c_str());
        cannotWrite(path, std::strerror(reason));
    }
}

void writePng(const std::string& path, const RGBA& image, int bits, const PngWriteOptions& options) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("PNG samples must have 8 or 16 bits");
    const std::size_t n = std::size_t(image.width) * std::size_t(image.height) * 4;
    const double steps = bits == 8 ? 255.0 : 65535.0;
    // Clamps to 0..1 and rounds half away from zero. At 8 bits, 0.5 gives 127.5 and so 128, and
    // 1.3 gives 255. NaN fails v > 0 and gives 0.
    auto level = [&](float v) { return std::lround(double(v > 0 ? (v < 1 ? v : 1) : 0) * steps); };
    PngSamples s{nullptr, image.width, image.height, 4, bits, 0};
    std::vector<std::uint8_t> narrow(bits == 8 ? n : 0);
    std::vector<std::uint16_t> wide(bits == 16 ? n : 0);
    for (int y = 0; y < image.height; ++y) {
        const float* in = image.row(y);
        const std::size_t at = std::size_t(y) * std::size_t(image.width) * 4;
        for (std::size_t i = 0; i < std::size_t(image.width) * 4; ++i) {
            if (bits == 8) narrow[at + i] = std::uint8_t(level(in[i]));
            else wide[at + i] = std::uint16_t(level(in[i]));
        }
    }
    s.top = bits == 8 ? static_cast<const void*>(narrow.data()) : static_cast<const void*>(wide.data());
    writePng(path, s, options);
}

}  // namespace quil

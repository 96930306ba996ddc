#include "runner/cli/still_files.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "image/load_asset.h"
#include "image/parallel.h"
#include "image/png_write.h"
#include "runner/cli/source_size.h"

namespace quil::runner {
namespace {

[[noreturn]] void cannotRead(const std::string& path, const std::string& reason) {
    throw std::runtime_error("Cannot read " + path + ": " + reason + ".");
}

// `into` at width x height, reusing its pixels when the size is unchanged.
void ensureSize(RGBA& into, int width, int height) {
    if (into.width != width || into.height != height || into.pixels.size() != std::size_t(width) * height * 4)
        into = RGBA(width, height, noInit);
}

// --- PNG -------------------------------------------------------------------

// libpng reports errors by longjmp to the setjmp of the call that started the
// work; each call that can fail runs in a small function owning nothing with a
// destructor, so no C++ clean-up is skipped. Each returns false on an error.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

bool pngReadHeader(png_structp png, png_infop info, std::FILE* file, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit samples with alpha
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
#endif
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool pngReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct File {
    std::FILE* f = nullptr;
    explicit File(std::FILE* file) : f(file) {}
    ~File() {
        if (f) std::fclose(f);
    }
};

StillInfo readPng(const std::string& path, std::FILE* file, RGBA& into) {
    PngReader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!r.png) cannotRead(path, "out of memory");
    r.info = png_create_info_struct(r.png);
    if (!r.info) cannotRead(path, "out of memory");
    // The caller checked the declared size; libpng's own limit keeps its row
    // buffers within it whatever the file says later.
    png_set_user_limits(r.png, kMaxSourceSide, kMaxSourceSide);
    int passes = 1;
    if (!pngReadHeader(r.png, r.info, file, &passes)) cannotRead(path, "not a readable PNG file");
    checkSourceSize(path, png_get_image_width(r.png, r.info), png_get_image_height(r.png, r.info));
    StillInfo si;
    si.width = int(png_get_image_width(r.png, r.info));
    si.height = int(png_get_image_height(r.png, r.info));
    // Transparency expanded to alpha; an alpha colour type is checked by the caller.
    si.alpha = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    const int depth = png_get_bit_depth(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    const std::size_t samples = std::size_t(si.width) * 4;
    if (rowBytes != samples * (depth == 16 ? 2 : 1)) cannotRead(path, "unexpected PNG layout");
    // The file's rows are decoded straight into the end of each float row (a
    // quarter or half of its bytes) and widened there, so a frame costs no
    // buffer beyond `into`, which sequences reuse from frame to frame.
    ensureSize(into, si.width, si.height);
    const std::size_t tail = samples * sizeof(float) - rowBytes;
    std::vector<png_bytep> rows(std::size_t(si.height));
    for (int y = 0; y < si.height; ++y) rows[std::size_t(y)] = reinterpret_cast<png_bytep>(into.row(y)) + tail;
    if (!pngReadRows(r.png, rows.data())) cannotRead(path, "damaged or truncated PNG data");
    const bool wide = depth == 16;
    parallelBands(si.height, 16, worthParallel((long long)si.width * si.height), [&](int y0, int y1) {
        // Each row's samples are copied out before the row is overwritten with floats.
        std::vector<std::uint16_t> wideLine(wide ? samples : 0);
        std::vector<unsigned char> line(wide ? 0 : samples);
        for (int y = y0; y < y1; ++y) {
            float* out = into.row(y);
            if (wide) {
                std::memcpy(wideLine.data(), rows[std::size_t(y)], rowBytes);
                for (std::size_t i = 0; i < samples; ++i) out[i] = float(wideLine[i]) * (1.0f / 65535.0f);
            } else {
                std::memcpy(line.data(), rows[std::size_t(y)], rowBytes);
                for (std::size_t i = 0; i < samples; ++i) out[i] = float(line[i]) * (1.0f / 255.0f);
            }
        }
    });
    return si;
}

// Whether the PNG stores alpha (colour type with alpha); tRNS is checked by readPng.
bool pngHasAlphaType(const unsigned char* head) { return (head[25] & 4) != 0; }

// --- TIFF ------------------------------------------------------------------

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Tiff {
    TIFF* t = nullptr;
    ~Tiff() {
        if (t) TIFFClose(t);
    }
};

// `fd` >= 0: a descriptor the TIFF takes over (TIFFClose closes it), read from
// its current offset.
TIFF* openTiff(const std::string& path, const char* mode, int fd = -1) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* t = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options) : TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return t;
}

// Reads the TIFF layouts this reader takes exactly from `file` (open at any
// offset); false (nothing read) for others, which go to the engine's decoder.
// Any TIFF declaring a size above the source limits is refused here.
bool readTiffExact(const std::string& path, std::FILE* file, RGBA& into, StillInfo& si) {
    // The TIFF reads a copy of the descriptor from its start; closing it leaves `file` open.
    const int copy = ::dup(::fileno(file));
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        if (copy >= 0) ::close(copy);
        cannotRead(path, std::strerror(errno));
    }
    Tiff tif;
    tif.t = openTiff(path, "r", copy);
    if (!tif.t) {
        ::close(copy);
        cannotRead(path, "not a readable TIFF file");
    }
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photo = 0;
    if (!TIFFGetField(tif.t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.t, TIFFTAG_IMAGELENGTH, &h))
        cannotRead(path, "the TIFF file has no size");
    checkSourceSize(path, w, h);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.t, TIFFTAG_PHOTOMETRIC, &photo)) return false;
    const bool grey = photo == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photo == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    const bool sampleOk = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                          (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    if (!(grey || rgb) || !sampleOk || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif.t)) return false;
    if (w == 0 || h == 0) cannotRead(path, "unsupported TIFF size");
    si.width = int(w);
    si.height = int(h);
    si.alpha = spp == 2 || spp == 4;
    si.premultiplied = false;
    if (si.alpha) {
        std::uint16_t count = 0;
        std::uint16_t* kinds = nullptr;
        if (TIFFGetField(tif.t, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count >= 1 && kinds)
            si.premultiplied = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tif.t);
    if (lineBytes != tmsize_t(w) * spp * (bits / 8)) return false;
    std::vector<unsigned char> line(static_cast<std::size_t>(lineBytes));
    ensureSize(into, si.width, si.height);
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.t, line.data(), y, 0) < 0) cannotRead(path, "damaged or truncated TIFF data");
        float* out = into.row(int(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            float s[4] = {0, 0, 0, 1};
            for (int c = 0; c < spp; ++c) {
                const std::size_t i = std::size_t(x) * spp + std::size_t(c);
                float v;
                if (bits == 8) v = float(line[i]) * (1.0f / 255.0f);
                else if (bits == 16) {
                    std::uint16_t u;
                    std::memcpy(&u, line.data() + i * 2, 2);
                    v = float(u) * (1.0f / 65535.0f);
                } else {
                    std::memcpy(&v, line.data() + i * 4, 4);
                }
                s[c] = v;
            }
            if (grey) {
                const float a = spp == 2 ? s[1] : 1.0f;
                s[1] = s[2] = s[0];
                s[3] = a;
            }
            std::memcpy(out + std::size_t(x) * 4, s, sizeof s);
        }
    }
    return true;
}

// The picture size a JPEG's frame header (SOF marker) declares, read from the
// start of `file`: false when none comes before the first scan or the data ends.
// Only the marker segments are walked, so this costs a few small reads.
bool jpegDeclaredSize(std::FILE* file, long long& width, long long& height) {
    if (std::fseek(file, 2, SEEK_SET) != 0) return false;  // after the start-of-image marker
    for (;;) {
        int c = std::fgetc(file);
        if (c != 0xff) return false;
        while (c == 0xff) c = std::fgetc(file);  // fill bytes before a marker
        if (c == EOF) return false;
        if (c == 0x01 || (c >= 0xd0 && c <= 0xd8)) continue;  // markers without a segment
        if (c == 0xd9 || c == 0xda) return false;             // end of image, start of scan
        unsigned char len[2];
        if (std::fread(len, 1, 2, file) != 2) return false;
        const long length = long(len[0]) << 8 | len[1];
        if (length < 2) return false;
        // SOF0..SOF15, except DHT (C4), JPG (C8) and DAC (CC).
        if (c >= 0xc0 && c <= 0xcf && c != 0xc4 && c != 0xc8 && c != 0xcc) {
            unsigned char sof[5];  // precision, height, width
            if (std::fread(sof, 1, 5, file) != 5) return false;
            height = (long long)sof[1] << 8 | sof[2];
            width = (long long)sof[3] << 8 | sof[4];
            return true;
        }
        if (std::fseek(file, length - 2, SEEK_CUR) != 0) return false;
    }
}

StillInfo readWithEngine(const std::string& path, RGBA& into) {
    Bitmap bitmap;
    try {
        bitmap = decodeImageFile(path);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        cannotRead(path, reason);
    }
    StillInfo si;
    si.width = bitmap.width;
    si.height = bitmap.height;
    si.alpha = true;
    si.premultiplied = true;
    ensureSize(into, si.width, si.height);
    const std::size_t n = std::size_t(si.width) * si.height * 4;
    for (std::size_t i = 0; i < n; ++i) into.pixels[i] = float(bitmap.bytes[i]) * (1.0f / 255.0f);
    return si;
}

// `path` open for reading, refused unless it is a regular file. The check is
// made on the opened descriptor, so the name cannot be swapped for a FIFO or
// device in between; O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer and is cleared before reading.
std::FILE* openRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) cannotRead(path, std::strerror(errno));
    std::string reason;
    struct stat st {};
    int flags = -1;
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) != 0) reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) reason = "not a regular file";
    else if ((flags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        reason = std::strerror(errno);
    else if (!(file = ::fdopen(fd, "rb"))) reason = std::strerror(errno);
    if (!file) {
        ::close(fd);
        cannotRead(path, reason);
    }
    return file;
}

StillInfo readStillFile(const std::string& path, RGBA& into) {
    File file(openRegular(path));
    unsigned char head[26] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.f);
    if (got >= 8 && png_sig_cmp(head, 0, 8) == 0) {
        if (got < 26) cannotRead(path, "truncated PNG file");
        // The size in the header chunk, which must come first, is checked before
        // libpng sets up anything.
        if (std::memcmp(head + 12, "IHDR", 4) == 0)
            checkSourceSize(path, png_get_uint_32(head + 16), png_get_uint_32(head + 20));
        std::rewind(file.f);
        StillInfo si = readPng(path, file.f, into);
        si.alpha = si.alpha || pngHasAlphaType(head);
        return si;
    }
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        StillInfo si;
        if (readTiffExact(path, file.f, into, si)) return si;
    }
    long long width = 0, height = 0;
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff && jpegDeclaredSize(file.f, width, height))
        checkSourceSize(path, width, height);
    std::fclose(file.f);
    file.f = nullptr;
    return readWithEngine(path, into);
}

}  // namespace

StillInfo readStill(const std::string& path, RGBA& into) {
    try {
        return readStillFile(path, into);
    } catch (const std::bad_alloc&) {
        cannotRead(path, "not enough memory");
    }
}

// --- writing ---------------------------------------------------------------

namespace {

[[noreturn]] void cannotWrite(const std::string& path) { throw std::runtime_error("Cannot write " + path + "."); }

// One pixel unpremultiplied and clamped to 0..1 (NaN becomes 0).
inline void straight(const float* p, float* out) {
    const float a = p[3] > 0 ? (p[3] < 1 ? p[3] : 1) : 0;
    const float k = a > 0 ? 1.0f / p[3] : 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float v = a > 0 ? p[c] * k : 0.0f;
        out[c] = v > 0 ? (v < 1 ? v : 1) : 0;
    }
    out[3] = a;
}

// Runs `write(fd)` on a new file at `path` (an existing one is truncated) and closes it.
template <class Write>
void writeNamed(const std::string& path, Write write) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) cannotWrite(path);
    try {
        write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) cannotWrite(path);
}

}  // namespace

void writePng(const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride, int bits) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("PNG bits must be 8 or 16");
    writeNamed(path, [&](int fd) { writePng(fd, path, top, width, height, stride, bits); });
}

void writeTiff(const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride) {
    writeNamed(path, [&](int fd) { writeTiff(fd, path, top, width, height, stride); });
}

void writePng(int fd, const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride,
              int bits) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("PNG bits must be 8 or 16");
    const std::size_t rowBytes = std::size_t(width) * 4 * std::size_t(bits / 8);
    std::vector<unsigned char> bytes(rowBytes * std::size_t(height));
    parallelBands(height, 16, worthParallel((long long)width * height), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = top + stride * y;
            unsigned char* out = bytes.data() + rowBytes * std::size_t(y);
            for (int x = 0; x < width; ++x) {
                float s[4];
                straight(in + std::size_t(x) * 4, s);
                for (int c = 0; c < 4; ++c) {
                    if (bits == 8) {
                        *out++ = static_cast<unsigned char>(s[c] * 255.0f + 0.5f);
                    } else {
                        const auto v = static_cast<std::uint16_t>(s[c] * 65535.0f + 0.5f);
                        std::memcpy(out, &v, 2);  // this machine's order; the writer stores big-endian
                        out += 2;
                    }
                }
            }
        }
    });
    // A stream of its own over a copy of the descriptor, so closing it leaves `fd` open.
    const int copy = ::dup(fd);
    File file(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!file.f && copy >= 0) ::close(copy);
    if (!file.f) cannotWrite(path);
    try {
        // Level 3 writes several times faster than zlib's default for a few
        // per cent more bytes: sequences are intermediate files.
        quil::writePng(file.f, path, PngSamples{bytes.data(), width, height, 4, bits, std::ptrdiff_t(rowBytes)},
                       {.compression = 3});
    } catch (const std::runtime_error&) {
        cannotWrite(path);
    }
    const int closed = std::fclose(file.f);
    file.f = nullptr;
    if (closed != 0) cannotWrite(path);
}

void writeTiff(int fd, const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride) {
    // The TIFF owns a copy of the descriptor, so closing it leaves `fd` open.
    const int copy = ::dup(fd);
    if (copy < 0) cannotWrite(path);
    Tiff tif;
    tif.t = openTiff(path, "w", copy);
    if (!tif.t) {
        ::close(copy);
        cannotWrite(path);
    }
    TIFFSetField(tif.t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif.t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif.t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(4));
    TIFFSetField(tif.t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(32));
    TIFFSetField(tif.t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tif.t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    TIFFSetField(tif.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.t, 0));
    std::vector<float> line(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(line.data(), top + stride * y, line.size() * sizeof(float));
        if (TIFFWriteScanline(tif.t, line.data(), std::uint32_t(y), 0) < 0) cannotWrite(path);
    }
    const int ok = TIFFFlush(tif.t);
    TIFFClose(tif.t);
    tif.t = nullptr;
    if (ok != 1) cannotWrite(path);
}

}  // namespace quil::runner

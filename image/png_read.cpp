// PNG stills through libpng: 1- to 16-bit grey, grey + alpha, palette (with
// transparency), RGB and RGBA, interlaced or not; iCCP, sRGB, gAMA and cHRM
// describe the colour; an eXIf chunk the orientation.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/bitmap_builder.h"
#include "image/still_readers.h"

namespace quil {
namespace {

[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// libpng reports an error by a longjmp back to the setjmp of the call that
// started it. Every libpng call that can fail therefore runs inside one of these
// small functions, which own nothing with a destructor, so the jump skips no C++
// clean-up. Each returns false when libpng reported an error.

bool pngReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Expands palette, low-bit grey and tRNS transparency to 8-bit grey/RGB with
// alpha where present; 16-bit samples come out in native byte order.
bool pngSetTransforms(png_structp png, png_infop info, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
#endif
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool pngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool pngReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void undecodable() { throw std::runtime_error("Cannot decode foreground image."); }

// libpng allocates a chunk's stated length before it reads the chunk, so a
// header chunk claiming 2 GB in a 100-byte file would cost that much memory and
// minutes of work before the read fails. Walks the chunks up to the first IDAT
// (the ones png_read_info reads whole) and refuses any that does not fit in the
// file. Leaves the file position unspecified.
bool headerChunksFitInFile(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file);
    if (end < 0) return false;
    const std::uint64_t size = std::uint64_t(end);
    std::uint64_t at = 8;  // after the signature
    for (;;) {
        unsigned char head[8];
        if (at + 12 > size || std::fseek(file, long(at), SEEK_SET) != 0 || std::fread(head, 1, 8, file) != 8) return false;
        const std::uint64_t length = png_get_uint_32(head);
        if (length > PNG_UINT_31_MAX || at + 12 + length > size) return false;
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return true;
        at += 12 + length;  // length, type, data, CRC
    }
}

}  // namespace

Bitmap readPng(std::FILE* file) {
    // The size is checked from the IHDR chunk itself, which always follows the
    // signature: a file that names too large an image is refused with the size
    // message even when nothing after its header can be read.
    unsigned char head[24];
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) undecodable();
    checkAssetSize(png_get_uint_32(head + 16), png_get_uint_32(head + 20));
    if (!headerChunksFitInFile(file) || std::fseek(file, 0, SEEK_SET) != 0) undecodable();

    PngHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!h.png) throw std::runtime_error("Cannot allocate image decoder.");
    h.info = png_create_info_struct(h.png);
    if (!h.info) throw std::runtime_error("Cannot allocate image decoder.");
    // libpng's own ceiling is far below 2^31; let every valid header through so
    // that an oversized image gets the asset size message, not a decode failure.
    png_set_user_limits(h.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(h.png, file);

    if (!pngReadInfo(h.png, h.info)) undecodable();
    checkAssetSize(png_get_image_width(h.png, h.info), png_get_image_height(h.png, h.info));
    const int width = int(png_get_image_width(h.png, h.info));
    const int height = int(png_get_image_height(h.png, h.info));

    SampleFormat format;
    if (png_get_valid(h.png, h.info, PNG_INFO_sRGB)) {
        // sRGB already.
    } else if (png_get_valid(h.png, h.info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(h.png, h.info, &name, &compression, &profile, &length) && profile)
            format.icc.assign(profile, profile + length);
    } else if (png_get_valid(h.png, h.info, PNG_INFO_gAMA)) {
        double gamma = 0;
        png_get_gAMA(h.png, h.info, &gamma);
        format.fileGamma = gamma;
        if (png_get_valid(h.png, h.info, PNG_INFO_cHRM)) {
            Chromaticities c{};
            png_get_cHRM(h.png, h.info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY, &c.blueX, &c.blueY);
            format.chromaticities = c;
        }
    }
    int orientation = 1;
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(h.png, h.info, &exifSize, &exif) && exif) orientation = exifOrientation(exif, exifSize);

    int passes = 1;
    if (!pngSetTransforms(h.png, h.info, &passes)) undecodable();
    const int channels = png_get_channels(h.png, h.info);
    format.bits = png_get_bit_depth(h.png, h.info) == 16 ? 16 : 8;
    switch (channels) {
        case 1: format.layout = SampleLayout::gray; break;
        case 2: format.layout = SampleLayout::grayAlpha; break;
        case 3: format.layout = SampleLayout::rgb; break;
        case 4: format.layout = SampleLayout::rgba; break;
        default: undecodable();
    }
    BitmapBuilder builder(width, height, format);
    const std::size_t rowBytes = png_get_rowbytes(h.png, h.info);
    if (rowBytes < std::size_t(width) * std::size_t(channels) * std::size_t(format.bits / 8)) undecodable();

    if (passes == 1) {
        std::vector<png_byte> row(rowBytes);
        for (int y = 0; y < height; ++y) {
            if (!pngReadRow(h.png, row.data())) undecodable();
            builder.putRow(y, row.data());
        }
    } else {
        // Interlaced: every pass revisits every row, so the whole image is read first.
        std::vector<png_byte> image;
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        try {
            image.resize(rowBytes * std::size_t(height));
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("Cannot allocate image decoder.");
        }
        for (int y = 0; y < height; ++y) rows[std::size_t(y)] = image.data() + rowBytes * std::size_t(y);
        if (!pngReadImage(h.png, rows.data())) undecodable();
        for (int y = 0; y < height; ++y) builder.putRow(y, rows[std::size_t(y)]);
    }
    // The trailing chunks are not read: once the pixels are complete, a damaged or
    // missing end of file changes nothing that is shown.
    Bitmap bitmap = builder.take();
    bitmap.orientation = orientation;
    return bitmap;
}

}  // namespace quil

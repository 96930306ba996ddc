// TIFF stills through libtiff's RGBA reader: 1- to 16-bit grey, palette, RGB,
// YCbCr and CMYK (converted without a profile), strips or tiles, with associated
// or unassociated alpha. The reader delivers 8-bit RGBA with associated alpha,
// which is the working bitmap already; an embedded RGB or grey ICC profile is
// then applied to it.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/bitmap_builder.h"
#include "image/still_readers.h"

namespace quil {
namespace {

// Keeps libtiff quiet and local: no process-wide handler is installed.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Ceiling on any one allocation libtiff makes for a file (strip and tile
// buffers); a 20-megapixel image in one 16-bit RGBA strip needs 160 MB.
constexpr tmsize_t kTiffMaxAllocation = tmsize_t(512) << 20;

struct TiffFile {
    TIFF* tif = nullptr;
    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
};

struct RgbaReader {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaReader() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

[[noreturn]] void undecodable() { throw std::runtime_error("Cannot decode foreground image."); }

}  // namespace

Bitmap readTiff(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::runtime_error("Cannot allocate image decoder.");
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxAllocation);
    TiffFile file;
    // "m": read with plain I/O, never a memory map (a file shortened while mapped
    // would fault instead of failing).
    file.tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!file.tif) undecodable();
    TIFF* tif = file.tif;

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) undecodable();
    checkAssetSize(width, height);

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) undecodable();
    RgbaReader reader;
    if (!TIFFRGBAImageBegin(&reader.img, tif, 1, message)) undecodable();
    reader.begun = true;
    // Rows exactly as stored: the file's orientation is reported, not applied.
    const int orientation = reader.img.orientation >= 1 && reader.img.orientation <= 8 ? reader.img.orientation : 1;
    const bool grey = reader.img.photometric == PHOTOMETRIC_MINISBLACK || reader.img.photometric == PHOTOMETRIC_MINISWHITE;
    // libtiff associates unassociated alpha for colour images but hands grey +
    // alpha over as stored.
    const bool associateHere = grey && reader.img.alpha == EXTRASAMPLE_UNASSALPHA;
    reader.img.orientation = ORIENTATION_TOPLEFT;
    reader.img.req_orientation = ORIENTATION_TOPLEFT;

    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height));
    auto* raster = reinterpret_cast<std::uint32_t*>(bitmap.bytes.data());
    if (!TIFFRGBAImageGet(&reader.img, raster, width, height)) undecodable();
    // Packed ABGR words to R, G, B, A bytes (a no-op on little-endian machines).
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
            const std::uint32_t p = raster[i];
            std::uint8_t* b = bitmap.bytes.data() + i * 4;
            b[0] = std::uint8_t(TIFFGetR(p));
            b[1] = std::uint8_t(TIFFGetG(p));
            b[2] = std::uint8_t(TIFFGetB(p));
            b[3] = std::uint8_t(TIFFGetA(p));
        }
    }
    // Associated alpha is handed over as stored, and a file may store colour
    // above its alpha, which no premultiplied pixel has (compositing would read
    // it as colour beyond white): such colour is cut to the alpha.
    if (reader.img.alpha == EXTRASAMPLE_ASSOCALPHA) {
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
            std::uint8_t* p = bitmap.bytes.data() + i * 4;
            for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], p[3]);
        }
    }
    if (associateHere) {
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
            std::uint8_t* p = bitmap.bytes.data() + i * 4;
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((p[c] * a + 127) / 255);
        }
    }
    bitmap.orientation = orientation;

    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) || !icc || iccSize == 0 ||
        !(grey || reader.img.photometric == PHOTOMETRIC_RGB))
        return bitmap;

    // Colour-manage the associated RGBA (or grey + alpha) rows into a new bitmap.
    SampleFormat format;
    format.layout = grey ? SampleLayout::grayAlpha : SampleLayout::rgba;
    format.associatedAlpha = true;
    format.icc.assign(static_cast<const std::uint8_t*>(icc), static_cast<const std::uint8_t*>(icc) + iccSize);
    BitmapBuilder builder(int(width), int(height), format);
    std::vector<std::uint8_t> greyRow(grey ? std::size_t(width) * 2 : 0);
    for (int y = 0; y < int(height); ++y) {
        const std::uint8_t* row = bitmap.row(y);
        if (grey) {
            for (std::uint32_t x = 0; x < width; ++x) {
                greyRow[x * 2] = row[x * 4];
                greyRow[x * 2 + 1] = row[x * 4 + 3];
            }
            row = greyRow.data();
        }
        builder.putRow(y, row);
    }
    Bitmap managed = builder.take();
    managed.orientation = orientation;
    return managed;
}

}  // namespace quil

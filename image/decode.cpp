/*
 * Holds the size limits shared by the still readers and converts a finished Bitmap into float
 * RGBA, applying the EXIF orientation and optionally the sRGB-to-linear decode. It also applies
 * orientation to the bytes themselves and reads the orientation tag out of raw EXIF data. Both
 * conversions map each shown pixel to its stored pixel through storedPixel. decodeBitmap runs
 * bands of rows in parallel and reads the shared precomputed tables.
 */
#include "image/decode.h"

#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "image/parallel.h"

namespace quil {
namespace {

// Float value of every (colour byte, alpha byte) pair in linear mode, computed
// with exactly the single-precision steps decodeBitmap documents: 256 x 256 floats.
struct LinearTable {
    // Indexed by alpha byte times 256 plus colour byte, so one row of the table serves one alpha.
    std::array<float, 256 * 256> value;  // [a * 256 + c]
    LinearTable() {
        for (int a = 0; a < 256; ++a) {
            const float alpha = float(a) / 255.0f;
            for (int c = 0; c < 256; ++c) {
                float v = float(c) / 255.0f;
                if (a > 0) {
                    float x = v / alpha;
                    // Unpremultiplies, applies the sRGB decode curve and premultiplies again.
                    // Colour 128 at alpha 255 gives x ≈ 0.502 and about 0.216. At alpha 0, v is
                    // left as c / 255.
                    x = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
                    v = x * alpha;
                }
                value[std::size_t(a) * 256 + std::size_t(c)] = v;
            }
        }
    }
};

const LinearTable& linearTable() {
    static const LinearTable* table = new LinearTable;  // never destroyed: used from any thread until exit
    return *table;
}

// Plain byte / 255 values. Alpha uses these in both modes.
struct DisplayTable {
    std::array<float, 256> value;
    DisplayTable() {
        for (int c = 0; c < 256; ++c) value[std::size_t(c)] = float(c) / 255.0f;
    }
};

// Reads a TIFF integer in the byte order named by its header.
std::uint16_t readU16(const std::uint8_t* p, bool little) {
    return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t readU32(const std::uint8_t* p, bool little) {
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                  : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

}  // namespace

// The sides are checked before the product, so the product only ever multiplies bounded values.
void checkAssetSize(long long width, long long height) {
    if (width < 1 || height < 1 || width > kMaxAssetSide || height > kMaxAssetSide || width * height > kMaxAssetPixels)
        throw std::runtime_error("Asset must be at most 20 megapixels and 8192 pixels per side.");
}

// Size is checked before allocating, and width and height are set only once the bytes exist. A
// failed allocation becomes the decoder message.
Bitmap::Bitmap(std::int32_t w, std::int32_t h) {
    checkAssetSize(w, h);
    try {
        bytes.resize(std::size_t(w) * std::size_t(h) * 4);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Cannot allocate image decoder.");
    }
    width = w;
    height = h;
}

RGBA decodeBitmap(const Bitmap& bitmap, bool linear) {
    checkAssetSize(bitmap.width, bitmap.height);
    const std::size_t w = std::size_t(bitmap.width);
    // Refuses a byte vector shorter than width * height * 4 before any row is read.
    if (bitmap.bytes.size() < w * std::size_t(bitmap.height) * 4)
        throw std::invalid_argument("decodeBitmap: bitmap holds fewer bytes than its size needs");
    // Orientation values outside 2..8 are treated as 1. Values 5..8 swap width and height.
    const int o = bitmap.orientation >= 2 && bitmap.orientation <= 8 ? bitmap.orientation : 1;
    const bool swap = o >= 5;
    const int outW = swap ? bitmap.height : bitmap.width, outH = swap ? bitmap.width : bitmap.height;
    RGBA out(outW, outH, noInit);
    static const DisplayTable display;
    const float* lin = linear ? linearTable().value.data() : nullptr;
    // One float pixel from the stored bytes at p.
    auto convert = [&](const std::uint8_t* p, float* dst) {
        if (!lin) {
            dst[0] = display.value[p[0]];
            dst[1] = display.value[p[1]];
            dst[2] = display.value[p[2]];
        } else {
            // Picks the table row for this pixel's alpha, then looks up each colour byte in it.
            const float* t = lin + std::size_t(p[3]) * 256;
            dst[0] = t[p[0]];
            dst[1] = t[p[1]];
            dst[2] = t[p[2]];
        }
        dst[3] = display.value[p[3]];
    };
    const bool parallel = worthParallel((long long)bitmap.width * bitmap.height);
    // Bands of 16 output rows; each band writes only its own rows of out.
    parallelBands(outH, 16, parallel, [&](int y0, int y1) {
        for (int Y = y0; Y < y1; ++Y) {
            float* dst = out.row(Y);
            if (o == 1) {
                const std::uint8_t* src = bitmap.row(Y);
                if (!lin) {
                    for (std::size_t i = 0; i < w * 4; ++i) dst[i] = display.value[src[i]];
                } else {
                    for (std::size_t x = 0; x < w; ++x) convert(src + x * 4, dst + x * 4);
                }
                continue;
            }
            // Shown row Y walks one stored row or column in a fixed step: find its
            // first pixel and the step to the next.
            int x0, y0, x1, y1;
            storedPixel(o, 0, Y, bitmap.width, bitmap.height, x0, y0);
            storedPixel(o, 1, Y, bitmap.width, bitmap.height, x1, y1);
            // If shown pixels 0 and 1 are stored at (x0, y0) and (x0, y0 + 1), the step is one
            // stored row, width * 4 bytes.
            const std::ptrdiff_t step = (std::ptrdiff_t(y1 - y0) * bitmap.width + (x1 - x0)) * 4;
            std::ptrdiff_t at = (std::ptrdiff_t(y0) * bitmap.width + x0) * 4;
            for (int X = 0; X < outW; ++X, at += step) convert(bitmap.bytes.data() + at, dst + std::size_t(X) * 4);
        }
    });
    return out;
}

Bitmap orientBitmap(const Bitmap& bitmap) {
    // Unlike decodeBitmap this accepts 1, which copies pixel by pixel unchanged; other values
    // count as 1.
    const int o = bitmap.orientation >= 1 && bitmap.orientation <= 8 ? bitmap.orientation : 1;
    const int w = bitmap.width, h = bitmap.height;
    const bool swap = o >= 5;
    Bitmap out(swap ? h : w, swap ? w : h);
    for (int Y = 0; Y < out.height; ++Y) {
        std::uint8_t* dst = out.row(Y);
        for (int X = 0; X < out.width; ++X) {
            int x, y;
            storedPixel(o, X, Y, w, h, x, y);
            const std::uint8_t* src = bitmap.row(y) + std::size_t(x) * 4;
            dst[X * 4 + 0] = src[0];
            dst[X * 4 + 1] = src[1];
            dst[X * 4 + 2] = src[2];
            dst[X * 4 + 3] = src[3];
        }
    }
    return out;
}

// Returns 1 for missing, short or malformed data, and for an orientation outside 1..8.
int exifOrientation(const std::uint8_t* data, std::size_t size) {
    if (!data) return 1;
    // Skips the six-byte "Exif" prefix when present, so bare TIFF data works as well.
    if (size >= 6 && data[0] == 'E' && data[1] == 'x' && data[2] == 'i' && data[3] == 'f' && data[4] == 0 && data[5] == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) return 1;
    bool little;
    if (data[0] == 'I' && data[1] == 'I') little = true;
    else if (data[0] == 'M' && data[1] == 'M') little = false;
    else return 1;
    // The TIFF header's marker value follows the byte-order bytes.
    if (readU16(data + 2, little) != 42) return 1;
    const std::uint32_t ifd = readU32(data + 4, little);
    // Comparing before subtracting keeps size - ifd from wrapping around. The IFD needs two bytes
    // for its entry count.
    if (ifd > size || size - ifd < 2) return 1;
    const unsigned count = readU16(data + ifd, little);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        // Entries are 12 bytes each. An entry that runs past the data ends the search with 1.
        if (entry + 12 > size) return 1;
        if (readU16(data + entry, little) != 0x0112) continue;  // Orientation
        // A SHORT value sits in the first two bytes of the entry's value field, at offset 8.
        if (readU16(data + entry + 2, little) != 3) return 1;   // SHORT
        const int value = readU16(data + entry + 8, little);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace quil

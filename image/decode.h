#pragma once
// The working bitmap every still and video frame passes through on its way to a
// quil::RGBA, the asset size limits, and the conversion to float colour.
//
// Working bitmap: 8 bits per channel, sRGB, four bytes per pixel in the order
// R, G, B, A, alpha premultiplied, rows top to bottom, row stride 4 * width bytes.
// File decoders (image/load_asset.h) and the video reader convert whatever colour
// space and alpha format their source has into it.
#include <cstdint>
#include <vector>

#include "image/pixel_memory.h"
#include "image/rgba.h"

namespace quil {

// Limits on an asset, checked before any pixel memory is allocated: each side
// 1..8192 pixels and at most 20,000,000 pixels in all.
inline constexpr long long kMaxAssetSide = 8192;
inline constexpr long long kMaxAssetPixels = 20'000'000;

// Throws std::runtime_error("Asset must be at most 20 megapixels and 8192 pixels
// per side.") unless width x height is within the limits above.
void checkAssetSize(long long width, long long height);

using BitmapBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    BitmapBytes bytes;  // width * height * 4, layout above
    // How the stored picture is meant to be shown, as an EXIF/TIFF orientation code
    // (1 = as stored, 6 = turn 90 degrees clockwise, ...; see orientBitmap). The
    // file decoders report it and leave the bytes as stored; decodeBitmap and
    // orientBitmap apply it, so every float image and thumbnail made from a
    // bitmap is the picture as it is meant to be seen.
    int orientation = 1;

    Bitmap() = default;
    // Checks the size limits, then allocates width x height pixels with
    // unspecified contents. Throws the size message, or "Cannot allocate image
    // decoder." when the memory cannot be had.
    Bitmap(std::int32_t w, std::int32_t h);

    std::uint8_t* row(int y) { return bytes.data() + std::size_t(y) * std::size_t(width) * 4; }
    const std::uint8_t* row(int y) const { return bytes.data() + std::size_t(y) * std::size_t(width) * 4; }
};

// The working bitmap as float colour, still premultiplied, turned and mirrored as
// its orientation code says (codes 5 to 8 swap width and height; the stored bytes
// are read in place, no turned copy of the bitmap is made). linear = false: every
// byte c becomes c / 255 (display-encoded sRGB). linear = true: alpha a / 255 is
// kept; where it is above zero the colour is unpremultiplied, decoded with the sRGB
// transfer function in single precision and premultiplied again (an opaque 128
// becomes about 0.2158); where it is zero the bytes become c / 255 unchanged.
// Throws the size message for a bitmap outside the asset limits (which are the
// same for the turned size: they treat width and height alike).
RGBA decodeBitmap(const Bitmap& bitmap, bool linear);

// The bitmap turned and mirrored as its orientation code asks, with orientation
// set to 1. Codes: 1 as stored, 2 mirrored left-right, 3 turned 180 degrees,
// 4 mirrored top-bottom, 5 transposed (mirrored about the main diagonal),
// 6 turned 90 degrees clockwise, 7 transversed (mirrored about the other
// diagonal), 8 turned 90 degrees counter-clockwise. Codes 5 to 8 swap width and
// height. Any other code counts as 1. Throws "Cannot allocate image decoder."
// when the memory for the copy cannot be had.
Bitmap orientBitmap(const Bitmap& bitmap);

// For the shown pixel (X, Y) of a picture stored storedW x storedH with the given
// orientation code, the stored pixel (x, y) it comes from.
inline void storedPixel(int orientation, int X, int Y, int storedW, int storedH, int& x, int& y) {
    x = X;
    y = Y;
    switch (orientation) {
        case 2: x = storedW - 1 - X; break;
        case 3: x = storedW - 1 - X; y = storedH - 1 - Y; break;
        case 4: y = storedH - 1 - Y; break;
        case 5: x = Y; y = X; break;
        case 6: x = Y; y = storedH - 1 - X; break;
        case 7: x = storedW - 1 - Y; y = storedH - 1 - X; break;
        case 8: x = storedW - 1 - Y; y = X; break;
        default: break;
    }
}

// The orientation code stored in EXIF data (a TIFF structure starting with "II" or
// "MM"; a leading "Exif\0\0" is skipped), or 1 when it has none or cannot be read.
int exifOrientation(const std::uint8_t* data, std::size_t size);

}  // namespace quil

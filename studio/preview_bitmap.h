#pragma once
// 8-bit pictures the studio shows: layer textures on the 3-D planes and the
// composite of the camera view, converted from float pixels.
#include <cstdint>
#include <vector>

namespace quil {

// w x h pixels of 8-bit R, G, B, A, rows top to bottom, packed (4 * w bytes a
// row). Colour stays as the float pixels held it (premultiplied). An empty
// bitmap (a side of 0) has no bytes.
struct PreviewBitmap {
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::vector<std::uint8_t> bytes;

    bool empty() const { return bytes.empty(); }
};

// Converts w x h float RGBA pixels (rows packed, 4 floats a pixel) to a bitmap.
// Output row y is source row h - 1 - y when `flip` is set (host frames store
// their bottom row first), else row y. Colour channels are multiplied by `gain`
// (alpha is not); every channel is then clamped to [0, 1], scaled by 255 and
// rounded to the nearest integer. A value that is not a number becomes 0.
// Large pictures are converted in parallel, a row per work item. A side not
// above 0 gives the empty bitmap.
PreviewBitmap bitmapPixels(const float* pixels, int w, int h, double gain, bool flip);

}  // namespace quil

#pragma once
// One-channel float image: luminance frames and pyramid levels of the motion
// analysis. Rows top to bottom, packed (stride = width floats).
#include <cstdint>

#include "image/pixel_memory.h"

namespace quil {

struct Gray {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelBuffer pixels;

    Gray() = default;
    // width x height zeros; a zero side gives no storage.
    Gray(std::int32_t w, std::int32_t h);

    bool empty() const { return width <= 0 || height <= 0; }

    // Pixel (x, y) with both coordinates clamped into the image (clamp to edge).
    // The image must not be empty.
    float at(int x, int y) const;
    // Bilinear sample at pixel-centre coordinates, clamp to edge; computed in
    // double precision and rounded to float once.
    float sample(double x, double y) const;
};

}  // namespace quil

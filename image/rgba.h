#pragma once
// Four-channel float image: the type of every foreground asset, video frame,
// blurred or resized copy, glass map and preview frame.
//
// Layout: rows top to bottom, packed (stride = width * 4 floats); within a pixel
// R, G, B, A interleaved. Colour is premultiplied and unclamped; whether it is
// display-encoded sRGB or linear light depends on how it was decoded (the buffer
// carries no flag). Glass maps store non-colour data with straight alpha.
// Pixel coordinates: integers address pixel centres, x right, y down.
#include <cstdint>
#include <memory>

#include "image/pixel_memory.h"

namespace quil {

// Tag: allocate pixels without clearing them (the caller writes every value).
struct NoInit {};
inline constexpr NoInit noInit{};

struct RGBA {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelBuffer pixels;

    RGBA() = default;
    // width x height pixels of transparent black; a zero side gives no storage.
    RGBA(std::int32_t w, std::int32_t h);
    // width x height pixels with unspecified values.
    RGBA(std::int32_t w, std::int32_t h, NoInit);

    bool empty() const { return width <= 0 || height <= 0; }
    float* row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    const float* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }

    // Bilinear sample at pixel-centre coordinates (x, y), writing R, G, B, A to out.
    // Neighbours outside the image count as transparent black, so the picture fades
    // out over the one-pixel band around its border; (0,0,0,0) for a non-finite
    // coordinate, x or y < -1, x >= width or y >= height. Allocation- and lock-free.
    void sample(double x, double y, float* out) const;
};

// Images shared read-only between caches, prepared layers and render threads.
using SharedRGBA = std::shared_ptr<const RGBA>;

}  // namespace quil

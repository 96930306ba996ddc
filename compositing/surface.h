#pragma once
// Views of the host's float RGBA frame buffers and of the render window, in host
// pixel coordinates. Nothing here owns memory.
#include <cstddef>
#include <cstdint>

namespace quil {

// A host frame buffer: 32-bit float RGBA pixels, 16 bytes each.
// Rows count upwards: row y1 - 1 is the top of the picture. Pixel (x, y) lives at
// data + (y - y0) * rowBytes + (x - x0) * 16 bytes; rowBytes may be negative (rows
// stored top first), and may exceed width * 16 (padded rows).
struct Surface {
    float* data = nullptr;  // pixel (x0, y0)
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;  // exclusive
    std::int32_t y1 = 0;  // exclusive
    std::int32_t rowBytes = 0;
    // Source: colour is stored unpremultiplied and multiplied by alpha when read.
    // Destination: the result is written unpremultiplied.
    std::uint8_t unpremultiplied = 0;
    // Source only: alpha is read as 1.
    std::uint8_t opaque = 0;

    bool contains(std::int64_t x, std::int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    float* pixel(std::int64_t x, std::int64_t y) const {
        return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + std::ptrdiff_t(y - y0) * rowBytes +
                                        std::ptrdiff_t(x - x0) * 16);
    }
};

// The render window the host asks for, host pixel coordinates, x1 and y1 exclusive.
struct Window {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
};

}  // namespace quil

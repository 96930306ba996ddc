#include "studio/preview_bitmap.h"

#include <cstddef>

#include "image/parallel.h"

namespace quil {

namespace {

std::uint8_t toByte(float value) {
    // Written so that NaN fails the first comparison and ends at 0.
    const float clamped = value > 0 ? (value < 1 ? value : 1) : 0;
    // Nearest, halves up: the sum is exact in double, so truncating it rounds
    // as std::lround does for these non-negative values, without its call.
    return std::uint8_t(double(clamped * 255.0f) + 0.5);
}

}  // namespace

PreviewBitmap bitmapPixels(const float* pixels, int w, int h, double gain, bool flip) {
    PreviewBitmap bitmap;
    if (w <= 0 || h <= 0) return bitmap;
    bitmap.w = w;
    bitmap.h = h;
    bitmap.bytes.resize(std::size_t(w) * std::size_t(h) * 4);
    const float g = float(gain);
    parallelFor(h, worthParallel(static_cast<long long>(w) * h), [&](int y) {
        const float* in = pixels + std::size_t(flip ? h - 1 - y : y) * std::size_t(w) * 4;
        std::uint8_t* out = bitmap.bytes.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = toByte(in[0] * g);
            out[1] = toByte(in[1] * g);
            out[2] = toByte(in[2] * g);
            out[3] = toByte(in[3]);
        }
    });
    return bitmap;
}

}  // namespace quil

#include "studio/preview_bitmap.h"

#include <cmath>
#include <cstddef>

#include "image/parallel.h"

namespace quil {

namespace {

std::uint8_t toByte(float value) {
    // Written so that NaN fails both comparisons and ends at 0.
    if (!(value > 0)) return 0;
    if (!(value < 1)) return 255;
    return std::uint8_t(std::lround(value * 255.0f));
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

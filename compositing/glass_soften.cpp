#include <cstddef>

#include "compositing/glass_maps.h"
#include "image/blur.h"

namespace quil {

RGBA softenGlassMap(const RGBA& sharp, double sigma) {
    RGBA pre = sharp;
    for (std::size_t i = 0; i < pre.pixels.size(); i += 4) {
        float* p = pre.pixels.data() + i;
        p[0] *= p[3];
        p[1] *= p[3];
        p[2] *= p[3];
    }
    const RGBA blurred = blur(pre, sigma);
    // The blur grows the image by the same margin on every side.
    const int mx = (blurred.width - sharp.width) / 2;
    const int my = (blurred.height - sharp.height) / 2;
    RGBA out(sharp.width, sharp.height, noInit);
    for (int y = 0; y < out.height; ++y) {
        const float* src = blurred.row(y + my) + 4 * mx;
        float* dst = out.row(y);
        for (int x = 0; x < out.width; ++x, src += 4, dst += 4) {
            const float a = src[3];
            if (a > 1e-7f) {
                dst[0] = src[0] / a;
                dst[1] = src[1] / a;
                dst[2] = src[2] / a;
            } else {  // no coverage: a flat normal and no reflection
                dst[0] = 0.5f;
                dst[1] = 0.5f;
                dst[2] = 0.0f;
            }
            dst[3] = a;
        }
    }
    return out;
}

}  // namespace quil

/*
 * Builds test pictures from a seeded Mersenne Twister, so equal seeds give equal pictures, and
 * compares pictures by size and raw bytes.
 */
#include "image/support/image_checks.h"

#include <cstring>
#include <random>

namespace quil::test {

RGBA noise(int w, int h, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    RGBA img(w, h);
    for (float& v : img.pixels) v = u(rng);
    return img;
}

bool sameBits(const RGBA& a, const RGBA& b) {
    // memcmp runs only after the sizes match, so both buffers have a's length.
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(float)) == 0;
}

}  // namespace quil::test

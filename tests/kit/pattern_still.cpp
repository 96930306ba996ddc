/*
 * Fills an 8-bit RGBA buffer whose red follows x, green y and blue x^y, each shifted by seed and
 * wrapped to 0..255, with alpha 255, and writes it as a PNG.
 */
#include "kit/pattern_still.h"

#include <cstdint>
#include <vector>

#include "image/png_write.h"

namespace quil::test {

void writePatternStill(const std::string& path, int width, int height, int seed) {
    // size_t products keep large sizes from overflowing int.
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            p[0] = std::uint8_t((x * 7 + seed * 31) & 255);
            p[1] = std::uint8_t((y * 5 + seed * 17) & 255);
            p[2] = std::uint8_t(((x ^ y) * 3 + seed) & 255);
            p[3] = 255;
        }
    writePng(path, PngSamples{pixels.data(), width, height, 4, 8, 0});
}

}  // namespace quil::test

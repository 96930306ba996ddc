#include "host/support/render_setup.h"


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/png_write.h"
#include "ofx/ofx.h"

namespace quil::test {

void writeStill(const std::string& path, int width, int height, int seed) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t((x * 7 + seed * 31) & 255);
            p[1] = std::uint8_t((y * 5 + seed * 17) & 255);
            p[2] = std::uint8_t(((x ^ y) * 3 + seed) & 255);
            p[3] = 255;
        }
    writePng(path, PngSamples{pixels.data(), width, height, 4, 8, 0});
}

host::Instance& pluginInstance(runner::Host& host) {
    void* data = host.instanceProperties().pointerAt(kOfxPropInstanceData);
    if (!data) throw std::runtime_error("the effect holds no instance");
    return *static_cast<host::Instance*>(data);
}

bool samePixels(const RGBA& a, const RGBA& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    return n == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), n * sizeof(float)) == 0;
}

}  // namespace quil::test

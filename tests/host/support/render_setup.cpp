#include "host/support/render_setup.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

#include "host/ofx/ofx.h"

namespace quil::test {

namespace {

struct Scratch {
    std::filesystem::path folder;
    Scratch() {
        folder = std::filesystem::temp_directory_path() / ("quil-host-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

}  // namespace

std::string scratchPath(const std::string& name) {
    static Scratch scratch;
    return (scratch.folder / name).string();
}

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
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

std::vector<float> outputPixels(runner::Host& host) {
    const runner::HostImage& image = host.outputImage();
    std::vector<float> out;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x)
            out.insert(out.end(), image.pixel(x, y), image.pixel(x, y) + 4);
    return out;
}

float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

bool samePixels(const RGBA& a, const RGBA& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    return n == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), n * sizeof(float)) == 0;
}

}  // namespace quil::test

/*
 * Builds host options for a plain picture at the origin, reads the rendered output back as a flat
 * array and compares two RGBA images bit for bit.
 */
#include "host/support/render_setup.h"

#include <cstring>
#include <vector>

namespace quil::test {

runner::HostOptions pictureOptions(int width, int height) {
    runner::HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, width, height};
    o.projectWidth = width;
    o.projectHeight = height;
    return o;
}

std::vector<float> outputPixels(runner::Host& host) {
    const runner::HostImage& image = host.outputImage();
    std::vector<float> out;
    // Rows run from bounds.y1 upwards and pixels from x1 rightwards, four floats each, so a w x h
    // output yields w*h*4 values.
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x)
            out.insert(out.end(), image.pixel(x, y), image.pixel(x, y) + 4);
    return out;
}

bool samePixels(const RGBA& a, const RGBA& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    // memcmp compares bits, so 0.0 and -0.0 differ while identical NaNs match; the n == 0 case
    // skips memcmp on possibly empty buffers.
    return n == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), n * sizeof(float)) == 0;
}

}  // namespace quil::test

/*
 * Writes the small panning PNG sequence for the window tests. A grey value-noise texture of
 * 9-pixel cells is sampled at x + 40 - 2f, filled into one float RGBA buffer per frame and handed
 * to the frame writer, which is finished before the pattern is returned.
 */
#include "runner/support/pan_frames.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "runner/cli/frame_writer.h"

namespace quil::test {

std::string writePan(const ScratchDir& dir, int frames) {
    const int w = 160, h = 120;
    auto texture = [](int x, int y) {
        auto lattice = [](int i, int j) {
            std::uint32_t v = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u;
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            return float(v & 0xffffu) / 65535.0f;
        };
        const double u = x / 9.0, v = y / 9.0;
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fx = u - i, fy = v - j;
        const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
        return float((a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy);
    };
    const std::string pattern = dir / "pan.%04d.png";
    auto writer = quil::runner::openFrameWriter({pattern, w, h, 24, 8}, frames);
    std::vector<float> rgba(std::size_t(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = &rgba[(std::size_t(y) * w + std::size_t(x)) * 4];
                // The texture shifts under the picture: at frame 3, pixel x shows texture column x
                // + 34. Equal R, G and B give grey.
                p[0] = p[1] = p[2] = texture(x + 40 - 2 * f, y);
                p[3] = 1;
            }
        writer->write(f, rgba.data(), w * 4);
    }
    writer->finish();
    return pattern;
}

}  // namespace quil::test

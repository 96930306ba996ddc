#pragma once
// An 8-bit RGB picture that contact sheets are drawn on, and its PNG file.
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgba.h"

namespace quil::sheet {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

class Canvas {
public:
    Canvas(int width, int height, Colour fill);

    int width() const { return width_; }
    int height() const { return height_; }

    void fillRect(int x, int y, int w, int h, Colour c);
    // Text with its top-left corner at (x, y), each font pixel drawn as scale x scale.
    void text(int x, int y, const std::string& s, int scale, Colour c);
    // Width in pixels of `s` drawn at `scale`.
    static int textWidth(const std::string& s, int scale);

    // Draws a premultiplied colour image (values clamped to 0..1, no transfer curve)
    // with its top-left corner at (x, y), over a grey checkerboard where it is
    // transparent.
    void drawPicture(const RGBA& img, int x, int y);
    // Draws the values `channels(pixel) -> straight rgb` of every pixel of `img`
    // averaged down to size x size (area average), weighted by the image's alpha over
    // a checkerboard: for looking at glass maps, whose channels are not colour.
    template <class Channels>
    void drawMap(const RGBA& img, int x, int y, int size, Channels channels);

    // Writes an 8-bit RGB PNG; throws std::runtime_error naming the path on failure.
    void writePng(const std::string& path) const;

private:
    void put(int x, int y, double r, double g, double b);  // 0..1, clamped
    double checker(int x, int y) const;

    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

template <class Channels>
void Canvas::drawMap(const RGBA& img, int x, int y, int size, Channels channels) {
    for (int cy = 0; cy < size; ++cy) {
        const int y0 = cy * img.height / size, y1 = std::max(y0 + 1, (cy + 1) * img.height / size);
        for (int cx = 0; cx < size; ++cx) {
            const int x0 = cx * img.width / size, x1 = std::max(x0 + 1, (cx + 1) * img.width / size);
            double r = 0, g = 0, b = 0, a = 0;
            for (int j = y0; j < y1; ++j)
                for (int i = x0; i < x1; ++i) {
                    const float* p = img.row(j) + 4 * i;
                    float c[3];
                    channels(p, c);
                    r += c[0] * p[3];
                    g += c[1] * p[3];
                    b += c[2] * p[3];
                    a += p[3];
                }
            const double n = double(x1 - x0) * (y1 - y0);
            const double under = checker(x + cx, y + cy) * (1 - a / n);
            put(x + cx, y + cy, r / n + under, g / n + under, b / n + under);
        }
    }
}

}  // namespace quil::sheet

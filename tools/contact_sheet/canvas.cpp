/*
 * Keeps a tightly packed 8-bit RGB buffer, three bytes per pixel in row order, and draws onto it.
 * It can draw rectangles clipped to the canvas, bitmap-font text made of scale-sized rectangles,
 * and premultiplied pictures laid over a grey checkerboard, then writes the result as a PNG. The
 * constructor fills the whole buffer first, so every byte holds the fill colour before anything is
 * drawn.
 */
#include "canvas.h"

#include <algorithm>

#include "image/bitmap_font.h"
#include "image/png_write.h"

namespace quil::sheet {

Canvas::Canvas(int width, int height, Colour fill)
    : width_(width), height_(height), rgb_(std::size_t(width) * height * 3) {
    fillRect(0, 0, width, height, fill);
}

void Canvas::fillRect(int x, int y, int w, int h, Colour c) {
    for (int j = std::max(y, 0); j < std::min(y + h, height_); ++j)
        for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i) {
            std::uint8_t* p = rgb_.data() + (std::size_t(j) * width_ + i) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

int Canvas::textWidth(const std::string& s, int scale) {
    // n glyphs take n advances less one trailing column, all times scale; with advance a, "AB" at
    // scale 2 is (2a - 1) * 2 pixels.
    return s.empty() ? 0 : (int(s.size()) * kGlyphAdvance - 1) * scale;
}

void Canvas::text(int x, int y, const std::string& s, int scale, Colour c) {
    for (std::size_t k = 0; k < s.size(); ++k)
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx)
                if (glyphPixel(s[k], gx, gy))
                    fillRect(x + (int(k) * kGlyphAdvance + gx) * scale, y + gy * scale, scale, scale, c);
}

double Canvas::checker(int x, int y) const { return ((x / 8 + y / 8) % 2) ? 0.22 : 0.30; }

void Canvas::put(int x, int y, double r, double g, double b) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = rgb_.data() + (std::size_t(y) * width_ + x) * 3;
    const double v[3] = {r, g, b};
    // The + 0.5 rounds to nearest, so 0.5 becomes 127.5 + 0.5 and is stored as 128.
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(v[c], 0.0, 1.0) * 255 + 0.5);
}

void Canvas::drawPicture(const RGBA& img, int x, int y) {
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            const float* p = img.row(j) + 4 * i;
            // With premultiplied colour the checker grey shows through in proportion to 1 - alpha,
            // so alpha 0.25 over a 0.30 square adds 0.225 to each channel.
            const double under = checker(x + i, y + j) * (1 - std::clamp(p[3], 0.0f, 1.0f));
            put(x + i, y + j, p[0] + under, p[1] + under, p[2] + under);
        }
}

void Canvas::writePng(const std::string& path) const {
    quil::writePng(path, PngSamples{rgb_.data(), width_, height_, 3, 8, 0});
}

}  // namespace quil::sheet

/*
 * Paints the synthetic pictures in premultiplied float RGBA, with every write going through a
 * bounds-checked setPixel that multiplies colour by alpha. testPicture paints in layers, each
 * overwriting the last: sky and checkered floor, then colour bars, discs and lettering, all
 * opaque. blendSprite paints a disc with a fading rim, where a hue wheel from hueToRgb blends
 * toward a grey ramp. surfaceOf wraps an image as a bottom-up Surface for the compositor.
 */
#include "test_picture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "image/bitmap_font.h"

namespace quil::sheet {
namespace {

constexpr double kPi = 3.14159265358979323846;

void setPixel(RGBA& img, int x, int y, double r, double g, double b, double a = 1) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    float* p = img.row(y) + 4 * x;
    p[0] = float(r * a);
    p[1] = float(g * a);
    p[2] = float(b * a);
    p[3] = float(a);
}

void hueToRgb(double h, double& r, double& g, double& b) {
    auto ch = [&](double offset) {
        // Piecewise-linear hue: each channel is min(k, 4 - k) clamped to 0..1, so it is full for k
        // in 1..3 and zero for k in 4..6. For example, h = 0 gives (0, 1, 1).
        const double k = std::fmod(h * 6 + offset, 6.0);
        return std::clamp(std::min(k, 4 - k), 0.0, 1.0);
    };
    r = ch(5);
    g = ch(3);
    b = ch(1);
}

}  // namespace

RGBA testPicture(int w, int h) {
    RGBA img(w, h, noInit);
    const int horizon = int(h * 0.62);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = double(y) / h;
            if (y < horizon) {  // sky: deep blue to warm orange
                setPixel(img, x, y, 0.15 + 0.8 * v, 0.25 + 0.45 * v, 0.65 - 0.35 * v);
            } else {  // checkerboard floor
                // Cells are at least 4 pixels; at h = 216 they are 15.
                const int cell = std::max(4, h / 14);
                // Rows count from the horizon, so the floor starts on a whole cell.
                const bool odd = ((x / cell) + ((y - horizon) / cell)) % 2;
                setPixel(img, x, y, odd ? 0.92 : 0.12, odd ? 0.90 : 0.14, odd ? 0.85 : 0.18);
            }
        }
    // Colour bars under the lettering.
    const int barTop = int(h * 0.40), barBottom = int(h * 0.52);
    const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int y = barTop; y < barBottom; ++y)
        for (int x = 0; x < w; ++x) {
            const double* c = bars[std::min(7, x * 8 / w)];
            setPixel(img, x, y, c[0], c[1], c[2]);
        }
    // Discs on the horizon.
    const double discs[3][5] = {{0.2, 0.62, 0.09, 0.95, 0.3}, {0.78, 0.66, 0.12, 0.2, 0.8}, {0.52, 0.8, 0.06, 0.3, 0.95}};
    for (const auto& d : discs)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Both offsets are divided by w, so the radius d[2] is a fraction of the width and
                // discs stay round on wide frames. d[0] and d[1] place the centre as fractions of
                // width and height, and d[3] and d[4] are red and green.
                const double dx = (x + 0.5) / w - d[0], dy = (y + 0.5 - d[1] * h) / w;
                if (dx * dx + dy * dy < d[2] * d[2]) setPixel(img, x, y, d[3], d[4], 0.25);
            }
    // Lettering across the top: thin strokes show every bend of the light.
    const std::string words = "QUILLANE 2026";
    // Picks the largest whole scale at which the text plus four spare columns fits the width,
    // never below 1; for 13 characters at w = 384 that is 384 / (13a + 4).
    const int scale = std::max(1, w / (int(words.size()) * kGlyphAdvance + 4));
    const int x0 = (w - (int(words.size()) * kGlyphAdvance - 1) * scale) / 2, y0 = int(h * 0.12);
    for (std::size_t k = 0; k < words.size(); ++k)
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx)
                if (glyphPixel(words[k], gx, gy))
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            setPixel(img, x0 + (int(k) * kGlyphAdvance + gx) * scale + sx, y0 + gy * scale + sy,
                                     0.05, 0.05, 0.1);
    return img;
}

RGBA blendSprite(int size) {
    RGBA img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = (x + 0.5) / size - 0.5, dy = (y + 0.5) / size - 0.5;
            const double r = std::sqrt(dx * dx + dy * dy) * 2;
            // Alpha ramps over the outer 0.08 of the radius: r = 0.96 gives 0.5, and pixels with r
            // >= 1 keep whatever RGBA's constructor set.
            const double a = std::clamp((1 - r) / 0.08, 0.0, 1.0);
            if (a <= 0) continue;
            double cr, cg, cb;
            // atan2 spans -pi..pi, so dividing by 2pi and adding 0.5 maps the angle onto 0..1.
            hueToRgb(std::atan2(dy, dx) / (2 * kPi) + 0.5, cr, cg, cb);
            // Saturated at the rim, a grey ramp (dark left, light right) in the middle.
            const double grey = (x + 0.5) / size;
            // Saturation rises from plain grey at r = 0.25 to full hue at r = 0.6.
            const double s = std::clamp((r - 0.25) / 0.35, 0.0, 1.0);
            setPixel(img, x, y, grey + (cr - grey) * s, grey + (cg - grey) * s, grey + (cb - grey) * s, a);
        }
    return img;
}

Surface surfaceOf(RGBA& img) {
    Surface s;
    s.data = img.row(img.height - 1);
    s.x0 = 0;
    s.y0 = 0;
    s.x1 = img.width;
    s.y1 = img.height;
    // Four 4-byte floats per pixel, so w = 384 gives -6144.
    s.rowBytes = -img.width * 16;
    return s;
}

}  // namespace quil::sheet

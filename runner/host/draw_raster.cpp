#include "runner/host/draw_raster.h"

#include <algorithm>
#include <cmath>

#include "image/bitmap_font.h"

namespace quil::runner {

namespace {

struct P {
    double x, y;
};

// Coverage of one item over a pixel box, the larger value where strokes meet,
// so a join is not painted twice.
class Coverage {
public:
    explicit Coverage(const OfxRectI& b) : b_(b), w_(b.x2 - b.x1), c_(std::size_t(w_) * (b.y2 - b.y1), 0.f) {}
    // add: coverage of shapes that do not overlap (the squares of glyph
    // pixels) sums; otherwise the larger one counts.
    void raise(int x, int y, double v, bool add = false) {
        if (x < b_.x1 || x >= b_.x2 || y < b_.y1 || y >= b_.y2 || v <= 0) return;
        float& c = c_[std::size_t(y - b_.y1) * w_ + (x - b_.x1)];
        c = std::min(1.f, add ? c + float(v) : std::max(c, float(v)));
        dirty_ = {std::min(dirty_.x1, x), std::min(dirty_.y1, y), std::max(dirty_.x2, x + 1), std::max(dirty_.y2, y + 1)};
    }
    float at(int x, int y) const { return c_[std::size_t(y - b_.y1) * w_ + (x - b_.x1)]; }
    // The pixels raised since the last reset (empty when none).
    const OfxRectI& dirty() const { return dirty_; }
    void reset() {
        for (int y = dirty_.y1; y < dirty_.y2; ++y)
            std::fill_n(&c_[std::size_t(y - b_.y1) * w_ + (dirty_.x1 - b_.x1)], dirty_.x2 - dirty_.x1, 0.f);
        dirty_ = kNone;
    }

private:
    static constexpr OfxRectI kNone{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    OfxRectI dirty_ = kNone;
    OfxRectI b_;
    int w_;
    std::vector<float> c_;
};

// A stroke from a to b, `width` pixels wide: coverage falls off over one pixel
// at the edge (distance from the pixel centre to the segment).
void segment(Coverage& cov, const OfxRectI& b, P a, P e, double width) {
    const double r = width / 2;
    const int x0 = std::max(b.x1, int(std::floor(std::min(a.x, e.x) - r - 1)));
    const int x1 = std::min(b.x2 - 1, int(std::ceil(std::max(a.x, e.x) + r + 1)));
    const int y0 = std::max(b.y1, int(std::floor(std::min(a.y, e.y) - r - 1)));
    const int y1 = std::min(b.y2 - 1, int(std::ceil(std::max(a.y, e.y) + r + 1)));
    const double dx = e.x - a.x, dy = e.y - a.y, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double d = std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
            cov.raise(x, y, r + 0.5 - d);
        }
}

// Area of pixel (x, y) inside the box [x0, x1) x [y0, y1).
double overlap(int x, int y, double x0, double y0, double x1, double y1) {
    const double w = std::min(x + 1.0, x1) - std::max(double(x), x0);
    const double h = std::min(y + 1.0, y1) - std::max(double(y), y0);
    return w > 0 && h > 0 ? w * h : 0;
}

void text(Coverage& cov, const OfxRectI& b, P at, const std::string& s, int align, double scale) {
    if (s.empty()) return;
    const double w = (double(s.size()) * kGlyphAdvance - 1) * scale, h = kGlyphHeight * scale;
    const bool left = align & kOfxDrawTextAlignmentLeft, right = align & kOfxDrawTextAlignmentRight;
    const bool top = align & kOfxDrawTextAlignmentTop;
    const bool low = align & (kOfxDrawTextAlignmentBottom | kOfxDrawTextAlignmentBaseline);
    const double x0 = left && right ? at.x - w / 2 : right ? at.x - w : at.x;
    // y is up: the text's bottom edge; the font has no descenders, so the
    // baseline is the bottom.
    const double y0 = top && low ? at.y - h / 2 : top ? at.y - h : at.y;
    for (std::size_t k = 0; k < s.size(); ++k)
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                if (!glyphPixel(s[k], gx, gy)) continue;
                const double sx = x0 + (double(k) * kGlyphAdvance + gx) * scale;
                const double sy = y0 + (kGlyphHeight - 1 - gy) * scale;
                const int ix0 = std::max(b.x1, int(std::floor(sx))), ix1 = std::min(b.x2 - 1, int(std::ceil(sx + scale)));
                const int iy0 = std::max(b.y1, int(std::floor(sy))), iy1 = std::min(b.y2 - 1, int(std::ceil(sy + scale)));
                for (int y = iy0; y <= iy1; ++y)
                    for (int x = ix0; x <= ix1; ++x) cov.raise(x, y, overlap(x, y, sx, sy, sx + scale, sy + scale), true);
            }
}

}  // namespace

void rasterise(const std::vector<DrawItem>& items, HostImage& image, const RasterMapping& m) {
    if (image.empty()) return;
    const OfxRectI b = image.bounds();
    Coverage cov(b);
    for (const DrawItem& item : items) {
        cov.reset();
        std::vector<P> p;
        for (const OfxPointD& q : item.points) p.push_back({q.x * m.scaleX + m.offsetX, q.y * m.scaleY + m.offsetY});
        const double width = std::max(1.0, double(item.lineWidth) * m.penScale);
        auto strip = [&](const std::vector<P>& pts, bool closed) {
            for (std::size_t i = 0; i + 1 < pts.size(); ++i) segment(cov, b, pts[i], pts[i + 1], width);
            if (closed && pts.size() > 2) segment(cov, b, pts.back(), pts.front(), width);
        };
        switch (item.kind) {
            case DrawKind::Lines:
                for (std::size_t i = 0; i + 1 < p.size(); i += 2) segment(cov, b, p[i], p[i + 1], width);
                break;
            case DrawKind::LineStrip: strip(p, false); break;
            case DrawKind::LineLoop:
            case DrawKind::Polygon: strip(p, true); break;
            case DrawKind::Rectangle:
                if (p.size() == 2) strip({p[0], {p[1].x, p[0].y}, p[1], {p[0].x, p[1].y}}, true);
                break;
            case DrawKind::Ellipse:
                if (p.size() == 2) {
                    const double cx = (p[0].x + p[1].x) / 2, cy = (p[0].y + p[1].y) / 2;
                    const double rx = std::abs(p[1].x - p[0].x) / 2, ry = std::abs(p[1].y - p[0].y) / 2;
                    std::vector<P> e;
                    for (int i = 0; i < 64; ++i) {
                        const double a = 2 * M_PI * i / 64;
                        e.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
                    }
                    strip(e, true);
                }
                break;
            case DrawKind::Text:
                if (!p.empty()) text(cov, b, p[0], item.text, item.alignment, std::max(m.textScale, 0.25));
                break;
        }
        const OfxRGBAColourF c = item.colour;
        const OfxRectI& d = cov.dirty();
        for (int y = d.y1; y < d.y2; ++y)
            for (int x = d.x1; x < d.x2; ++x) {
                const float k = cov.at(x, y) * c.a;
                if (k <= 0) continue;
                float* px = image.pixel(x, y);
                px[0] = c.r * k + px[0] * (1 - k);
                px[1] = c.g * k + px[1] * (1 - k);
                px[2] = c.b * k + px[2] * (1 - k);
                px[3] = k + px[3] * (1 - k);
            }
    }
}

}  // namespace quil::runner

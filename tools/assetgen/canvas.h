#pragma once
// Drawing surface and primitives of the asset generator.
//
// A Canvas holds premultiplied float RGBA in display-encoded sRGB (the values a
// PNG stores), rows top to bottom. Coordinates are pixels, x right, y down,
// pixel centres at +0.5. Shapes are described by a signed distance in pixels
// (negative inside) and a shading function giving straight RGBA; the edge ramp
// is `soft` pixels wide (1 = plain anti-aliasing, larger = a soft edge).
// Everything is deterministic: no clocks, no global random state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace assetgen {

inline constexpr float kPi = 3.14159265358979f;

struct Colour {
    float r = 0, g = 0, b = 0, a = 1;  // straight alpha
};

// 0xRRGGBB as a colour.
inline Colour hex(std::uint32_t rgb, float a = 1) {
    return {float((rgb >> 16) & 255) / 255.f, float((rgb >> 8) & 255) / 255.f, float(rgb & 255) / 255.f, a};
}
inline Colour mix(Colour x, Colour y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
// Brightness scaled by k (alpha kept).
inline Colour shade(Colour c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
inline Colour withAlpha(Colour c, float a) { return {c.r, c.g, c.b, a}; }

inline float clamp01(float v) { return std::min(1.f, std::max(0.f, v)); }
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// Coverage of a point at signed distance d for an edge ramp `soft` pixels wide.
inline float coverage(float d, float soft) { return clamp01(0.5f - d / std::max(soft, 1.f)); }

struct V2 {
    float x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
inline float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
inline float len(V2 a) { return std::sqrt(dot(a, a)); }
inline V2 lerp(V2 a, V2 b, float t) { return a + (b - a) * t; }
inline V2 rot(V2 a, float ang) {
    const float c = std::cos(ang), s = std::sin(ang);
    return {a.x * c - a.y * s, a.x * s + a.y * c};
}
inline V2 polar(float ang, float r) { return {std::cos(ang) * r, std::sin(ang) * r}; }

// Deterministic pseudo-random numbers (splitmix64).
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float uniform() { return float(next() >> 40) / float(1 << 24); }           // [0, 1)
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    float sign() { return uniform() < 0.5f ? -1.f : 1.f; }
};

// Smooth value noise in about [-1, 1] with features one unit apart; `seed` picks
// an independent field. fbm sums `octaves` octaves at doubling frequency.
float noise(float x, float y, std::uint32_t seed);
float fbm(float x, float y, std::uint32_t seed, int octaves);
// Uncorrelated per-integer-point value in [0, 1).
float hash01(int x, int y, std::uint32_t seed);

class Canvas {
public:
    Canvas() = default;
    Canvas(int w, int h) : w_(w), h_(h), px_(std::size_t(w) * std::size_t(h) * 4, 0.f) {}

    int width() const { return w_; }
    int height() const { return h_; }
    float* at(int x, int y) { return px_.data() + (std::size_t(y) * std::size_t(w_) + std::size_t(x)) * 4; }
    const float* at(int x, int y) const {
        return px_.data() + (std::size_t(y) * std::size_t(w_) + std::size_t(x)) * 4;
    }
    std::vector<float>& data() { return px_; }
    const std::vector<float>& data() const { return px_; }
    void clear() { std::fill(px_.begin(), px_.end(), 0.f); }

    // Straight colour c over the pixel, with c.a scaled by cov.
    void blend(int x, int y, Colour c, float cov) {
        const float a = c.a * cov;
        if (a <= 0) return;
        float* p = at(x, y);
        const float k = 1 - a;
        p[0] = c.r * a + p[0] * k;
        p[1] = c.g * a + p[1] * k;
        p[2] = c.b * a + p[2] * k;
        p[3] = a + p[3] * k;
    }

    // Evaluates sdf(x, y) at every pixel centre of the box [x0, x1) x [y0, y1)
    // (clipped to the canvas) and blends shade(x, y, d) where the shape covers.
    template <class Sdf, class Shade>
    void paint(float x0, float y0, float x1, float y1, float soft, Sdf&& sdf, Shade&& shadeFn) {
        const float pad = std::max(soft, 1.f);
        const int ix0 = std::max(0, int(std::floor(x0 - pad)));
        const int iy0 = std::max(0, int(std::floor(y0 - pad)));
        const int ix1 = std::min(w_, int(std::ceil(x1 + pad)));
        const int iy1 = std::min(h_, int(std::ceil(y1 + pad)));
        for (int y = iy0; y < iy1; ++y) {
            const float py = float(y) + 0.5f;
            for (int x = ix0; x < ix1; ++x) {
                const float pxc = float(x) + 0.5f;
                const float d = sdf(pxc, py);
                const float cov = coverage(d, soft);
                if (cov <= 0) continue;
                blend(x, y, shadeFn(pxc, py, d), cov);
            }
        }
    }

private:
    int w_ = 0, h_ = 0;
    std::vector<float> px_;
};

// Premultiplied `src` over `dst` (same size) with its alpha scaled by opacity.
void composite(Canvas& dst, const Canvas& src, float opacity = 1);
// Near-Gaussian blur (three box passes per axis) of standard deviation sigma px.
void blur(Canvas& c, float sigma);
// Multiplies every pixel (colour and alpha) by mask(x, y) in [0, 1].
template <class Mask>
void fade(Canvas& c, Mask&& mask) {
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            float* p = c.at(x, y);
            if (p[3] <= 0) continue;
            const float k = mask(float(x) + 0.5f, float(y) + 0.5f);
            for (int i = 0; i < 4; ++i) p[i] *= k;
        }
}
// Area-averaged reduction to w x h (used for thumbnails and movie posters).
Canvas shrink(const Canvas& src, int w, int h);

// ---- Shapes -------------------------------------------------------------

// Distance from p to segment ab, and the segment parameter t in [0, 1].
float segmentDistance(V2 p, V2 a, V2 b, float* t = nullptr);

// Shading context of a stroke: t along it (0 at a, 1 at b), s across it (-1 at
// the left edge seen from a towards b, +1 at the right edge).
struct StrokePoint {
    float t, s, x, y;
};

// A tapered round-ended bar from a (radius ra) to b (radius rb).
template <class Shade>
void bar(Canvas& c, V2 a, V2 b, float ra, float rb, float soft, Shade&& shadeFn) {
    const float r = std::max(ra, rb);
    const V2 ab = b - a;
    const float l2 = std::max(dot(ab, ab), 1e-6f);
    const float l = std::sqrt(l2);
    c.paint(std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r, soft,
            [&](float x, float y) {
                const V2 p{x, y};
                const float t = clamp01(dot(p - a, ab) / l2);
                const float rr = ra + (rb - ra) * t;
                return len(p - (a + ab * t)) - rr;
            },
            [&](float x, float y, float) {
                const V2 p{x, y};
                const float t = clamp01(dot(p - a, ab) / l2);
                const float rr = std::max(ra + (rb - ra) * t, 1e-3f);
                const float s = std::max(-1.f, std::min(1.f, cross(ab, p - a) / l / rr));
                return shadeFn(StrokePoint{t, s, x, y});
            });
}
inline void bar(Canvas& c, V2 a, V2 b, float ra, float rb, float soft, Colour col) {
    bar(c, a, b, ra, rb, soft, [&](const StrokePoint&) { return col; });
}
// Round metal or wood: lit from the upper left, darker on the far side.
Colour cylinderShade(Colour base, float s, float highlight = 0.35f);

// A smooth stroke along points (tapering radius r0 -> r1). Neighbouring segments
// overlap at their joints, so draw translucent strokes opaque into a layer and
// composite that layer with the opacity.
template <class Shade>
void stroke(Canvas& c, const std::vector<V2>& pts, float r0, float r1, float soft, Shade&& shadeFn) {
    if (pts.size() < 2) return;
    float total = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) total += len(pts[i] - pts[i - 1]);
    float run = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const float seg = len(pts[i] - pts[i - 1]);
        const float ta = run / total, tb = (run + seg) / total;
        bar(c, pts[i - 1], pts[i], r0 + (r1 - r0) * ta, r0 + (r1 - r0) * tb, soft, [&](const StrokePoint& sp) {
            StrokePoint q = sp;
            q.t = ta + (tb - ta) * sp.t;
            return shadeFn(q);
        });
        run += seg;
    }
}
inline void stroke(Canvas& c, const std::vector<V2>& pts, float r0, float r1, float soft, Colour col) {
    stroke(c, pts, r0, r1, soft, [&](const StrokePoint&) { return col; });
}

// Quadratic and cubic Bezier curves sampled into n + 1 points.
std::vector<V2> quadratic(V2 a, V2 ctrl, V2 b, int n);
std::vector<V2> cubic(V2 a, V2 c1, V2 c2, V2 b, int n);
// A hanging cable between a and b sagging `sag` px at its middle.
std::vector<V2> catenary(V2 a, V2 b, float sag, int n);

// Filled ellipse centred at c with radii rx, ry, turned by ang radians.
template <class Shade>
void ellipse(Canvas& c, V2 ctr, float rx, float ry, float ang, float soft, Shade&& shadeFn) {
    const float r = std::max(rx, ry);
    const float ca = std::cos(ang), sa = std::sin(ang);
    c.paint(ctr.x - r, ctr.y - r, ctr.x + r, ctr.y + r, soft,
            [&](float x, float y) {
                const float dx = x - ctr.x, dy = y - ctr.y;
                const float u = (dx * ca + dy * sa) / rx, v = (-dx * sa + dy * ca) / ry;
                return (std::sqrt(u * u + v * v) - 1) * std::min(rx, ry);
            },
            [&](float x, float y, float) {
                const float dx = x - ctr.x, dy = y - ctr.y;
                return shadeFn((dx * ca + dy * sa) / rx, (-dx * sa + dy * ca) / ry);
            });
}
inline void ellipse(Canvas& c, V2 ctr, float rx, float ry, float ang, float soft, Colour col) {
    ellipse(c, ctr, rx, ry, ang, soft, [&](float, float) { return col; });
}
// Elliptic ring (chain link, tyre): centre line radii rx, ry, half thickness t.
void ring(Canvas& c, V2 ctr, float rx, float ry, float ang, float t, float soft, Colour col);

// Filled polygon (any winding), shaded per pixel.
template <class Shade>
void polygon(Canvas& c, const std::vector<V2>& poly, float soft, Shade&& shadeFn) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (V2 p : poly) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    c.paint(x0, y0, x1, y1, soft,
            [&](float x, float y) {
                const V2 p{x, y};
                float d = 1e30f;
                bool inside = false;
                for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
                    const V2 a = poly[j], b = poly[i];
                    d = std::min(d, segmentDistance(p, a, b));
                    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
                }
                return inside ? -d : d;
            },
            [&](float x, float y, float d) { return shadeFn(x, y, d); });
}
inline void polygon(Canvas& c, const std::vector<V2>& poly, float soft, Colour col) {
    polygon(c, poly, soft, [&](float, float, float) { return col; });
}
inline void rect(Canvas& c, float x0, float y0, float x1, float y1, float soft, Colour col) {
    polygon(c, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, soft, col);
}

// A leaf from base to tip: half width `width` at its widest (at `widest`, a
// fraction of the length), pointed tip, a midrib and darker edges; `curl` bends
// the tip sideways (fraction of the length). `serration` > 0 adds teeth.
struct LeafStyle {
    Colour base;
    Colour rib;
    float widest = 0.4f;
    float curl = 0;
    float serration = 0;
    float roundness = 0.8f;  // exponent of the outline; lower = fuller
};
void leaf(Canvas& c, V2 base, V2 tip, float width, const LeafStyle& style, float soft = 1);

// Disc with a soft glow: the light of a bulb or an out-of-focus highlight.
void glow(Canvas& c, V2 ctr, float radius, Colour col, float falloff);

}  // namespace assetgen

namespace assetgen {
// The visible-content anchor of a picture, in 0..1 of its width and height: the
// visible pixel nearest to the alpha-weighted centroid, sampled on a grid of
// about 128 steps (the point the effect keeps fixed when it rescales a layer).
V2 visibleAnchor(const Canvas& c);
}  // namespace assetgen

/*
 * Implements the noise, compositing, blur, resampling, curve sampling and shape painters that work
 * on Canvas buffers of four floats per pixel. Noise builds up from an integer hash, to smoothed
 * lattice noise, to fractal sums. Each shape gives Canvas::paint a signed-distance lambda and a
 * shading lambda, and paint blends only the pixels the shape covers. Blur runs separable box
 * passes through one scratch buffer, while shrink and visibleAnchor only read a finished canvas.
 */
#include "canvas.h"

namespace assetgen {

namespace {

// Xor-shift and multiply rounds spread every input bit over the whole word; unsigned products wrap
// mod 2^32.
std::uint32_t mixBits(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

}  // namespace

float hash01(int x, int y, std::uint32_t seed) {
    // y is mixed with the seed before x joins, so hash01(x, y) and hash01(y, x) differ.
    const std::uint32_t h = mixBits(std::uint32_t(x) * 0x8da6b343U ^ mixBits(std::uint32_t(y) * 0xd8163841U ^ seed));
    // The top 24 bits over 2^24 are exact in float and stay below 1: h = 0xFFFFFFFF gives
    // 16777215/16777216.
    return float(h >> 8) / float(1 << 24);
}

float noise(float x, float y, std::uint32_t seed) {
    // floor rather than truncation keeps negative inputs in the correct cell: x = -0.25 gives ix =
    // -1 and tx = 0.75.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float tx = x - fx, ty = y - fy;
    // The 3t^2 - 2t^3 fade has zero slope at lattice points, so cell borders show no creases.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const float c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    // Expanded bilinear blend of the four corner values, mapped from [0, 1] to [-1, 1]; at tx = ty
    // = 0 it returns 2a - 1.
    return 2 * (a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy) - 1;
}

float fbm(float x, float y, std::uint32_t seed, int octaves) {
    // Dividing by the summed amplitudes keeps the result in the single-octave range for any octave
    // count; with octaves <= 0 the division is 0/0.
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        // A different seed per octave stops the octaves from being scaled copies of one field.
        sum += amp * noise(x, y, seed + std::uint32_t(i) * 1013U);
        norm += amp;
        // Scaling by 2.03 instead of 2 keeps the lattice points of successive octaves from lining
        // up.
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

void composite(Canvas& dst, const Canvas& src, float opacity) {
    // The buffers are treated as flat arrays, so canvases of different sizes are matched by index,
    // not by coordinates.
    const std::size_t n = std::min(dst.data().size(), src.data().size());
    float* d = dst.data().data();
    const float* s = src.data().data();
    for (std::size_t i = 0; i < n; i += 4) {
        // src is premultiplied, so opacity scales its colour and alpha alike; alpha 0.5 at opacity
        // 0.5 leaves 75% of dst.
        const float a = s[i + 3] * opacity;
        if (a <= 0) continue;
        const float k = 1 - a;
        d[i] = s[i] * opacity + d[i] * k;
        d[i + 1] = s[i + 1] * opacity + d[i + 1] * k;
        d[i + 2] = s[i + 2] * opacity + d[i + 2] * k;
        d[i + 3] = a + d[i + 3] * k;
    }
}

namespace {

// One box pass of radius r along a line of n pixels with element stride `step`
// (in floats), four channels, edges treated as transparent.
void boxLine(float* p, int n, std::size_t step, int r, std::vector<float>& tmp) {
    // tmp is reused for every line; assign resizes it and zeroes it.
    tmp.assign(std::size_t(n) * 4, 0.f);
    float acc[4] = {0, 0, 0, 0};
    // Every window is divided by 2r + 1, even near the ends, so samples past the line count as
    // transparent and edges fade.
    const float inv = 1.f / float(2 * r + 1);
    // Primes the sum with the window around pixel 0, which is pixels 0..r.
    for (int i = -r; i <= r; ++i)
        if (i >= 0 && i < n)
            for (int k = 0; k < 4; ++k) acc[k] += p[std::size_t(i) * step + k];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) tmp[std::size_t(i) * 4 + k] = acc[k] * inv;
        // Slides the window for pixel i + 1 by adding pixel i + r + 1 and dropping pixel i - r.
        const int add = i + r + 1, sub = i - r;
        if (add < n)
            for (int k = 0; k < 4; ++k) acc[k] += p[std::size_t(add) * step + k];
        if (sub >= 0)
            for (int k = 0; k < 4; ++k) acc[k] -= p[std::size_t(sub) * step + k];
    }
    // Results are written back only after the whole line because the running sum still reads the
    // source; max clamps small negatives left by float add/subtract cancellation.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) p[std::size_t(i) * step + k] = std::max(0.f, tmp[std::size_t(i) * 4 + k]);
}

}  // namespace

void blur(Canvas& c, float sigma) {
    if (sigma < 0.5f) return;
    // Three equal boxes of width w have variance 3 (w^2 - 1) / 12.
    const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<float> tmp;
    const int w = c.width(), h = c.height();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) boxLine(c.at(0, y), w, 4, r, tmp);
        // A column step is one row, w * 4 floats.
        for (int x = 0; x < w; ++x) boxLine(c.at(x, 0), h, std::size_t(w) * 4, r, tmp);
    }
}

Canvas shrink(const Canvas& src, int w, int h) {
    Canvas out(w, h);
    // Source pixels per output pixel; shrinking 300 to 100 gives dx = 3.
    const double dx = double(src.width()) / w, dy = double(src.height()) / h;
    for (int j = 0; j < h; ++j) {
        const double y0 = j * dy, y1 = (j + 1) * dy;
        for (int i = 0; i < w; ++i) {
            const double x0 = i * dx, x1 = (i + 1) * dx;
            double acc[4] = {0, 0, 0, 0}, wsum = 0;
            for (int y = int(y0); y < std::min(int(std::ceil(y1)), src.height()); ++y) {
                const double wy = std::min(double(y + 1), y1) - std::max(double(y), y0);
                for (int x = int(x0); x < std::min(int(std::ceil(x1)), src.width()); ++x) {
                    // Each source pixel is weighted by the overlap of its unit square with the
                    // output cell; with dx = 1.5 and i = 1, pixel 1 weighs 0.5 and pixel 2 weighs
                    // 1.
                    const double wgt = wy * (std::min(double(x + 1), x1) - std::max(double(x), x0));
                    const float* p = src.at(x, y);
                    for (int k = 0; k < 4; ++k) acc[k] += wgt * p[k];
                    wsum += wgt;
                }
            }
            float* o = out.at(i, j);
            // Premultiplied values are averaged directly; a cell with no overlap becomes
            // transparent.
            for (int k = 0; k < 4; ++k) o[k] = wsum > 0 ? float(acc[k] / wsum) : 0.f;
        }
    }
    return out;
}

float segmentDistance(V2 p, V2 a, V2 b, float* tOut) {
    const V2 ab = b - a;
    const float l2 = dot(ab, ab);
    // Degenerate segments use t = 0, the distance to a.
    const float t = l2 > 0 ? clamp01(dot(p - a, ab) / l2) : 0.f;
    if (tOut) *tOut = t;
    return len(p - (a + ab * t));
}

Colour cylinderShade(Colour base, float s, float highlight) {
    // Lambert term of a cylinder lit from direction s = -0.45, plus a narrow sheen.
    const float nx = s, nz = std::sqrt(std::max(0.f, 1 - s * s));
    const float lambert = std::max(0.f, -0.45f * nx + 0.89f * nz);
    // The sheen peaks at s = -0.45 with strength `highlight`, and reaches zero once |s + 0.45|
    // reaches 1/2.2.
    const float spec = std::pow(std::max(0.f, 1 - std::abs(s + 0.45f) * 2.2f), 3.f) * highlight;
    // The factor spans 0.35 to 1.1, so lit areas may exceed the base colour before the sheen is
    // clamped.
    Colour c = shade(base, 0.35f + 0.75f * lambert);
    c.r = std::min(1.f, c.r + spec);
    c.g = std::min(1.f, c.g + spec);
    c.b = std::min(1.f, c.b + spec);
    return c;
}

std::vector<V2> quadratic(V2 a, V2 ctrl, V2 b, int n) {
    std::vector<V2> pts;
    for (int i = 0; i <= n; ++i) {
        // Yields n + 1 points including both ends; n = 0 makes t = 0/0.
        const float t = float(i) / float(n);
        // De Casteljau: lerping between two lerps gives the quadratic Bezier point.
        pts.push_back(lerp(lerp(a, ctrl, t), lerp(ctrl, b, t), t));
    }
    return pts;
}

std::vector<V2> cubic(V2 a, V2 c1, V2 c2, V2 b, int n) {
    std::vector<V2> pts;
    for (int i = 0; i <= n; ++i) {
        const float t = float(i) / float(n), u = 1 - t;
        pts.push_back(a * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + b * (t * t * t));
    }
    return pts;
}

std::vector<V2> catenary(V2 a, V2 b, float sag, int n) {
    std::vector<V2> pts;
    const float k = 2.5f;  // curve shape: cosh(k (2t - 1)) normalised to the sag
    // top - cosh(k(2t - 1)) is 0 at both ends and top - 1 at t = 0.5, so the division makes the
    // middle sag exactly `sag` px downward.
    const float top = std::cosh(k);
    for (int i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        V2 p = lerp(a, b, t);
        p.y += sag * (top - std::cosh(k * (2 * t - 1))) / (top - 1);
        pts.push_back(p);
    }
    return pts;
}

void ring(Canvas& c, V2 ctr, float rx, float ry, float ang, float t, float soft, Colour col) {
    // A square around the larger radius encloses the ring at any rotation.
    const float r = std::max(rx, ry) + t;
    const float ca = std::cos(ang), sa = std::sin(ang);
    c.paint(ctr.x - r, ctr.y - r, ctr.x + r, ctr.y + r, soft,
            [&](float x, float y) {
                const float dx = x - ctr.x, dy = y - ctr.y;
                const float u = (dx * ca + dy * sa) / rx, v = (-dx * sa + dy * ca) / ry;
                const float q = std::sqrt(u * u + v * v);
                // (q - 1) times the smaller radius approximates the distance to the centre line,
                // which is exact for circles; abs minus t turns it into a band of half width t.
                return std::abs((q - 1) * std::min(rx, ry)) - t;
            },
            [&](float x, float y, float d) {
                // Rounded section: lighter along the centre line of the wire.
                const float k = clamp01(-d / std::max(t, 1e-3f));
                const float dx = x - ctr.x, dy = y - ctr.y;
                // The ratio is +1 toward the upper left and -1 toward the lower right, so lit
                // spans 0.5 to 1.
                const float lit = 0.75f + 0.25f * ((-dx - dy) / (std::abs(dx) + std::abs(dy) + 1e-3f));
                return shade(col, (0.55f + 0.6f * std::sqrt(k)) * lit);
            });
}

void leaf(Canvas& c, V2 base, V2 tip, float width, const LeafStyle& st, float soft) {
    const V2 axis = tip - base;
    const float l = len(axis);
    // Shorter than one pixel draws nothing, which also keeps 1 / l finite.
    if (l < 1) return;
    const V2 u = axis * (1 / l);
    const V2 n{-u.y, u.x};
    // The padding covers the half width plus the sideways shift of the curl, curl * l at the tip.
    const float pad = width + std::abs(st.curl) * l;
    c.paint(std::min(base.x, tip.x) - pad, std::min(base.y, tip.y) - pad, std::max(base.x, tip.x) + pad,
            std::max(base.y, tip.y) + pad, soft,
            [&](float x, float y) {
                const V2 p = V2{x, y} - base;
                const float a = dot(p, u) / l;
                float b = dot(p, n);
                b -= st.curl * l * a * a;  // curved midrib
                // Beyond either end this returns distance past the end plus sideways offset, so
                // the ends get an anti-aliased ramp.
                if (a <= 0 || a >= 1) return std::max(std::abs(a - 0.5f) - 0.5f, 0.f) * l + std::abs(b);
                // Outline: rises to the widest point, then tapers to the tip.
                const float e = a < st.widest ? a / st.widest : (1 - a) / (1 - st.widest);
                // e = 0.5 with roundness 0.8 gives sin(pi/4)^0.8, about 0.76 of width.
                float hw = width * std::pow(std::sin(e * kPi / 2), st.roundness);
                // sin(a * 60) gives about 9.5 teeth along the length, each cutting the width by up
                // to `serration`.
                if (st.serration > 0) hw *= 1 - st.serration * (0.5f + 0.5f * std::sin(a * 60));
                return std::abs(b) - hw;
            },
            [&](float x, float y, float d) {
                const V2 p = V2{x, y} - base;
                const float a = clamp01(dot(p, u) / l);
                const float b = dot(p, n) - st.curl * l * a * a;
                const float side = b > 0 ? 0.85f : 1.05f;          // one half catches more light
                const float edge = 0.8f + 0.2f * clamp01(-d / (width * 0.5f + 1e-3f));
                Colour col = shade(st.base, side * edge * (0.9f + 0.2f * (1 - a)));
                const float ribW = std::max(1.f, width * 0.06f * (1 - a));
                // The rib tint is strongest on the midrib and fades to none at ribW.
                if (std::abs(b) < ribW) col = mix(col, st.rib, 0.7f * (1 - std::abs(b) / ribW));
                // Faint side veins.
                const float vein = std::abs(std::sin((a * 9 + std::abs(b) / width * 1.2f) * kPi));
                if (vein > 0.97f) col = mix(col, st.rib, 0.25f);
                // mix also blends alpha, so the base alpha is restored.
                col.a = st.base.a;
                return col;
            });
}

void glow(Canvas& c, V2 ctr, float radius, Colour col, float falloff) {
    // The box and the distance extend to radius * (1 + falloff) so the halo beyond the disc is
    // painted.
    const float r = radius * (1 + falloff);
    c.paint(ctr.x - r, ctr.y - r, ctr.x + r, ctr.y + r, 1,
            [&](float x, float y) { return len(V2{x, y} - ctr) - r; },
            [&](float x, float y, float) {
                const float d = len(V2{x, y} - ctr) / radius;
                // Outside the disc a Gaussian starts at 0.6, matching the rim value set below;
                // 1e-3 keeps falloff 0 finite.
                float a = d < 1 ? 1.f : std::exp(-(d - 1) * (d - 1) * 4.f / (falloff * falloff + 1e-3f)) * 0.6f;
                if (d < 1) a = 1 - 0.4f * smoothstep(0.6f, 1.f, d);
                return withAlpha(col, col.a * a);
            });
}

}  // namespace assetgen

namespace assetgen {

V2 visibleAnchor(const Canvas& c) {
    if (c.width() <= 0 || c.height() <= 0) return {0.5f, 0.5f};
    // Samples about 128 points per axis; a 1024-wide canvas gives step 8.
    const int step = std::max(1, std::max(c.width(), c.height()) / 128);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < c.height(); y += step)
        for (int x = 0; x < c.width(); x += step) {
            const float a = c.at(x, y)[3];
            // The negated test also skips NaN alpha.
            if (!(a >= 0.05f)) continue;
            sum += a;
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
        }
    if (sum <= 0) return {0.5f, 0.5f};
    // The centroid can fall on a transparent pixel, for example inside a ring, so the next pass
    // picks the nearest visible sample.
    const double cx = sx / sum, cy = sy / sum;
    double best = 1e300, bx = 0.5, by = 0.5;
    for (int y = 0; y < c.height(); y += step)
        for (int x = 0; x < c.width(); x += step) {
            if (!(c.at(x, y)[3] >= 0.05f)) continue;
            const double d = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
            if (d < best) best = d, bx = x + 0.5, by = y + 0.5;
        }
    return {float(bx / c.width()), float(by / c.height())};
}

}  // namespace assetgen

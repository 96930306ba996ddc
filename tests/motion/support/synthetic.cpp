/*
 * Generates synthetic frames for the motion tests. texturedScene builds a random scene of smooth
 * bumps, and sceneToFrame turns a camera into a scene-to-frame similarity. render evaluates every
 * bump at each pixel, with no resampling of an image. Later steps edit a rendered frame in place:
 * drawObject pastes a second scene over a rectangle, addNoise adds Gaussian noise and
 * blurHorizontally smears each row. Motions are read as a, b, tx and ty and mapped through apply;
 * inverse undoes a similarity.
 */
#include "motion/support/synthetic.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quil::synthetic {

Scene texturedScene(double x0, double y0, double x1, double y1, double spacing, std::uint32_t seed) {
    Scene scene;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // Five octaves of bump sizes, each octave covering the area about equally, so the
    // picture has detail at every scale (as photographs do) and the coarse pyramid
    // levels still see texture.
    double radius = 2.5, gap = spacing;
    for (int octave = 0; octave < 5; ++octave, radius *= 2, gap *= 2) {
        // The count is area / gap^2, and gap doubles each octave, so each octave has a quarter of
        // the bumps at twice the radius and covers about the same area. For example, 640 x 480 at
        // spacing 8 gives 4800 bumps in the first octave and 1200 in the next.
        const auto count = std::size_t((x1 - x0) * (y1 - y0) / (gap * gap));
        for (std::size_t i = 0; i < count; ++i) {
            const double x = x0 + (x1 - x0) * unit(rng);
            const double y = y0 + (y1 - y0) * unit(rng);
            // Each radius is drawn from [radius, 2 x radius).
            const double r = radius * (1 + unit(rng));
            // The magnitude lies in [0.04, 0.16), and the sign is equally likely to be either.
            const double amplitude = (unit(rng) < 0.5 ? -1 : 1) * (0.04 + 0.12 * unit(rng));
            scene.bumps.push_back({x, y, r, amplitude});
        }
    }
    return scene;
}

Motion sceneToFrame(const Camera& c, int width, int height) {
    const double a = c.zoom * std::cos(c.angle), b = c.zoom * std::sin(c.angle);
    // The translation is chosen so that the scene point (cx, cy) lands on (width / 2, height / 2):
    // a x cx - b x cy + tx = width / 2, and likewise for y.
    return {a, b, width / 2.0 - (a * c.cx - b * c.cy), height / 2.0 - (b * c.cx + a * c.cy), 1};
}

Motion inverse(const Motion& m) {
    const double s = m.a * m.a + m.b * m.b;
    // s is the squared zoom; dividing the conjugate (a, -b) by it inverts the rotation and zoom,
    // and the translation is the original one carried back through that inverse and negated. The
    // confidence passes through unchanged.
    const double a = m.a / s, b = -m.b / s;
    return {a, b, -(a * m.tx - b * m.ty), -(b * m.tx + a * m.ty), m.confidence};
}

namespace {

void splat(Gray& frame, const Scene& scene, const Motion& m) {
    // A similarity scales all distances by |(a, b)|, so bump radii scale by the same factor.
    const double zoom = std::hypot(m.a, m.b);
    const int w = frame.width, h = frame.height;
    for (const Bump& bump : scene.bumps) {
        const Point c = m.apply({bump.x, bump.y});
        const double r = bump.radius * zoom;
        // Bumps whose bounding square lies wholly outside the pixel centres 0..w-1 and 0..h-1 are
        // skipped.
        if (c.x + r < 0 || c.y + r < 0 || c.x - r > w - 1 || c.y - r > h - 1) continue;
        const double r2 = r * r, inv = 1 / r2;
        const int ya = std::max(0, int(std::ceil(c.y - r))), yb = std::min(h - 1, int(std::floor(c.y + r)));
        for (int y = ya; y <= yb; ++y) {
            const double dy2 = (y - c.y) * (y - c.y);
            // The half-width of the circle on this row; max(0, ...) keeps rounding from passing a
            // negative value to sqrt.
            const double half = std::sqrt(std::max(0.0, r2 - dy2));
            const int xa = std::max(0, int(std::ceil(c.x - half))), xb = std::min(w - 1, int(std::floor(c.x + half)));
            float* row = frame.pixels.data() + std::size_t(y) * std::size_t(w);
            for (int x = xa; x <= xb; ++x) {
                // (1 - d^2 / r^2)^3 falls smoothly to zero at the rim, and max(0, ...) stops
                // rounding at the rim from adding a sign-flipped sliver. Overlapping bumps add
                // together.
                const double t = std::max(0.0, 1 - ((x - c.x) * (x - c.x) + dy2) * inv);
                row[x] += float(bump.amplitude * t * t * t);
            }
        }
    }
}

}  // namespace

Gray render(const Scene& scene, const Motion& m, int width, int height) {
    Gray frame(width, height);
    std::fill(frame.pixels.begin(), frame.pixels.end(), float(scene.background));
    splat(frame, scene, m);
    return frame;
}

void drawObject(Gray& frame, const Scene& object, double w, double h, const Motion& objectToFrame) {
    // The object is rendered over the whole frame on its own background; only pixels whose centre
    // maps back inside [0, w) x [0, h) are copied in, so the object's background shows inside the
    // rectangle.
    const Gray layer = render(object, objectToFrame, frame.width, frame.height);
    const Motion back = inverse(objectToFrame);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const Point p = back.apply({double(x), double(y)});
            if (p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) {
                const std::size_t i = std::size_t(y) * std::size_t(frame.width) + std::size_t(x);
                frame.pixels[i] = layer.pixels[i];
            }
        }
    }
}

void addNoise(Gray& frame, double sigma, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, sigma);
    // Values are not clipped afterwards, so noisy pixels may fall outside 0..1.
    for (float& v : frame.pixels) v += float(noise(rng));
}

void blurHorizontally(Gray& frame, int length) {
    const int w = frame.width;
    std::vector<double> row(static_cast<std::size_t>(w));
    for (int y = 0; y < frame.height; ++y) {
        float* out = frame.pixels.data() + std::size_t(y) * std::size_t(w);
        // The row is copied first so that every mean reads unblurred values, not ones already
        // overwritten earlier in the same pass.
        for (int x = 0; x < w; ++x) row[std::size_t(x)] = out[x];
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            // The window starts at x - length / 2, so an even length leans left: length 4 covers
            // x-2..x+1. Clamped indices repeat the edge pixels.
            for (int k = 0; k < length; ++k) sum += row[std::size_t(std::clamp(x - length / 2 + k, 0, w - 1))];
            out[x] = float(sum / length);
        }
    }
}

Gray flat(int width, int height, float value) {
    Gray g(width, height);
    std::fill(g.pixels.begin(), g.pixels.end(), value);
    return g;
}

}  // namespace quil::synthetic

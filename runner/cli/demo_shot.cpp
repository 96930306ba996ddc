/*
 * Builds a procedural landscape image once and serves each frame of a clip as a moving camera view
 * into it. Hash-based value noise and its octave sum (fbm) shade the sky, then the far mountains,
 * hills and fields, each layer painted over the previous one below its own ridge line. DemoShot
 * keeps that image, and read() derives an eased pan, rise and zoom from the frame number, then
 * resamples the image into the output frame in parallel row bands.
 */
#include "runner/cli/demo_shot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "image/parallel.h"

namespace quil::runner {
namespace {

// Value noise on an integer lattice, smoothly interpolated; 0..1.
float hash(int x, int y) {
    // Mixes the two lattice coordinates into one 32-bit value, whose low 24 bits are scaled to
    // 0..1.
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffff) / float(0xffffff);
}

float noise(float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    // The smoothstep fade gives the interpolation a zero slope at the lattice lines.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = hash(ix, iy), b = hash(ix + 1, iy), c = hash(ix, iy + 1), d = hash(ix + 1, iy + 1);
    // Bilinear blend of the four corners: first along x on each row, then between the rows by ty.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Each octave halves the amplitude and roughly doubles the frequency, with an offset, and the sum
// is divided by the total weight to stay in 0..1. For example, 3 octaves give a norm of 0.875.
float fbm(float x, float y, int octaves) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * noise(x, y);
        norm += amp;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.3f;
        amp *= 0.5f;
    }
    return sum / norm;
}

float mix(float a, float b, float t) { return a + (b - a) * t; }
float smooth(float e0, float e1, float x) {
    // Callers must pass e0 different from e1. Values outside the range are clamped first.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The landscape, `w` x `h` pixels; coordinates below are in units of the height.
RGBA landscape(int w, int h) {
    RGBA world(w, h, noInit);
    // Coordinates are in units of the height, so u runs from 0 to w/h and v from 0 to 1.
    const float sunX = 0.62f * float(w) / float(h), sunY = 0.33f;
    // Rows are split into bands of 8 in parallel, and each band writes only its own rows.
    parallelBands(h, 8, true, [&](int y0, int y1) {
        for (int py = y0; py < y1; ++py) {
            float* row = world.row(py);
            const float v = float(py) / float(h);
            for (int px = 0; px < w; ++px) {
                const float u = float(px) / float(h);
                // Sky: deep blue above, warm near the horizon, a sun with a glow.
                const float horizon = smooth(0.05f, 0.55f, v);
                float r = mix(0.16f, 0.98f, horizon), g = mix(0.28f, 0.72f, horizon), b = mix(0.55f, 0.52f, horizon);
                const float d = std::hypot(u - sunX, v - sunY);
                // An exponential halo plus a solid disc of radius 0.035 for the sun.
                const float glow = std::exp(-d * 9.0f) * 0.7f + (d < 0.035f ? 1.0f : 0.0f);
                r += glow;
                g += glow * 0.85f;
                b += glow * 0.55f;
                // Clouds fade out toward the horizon through (1 - horizon).
                const float cloud = smooth(0.55f, 0.8f, fbm(u * 3.0f, v * 9.0f, 5)) * (1 - horizon) * 0.6f;
                r = mix(r, 0.95f, cloud);
                g = mix(g, 0.9f, cloud);
                b = mix(b, 0.92f, cloud);
                // Far mountains in haze.
                const float far = 0.47f - 0.13f * fbm(u * 1.6f, 3.7f, 6);
                // The layers overwrite each other in order, so a pixel below several ridge lines
                // takes the nearest one: the fields over the hills, the hills over the mountains.
                if (v > far) {
                    const float t = fbm(u * 12.0f, v * 12.0f, 4);
                    r = mix(0.45f, 0.62f, t) * 0.85f;
                    g = mix(0.47f, 0.6f, t) * 0.85f;
                    b = mix(0.62f, 0.72f, t) * 0.9f;
                }
                // Wooded hills: dark green with tree-sized blobs along the ridge.
                const float hill = 0.6f - 0.09f * fbm(u * 3.1f, 8.2f, 5) - 0.03f * smooth(0.55f, 0.7f, noise(u * 40.0f, 1.0f));
                if (v > hill) {
                    const float t = fbm(u * 30.0f, v * 30.0f, 5);
                    r = 0.10f + 0.22f * t;
                    g = 0.20f + 0.30f * t;
                    b = 0.08f + 0.10f * t;
                }
                // Fields: furrows and patches, brighter with distance.
                const float field = 0.74f - 0.04f * fbm(u * 2.0f, 11.0f, 3);
                if (v > field) {
                    const float patch = fbm(u * 4.0f, v * 6.0f, 3);
                    const float furrow = 0.5f + 0.5f * std::sin((u * 2.2f + patch * 0.8f) * 140.0f * (v - 0.5f));
                    const float grain = fbm(u * 90.0f, v * 90.0f, 3);
                    r = (0.45f + 0.35f * patch) * (0.7f + 0.3f * furrow) * (0.8f + 0.4f * grain);
                    g = (0.40f + 0.25f * patch) * (0.7f + 0.3f * furrow) * (0.8f + 0.4f * grain);
                    b = (0.18f + 0.10f * patch) * (0.7f + 0.3f * furrow) * (0.8f + 0.4f * grain);
                }
                float* p = row + std::size_t(px) * 4;
                // The glow can push the sky above 1, so the colours are capped here.
                p[0] = std::min(r, 1.0f);
                p[1] = std::min(g, 1.0f);
                p[2] = std::min(b, 1.0f);
                p[3] = 1;
            }
        }
    });
    return world;
}

class DemoShot : public SourceClip {
public:
    DemoShot(int width, int height, int frames, double fps) {
        // Rejected before the landscape is generated.
        if (width < 16 || height < 16 || frames < 1) throw std::invalid_argument("demo shot too small");
        info_.width = width;
        info_.height = height;
        info_.fps = fps;
        info_.first = 0;
        info_.last = frames - 1;
        info_.description = "generated landscape, " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                            std::to_string(frames) + " frames";
        // The world is 1.6 frames wide and 1.2 high at the frame's resolution
        // times 1.5, so the push-in stays sharp.
        world_ = landscape(int(width * 1.6 * 1.5), int(height * 1.2 * 1.5));
    }

    void read(long long frame, RGBA& into) override {
        if (into.width != info_.width || into.height != info_.height) into = RGBA(info_.width, info_.height, noInit);
        // t runs from 0 on the first frame to 1 on the last, and stays 0 for a single-frame clip.
        const double t = info_.last > 0 ? double(frame) / double(info_.last) : 0;
        const double ease = t * t * (3 - 2 * t);
        // Camera: a pan from left to right with a slight rise and a 20 % push-in.
        const double zoom = 1.0 + 0.2 * ease;
        // Frame 0 uses 1.5 world pixels per frame pixel, and the last frame 1.25, which is the 20
        // % push-in.
        const double scale = 1.5 / zoom;  // world pixels per frame pixel
        // The centre moves from 0.42 to 0.56 of the world's width while rising slightly.
        const double cx = world_.width * (0.42 + 0.14 * ease), cy = world_.height * (0.54 - 0.03 * ease);
        const int w = info_.width, h = info_.height;
        // Bands run in parallel only when worthParallel judges the frame large enough.
        parallelBands(h, 8, worthParallel((long long)w * h), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* out = into.row(y);
                // Pixel centres are measured from the frame's centre and scaled, so the frame's
                // middle lands on (cx, cy), offset by the same half-pixel as the other pixels.
                for (int x = 0; x < w; ++x)
                    world_.sample(cx + (x + 0.5 - w * 0.5) * scale - 0.5, cy + (y + 0.5 - h * 0.5) * scale - 0.5,
                                  out + std::size_t(x) * 4);
            }
        });
    }

private:
    RGBA world_;
};

}  // namespace

// The landscape is generated here, inside the constructor, so this call carries the whole
// generation cost.
std::unique_ptr<SourceClip> makeDemoShot(int width, int height, int frames, double fps) {
    return std::make_unique<DemoShot>(width, height, frames, fps);
}

}  // namespace quil::runner

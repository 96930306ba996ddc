/*
 * Builds a noise texture large enough for the whole pan plus a margin, and serves each frame as a
 * view onto a window of it that moves by a fixed step per frame. blank, overlay, setAlpha and poke
 * change what later fetches see. install connects view to the host as its frame source. view logs
 * every requested time under a lock before checking it, and points the host at the frame's bottom
 * row with a negative stride, so rows arrive bottom first without a copy unless an overlay forces
 * one into a scratch frame. parseTrack reads back the text track the analysis stores.
 */
#include "host/support/pan_shot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace quil::test {

namespace {

// Value noise in -1..1: random values on a square lattice of `period` pixels,
// smoothly interpolated, so corners exist at that scale.
float lattice(int i, int j, std::uint32_t seed) {
    std::uint32_t h = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The low 16 bits, 0 to 65535, divided by 32767.5 give 0 to 2, so the result runs from -1 to
    // 1.
    return float(h & 0xffffu) / 32767.5f - 1.0f;
}

float noise(double x, double y, double period, std::uint32_t seed) {
    const double u = x / period, v = y / period;
    // floor rather than a cast keeps the cell right for negative coordinates, where int() would
    // round toward zero.
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const double fx = u - i, fy = v - j;
    // Smoothstep 3t² - 2t³ has zero slope at the lattice points, so neighbouring cells join
    // without creases; at fx = 0.5 it gives sx = 0.5.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(i, j, seed), b = lattice(i + 1, j, seed);
    const double c = lattice(i, j + 1, seed), d = lattice(i + 1, j + 1, seed);
    // Bilinear blend of the four corner values; at a lattice point it returns that point's value
    // exactly.
    return float((a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy);
}

}  // namespace

PanShot::PanShot(int width, int height, int dx, int dy, int first, int last)
    : width_(width), height_(height), dx_(dx), dy_(dy), first_(first), last_(last) {
    const int span = last - first;
    const int margin = 8;
    // Worked case: width 64, dx 3 and frames 0 to 10 give span 10 and texWidth 64 + 30 + 16 = 110.
    texWidth_ = width + std::abs(dx) * span + 2 * margin;
    texHeight_ = height + std::abs(dy) * span + 2 * margin;
    // The picture moving right means the window onto it moving left.
    x0_ = margin + (dx > 0 ? dx * span : 0);
    // In that case x0 is 38 and frame k starts at 38 - 3k, reaching the margin at frame 10; with
    // dx = -3, x0 is 8 and frame 10 starts at 38 and ends at 102, still 8 short of the edge. y0
    // follows the same rule.
    y0_ = margin + (dy > 0 ? dy * span : 0);
    texture_.resize(std::size_t(texWidth_) * std::size_t(texHeight_) * 4);
    for (int y = 0; y < texHeight_; ++y)
        for (int x = 0; x < texWidth_; ++x) {
            // Three octaves whose weights sum to 0.44 keep v within 0.06 to 0.94, so even the
            // tinted red stays below 1.
            const float v = 0.5f + 0.22f * noise(x, y, 61, 1) + 0.14f * noise(x, y, 23, 2) +
                            0.08f * noise(x, y, 9, 3);
            float* p = &texture_[(std::size_t(y) * std::size_t(texWidth_) + std::size_t(x)) * 4];
            // A little colour, so the luminance weights matter.
            p[0] = v * 1.05f, p[1] = v, p[2] = v * 0.9f, p[3] = 1;
        }
    // The blank frame is opaque mid-grey: every channel 0.5, then alpha set to 1 below.
    grey_.assign(std::size_t(width) * std::size_t(height) * 4, 0.5f);
    for (std::size_t i = 3; i < grey_.size(); i += 4) grey_[i] = 1;
}

void PanShot::install(runner::HostOptions& options) {
    for (runner::ClipFormat* f : {&options.source, &options.output}) {
        f->bounds = OfxRectI{0, 0, width_, height_};
        f->firstFrame = first_;
        f->lastFrame = last_;
    }
    options.timelineFirst = first_;
    options.timelineLast = last_;
    options.projectWidth = width_;
    options.projectHeight = height_;
    options.sourceView = [this](double time) { return view(time); };
}

// Only the key's presence matters; view tests it with count.
void PanShot::blank(int frame) { blank_[frame] = true; }

void PanShot::setAlpha(float alpha) {
    // Only the texture changes, so blank frames and overlay pixels keep alpha 1.
    for (std::size_t i = 3; i < texture_.size(); i += 4) texture_[i] = alpha;
}

void PanShot::poke(int x, int y, float value) {
    // The offset by x0_, y0_ makes (x, y) relative to frame first; frame first + k shows the point
    // dx*k further right and dy*k further down.
    float* p = &texture_[(std::size_t(y0_ + y) * std::size_t(texWidth_) + std::size_t(x0_ + x)) * 4];
    p[0] = p[1] = p[2] = p[3] = value;
}

// A later call replaces the patch; a width of 0 turns it off, since view draws only when x2 > x1.
void PanShot::overlay(int x, int y, int w, int h) { overlay_ = OfxRectI{x, y, x + w, y + h}; }

runner::PixelView PanShot::view(double time) {
    {
        // Renders and the analysis may fetch on different threads at once.
        std::lock_guard<std::mutex> g(*fetchLock_);
        // The time is logged before it is checked, so rejected requests appear in fetched() as
        // well.
        fetched_.push_back(time);
    }
    if (time != std::floor(time) || time < first_ || time > last_)
        throw std::runtime_error("no such frame");
    const int k = int(time) - first_;
    // Top-left pixel of the frame and the distance between rows, in floats.
    const float* top = nullptr;
    std::size_t stride = 0;
    if (blank_.count(int(time))) {
        top = grey_.data();
        stride = std::size_t(width_) * 4;
    } else {
        // The window moves opposite to the picture: for dx = 3, frame k starts 3k pixels further
        // left in the texture.
        const int x = x0_ - dx_ * k, y = y0_ - dy_ * k;
        top = &texture_[(std::size_t(y) * std::size_t(texWidth_) + std::size_t(x)) * 4];
        stride = std::size_t(texWidth_) * 4;
    }
    // The patch goes into a copy because the texture is shared by every frame; drawn there it
    // would move with the pan.
    if (overlay_.x2 > overlay_.x1) {
        const std::size_t row = std::size_t(width_) * 4;
        scratch_.resize(row * std::size_t(height_));
        for (int y = 0; y < height_; ++y)
            std::copy(top + std::size_t(y) * stride, top + std::size_t(y) * stride + row,
                      scratch_.begin() + std::ptrdiff_t(std::size_t(y) * row));
        for (int y = overlay_.y1; y < overlay_.y2; ++y)
            for (int x = overlay_.x1; x < overlay_.x2; ++x) {
                // Noise is taken at frame coordinates, so the patch looks the same in every frame.
                const float v = 0.5f + 0.3f * noise(x, y, 17, 4) + 0.1f * noise(x, y, 7, 5);
                float* p = &scratch_[(std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 1;
            }
        top = scratch_.data();
        stride = row;
    }
    // The host's first row is the picture's bottom row.
    return {const_cast<float*>(top + std::size_t(height_ - 1) * stride), -int(stride * sizeof(float))};
}

std::vector<TrackSample> parseTrack(const std::string& text, double* start) {
    std::istringstream in(text);
    // The classic locale makes '.' the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());
    std::string magic;
    double first = 0;
    std::size_t n = 0;
    // The header must start with QUIL1 and give a start time and a sample count; a failed read
    // leaves the stream failed and throws.
    if (!(in >> magic >> first >> n) || magic != "QUIL1") throw std::runtime_error("not a track: " + text);
    // Samples start at their defaults and are overwritten in turn; fewer than five numbers per
    // sample throws, and anything after the last sample is ignored.
    std::vector<TrackSample> samples(n);
    for (TrackSample& s : samples)
        if (!(in >> s.a >> s.b >> s.tx >> s.ty >> s.confidence)) throw std::runtime_error("short track");
    if (start) *start = first;
    return samples;
}

}  // namespace quil::test

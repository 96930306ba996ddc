#pragma once
// A source clip for analysis tests: a textured picture panned a whole number of
// pixels per frame, so the true camera motion of every frame is known exactly.
// Frames are served to the standalone host as views into one texture (no copy
// per fetch), rows as hosts store them (bottom row first).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/host/host.h"

namespace quil::test {

class PanShot {
public:
    // width x height frames for host frames first..last; the picture moves dx
    // pixels right and dy pixels down per frame (negative: left, up).
    PanShot(int width, int height, int dx, int dy, int first, int last);

    // Makes this shot the source clip of `options`: bounds, frame range of both
    // clips and the time line, and the frame provider. The shot must outlive the
    // host.
    void install(runner::HostOptions& options);

    // Frame `frame` shows a uniform grey instead of the picture (nothing to track).
    void blank(int frame);
    // A textured patch fixed in the frame at (x, y) (top-left, frame pixels), w x h
    // pixels, drawn over every frame: features on it do not follow the pan.
    void overlay(int x, int y, int w, int h);
    // Alpha of every pixel (colour stays as it is).
    void setAlpha(float alpha);
    // The picture point at pixel (x, y) of frame `first` (from the top-left)
    // becomes `value` in all four channels; it moves with the picture.
    void poke(int x, int y, float value);

    // Times the host fetched, in order.
    const std::vector<double>& fetched() const { return fetched_; }
    void clearFetched() { fetched_.clear(); }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    runner::PixelView view(double time);

    int width_, height_, dx_, dy_, first_, last_;
    int texWidth_ = 0, texHeight_ = 0;
    int x0_ = 0, y0_ = 0;  // texture position of frame first's top-left pixel
    std::vector<float> texture_;  // RGBA, top row first
    std::vector<float> grey_;     // one blank frame, RGBA, top row first
    std::map<int, bool> blank_;
    OfxRectI overlay_{0, 0, 0, 0};  // x1, y1 top-left; x2, y2 exclusive
    std::vector<float> scratch_;    // a frame with the overlay drawn, RGBA, top row first
    std::vector<double> fetched_;
    std::unique_ptr<std::mutex> fetchLock_ = std::make_unique<std::mutex>();  // guards fetched_
};

// One sample of a stored track: the motion from the reference frame to a frame,
// in normalised frame space (origin at the centre, one unit = the frame width).
struct TrackSample {
    double a = 1, b = 0, tx = 0, ty = 0, confidence = 1;
};

// The stored track text ("QUIL1 <start> <n>" then n samples), read in the C
// conventions. Throws std::runtime_error when the text is not of that form.
std::vector<TrackSample> parseTrack(const std::string& text, double* start = nullptr);

}  // namespace quil::test

/*
 * Derives what the tracking review shows from a Track. appliedMotion runs each frame through
 * smoothing and constrainMotion, and rowValue and rowScales turn motions into plotted values and
 * per-row scales. PlotGeometry maps sample indices and values to points. The tick helpers count
 * deadlines from one fixed start, so a late timer catches up instead of drifting.
 */
#include "studio/track_review.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "motion/constrain.h"

namespace quil {

namespace {

// printf's "%.<precision>f" without the locale: the decimal point is always '.'.
std::string fixed(double v, int precision) {
    char buf[64];
    // A value whose fixed form does not fit in 64 characters, such as 1e300, fails here and prints
    // as "?".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

const std::array<const char*, kReviewRows> kReviewRowLabels = {"X / Y displacement", "Rotation", "Zoom",
                                                               "Inlier ratio"};

std::vector<Motion> appliedMotion(const Track& track, const ReviewSettings& s) {
    std::vector<Motion> out;
    out.reserve(track.frames.size());
    for (std::size_t i = 0; i < track.frames.size(); ++i)
        out.push_back(constrainMotion(track.smoothedAt(track.start + double(i), s.smoothing), s.mode, s.freezeX,
                                      s.freezeY, s.freezeRotation, s.freezeZoom));
    return out;
}

int rowCurves(int row) { return row == kRowPosition ? 2 : 1; }

double rowValue(const Motion& m, int row, int curve) {
    switch (row) {
        case kRowPosition: return curve == 0 ? m.tx : m.ty;
        case kRowRotation: return std::atan2(m.b, m.a);
        case kRowZoom: return std::hypot(m.a, m.b) - 1;
        default: return m.confidence;
    }
}

std::array<double, kReviewRows> rowScales(const Track& raw) {
    std::array<double, kReviewRows> s;
    // The floor keeps y() from dividing by zero in a row whose raw values are all zero.
    s.fill(1e-6);
    for (const Motion& m : raw.frames)
        for (int r = 0; r < kReviewRows; ++r)
            for (int c = 0; c < rowCurves(r); ++c) s[std::size_t(r)] = std::max(s[std::size_t(r)], std::abs(rowValue(m, r, c)));
    return s;
}

double PlotGeometry::steps() const { return double(std::max(samples, 2) - 1); }
double PlotGeometry::x(double i) const { return i / steps() * width; }
double PlotGeometry::bandWidth() const { return std::max(width / steps(), 2.0); }
double PlotGeometry::rowBottom(int r) const { return height - (r + 1) * height / 4; }
double PlotGeometry::y(int r, double v, double s) const {
    // With height 400, row 0's bottom is 300 and its band runs from 310 (v = -s) to 372 (v = s).
    return rowBottom(r) + 10 + (v / s + 1) * 0.5 * (height / 4 - 38);
}
double PlotGeometry::labelY(int r) const { return rowBottom(r) + height / 4 - 20; }

int reviewSample(double sliderValue, int samples) {
    if (samples <= 0) return 0;
    // NaN or infinity shows sample 0; truncating then clamping maps -0.7 to 0, and 9.9 with 5
    // samples to 4.
    const double t = std::isfinite(sliderValue) ? std::trunc(sliderValue) : 0;
    return int(std::clamp(t, 0.0, double(samples - 1)));
}

std::string reviewInfo(const Track& raw, const std::vector<Motion>& applied, int k) {
    // at() throws std::out_of_range for a k outside either vector.
    const Motion& f = applied.at(std::size_t(k));
    const double c = raw.frames.at(std::size_t(k)).confidence;
    std::string s = "Frame " + fixed(raw.start + k, 0) + " \u00b7 X " + fixed(f.tx * 100, 2) + "% \u00b7 Y " +
                    fixed(f.ty * 100, 2) + "% \u00b7 Rotation " + fixed(std::atan2(f.b, f.a) * 180 / kPi, 2) +
                    "\u00b0 \u00b7 Zoom " + fixed(std::hypot(f.a, f.b), 3) + "\u00d7 \u00b7 Inliers " +
                    fixed(c * 100, 0) + "%";
    if (c < kWeakInlierRatio) s += " \u2014 Review this section";
    return s;
}

long long dueTicks(double started, long long delivered, double now) {
    // The small allowance keeps a clock that reads exactly k/24 s on tick k.
    const double due = std::floor((now - started) * kReviewSamplesPerSecond + 1e-9);
    // Started at 0 with now at 0.5 s, 12 ticks are due; with 10 delivered this returns 2, and it
    // returns 0 whenever delivery is ahead.
    return due > double(delivered) ? static_cast<long long>(due) - delivered : 0;
}

double nextTick(double started, long long delivered) {
    // Measured from the start rather than from the last tick, so rounding never accumulates.
    return started + double(delivered + 1) / kReviewSamplesPerSecond;
}

int advanceSample(int k, long long ticks, int samples) {
    if (samples <= 0) return 0;
    // Reducing ticks first keeps the sum small: k 3, 12 ticks and 5 samples give (3 + 2) % 5 = 0.
    return int((k + ticks % samples) % samples);
}

}  // namespace quil

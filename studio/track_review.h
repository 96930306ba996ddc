#pragma once
// What the tracking review shows, without a window: the motion the renderer
// applies at every sample, the plot's rows and their scales, where the plot
// draws, the info line under it and the playback timer's steps.
//
// Motions are in normalised frame space (one unit = the frame width); plot
// coordinates are points in the plot's own box, origin bottom-left.
#include <array>
#include <string>
#include <vector>

#include "motion/motion.h"
#include "motion/track.h"

namespace quil {

// The settings the review reads once when it opens: "smoothing", "motionMode"
// and the four freeze flags.
struct ReviewSettings {
    double smoothing = 0;
    int mode = 0;
    bool freezeX = false, freezeY = false, freezeRotation = false, freezeZoom = false;
};

// A sample whose inlier ratio is below this is marked for review (amber band,
// info suffix).
inline constexpr double kWeakInlierRatio = 0.55;
// Playback rate, independent of the clip's frame rate.
inline constexpr double kReviewSamplesPerSecond = 24;

// The applied motion of every sample: the track smoothed at start + i and
// reduced to the tracking type, as the renderer applies it at that frame.
std::vector<Motion> appliedMotion(const Track& track, const ReviewSettings& settings);

// Plot rows, top to bottom.
enum ReviewRow : int { kRowPosition = 0, kRowRotation = 1, kRowZoom = 2, kRowInliers = 3 };
inline constexpr int kReviewRows = 4;
extern const std::array<const char*, kReviewRows> kReviewRowLabels;

// Curves of a row: two in the position row (tx, then ty), one elsewhere.
int rowCurves(int row);
// The plotted value of curve `curve` of `row`: tx or ty; rotation atan2(b, a) in
// radians; zoom hypot(a, b) - 1; the inlier ratio.
double rowValue(const Motion& m, int row, int curve);

// Each row's scale from the raw samples: the largest magnitude of its values
// (position: of tx and ty together), at least 1e-6.
std::array<double, kReviewRows> rowScales(const Track& raw);

// Where the plot draws, for n samples in a box of width x height points.
struct PlotGeometry {
    double width = 0, height = 0;
    int samples = 0;

    // Steps between samples: max(n, 2) - 1, so a single sample still has a scale.
    double steps() const;
    // x of sample i (fractional i: the cursor).
    double x(double i) const;
    // Width of a sample's amber band: one step, at least 2 points.
    double bandWidth() const;
    // Bottom of row r (0 at the top).
    double rowBottom(int r) const;
    // y of value v in row r scaled by s: ±s spans the row's band, which starts
    // 10 points above the row's bottom and is a quarter height less 38 points
    // high; 0 lies in its middle.
    double y(int r, double v, double s) const;
    // Baseline of row r's label, 20 points below the row's top.
    double labelY(int r) const;
};

// The sample the slider shows: its value truncated, clamped into 0..n-1.
int reviewSample(double sliderValue, int samples);

// The info line of sample k: "Frame %.0f · X %.2f% · Y %.2f% · Rotation %.2f° ·
// Zoom %.3f× · Inliers %.0f%" (printf-style, C number conventions) with the
// frame start + k, the applied translation in percent of the frame width, its
// rotation in degrees and zoom, the raw inlier ratio in percent; followed by
// " — Review this section" when that ratio is weak.
std::string reviewInfo(const Track& raw, const std::vector<Motion>& applied, int k);

// The playback timer as deadlines: started at `started` (seconds), it fires
// every 1/24 s. Ticks due by `now` that were not delivered yet (never negative);
// the time of the next one.
long long dueTicks(double started, long long delivered, double now);
double nextTick(double started, long long delivered);
// The sample after `ticks` steps from k among n samples, wrapping to the first.
int advanceSample(int k, long long ticks, int samples);

}  // namespace quil

#pragma once
// A camera track: one motion per analysed frame, relative to the first, and its
// stored text form (the value of the "trackData" parameter).
//
// Motions are in normalised frame space (motion/motion.h). frames[k] belongs to host
// frame start + k and maps normalised coordinates of the reference frame `start` to
// those of frame start + k; frames[0] is the identity with confidence 1. For k >= 1
// confidence is the inlier ratio of the single estimate between frames start+k-1 and
// start+k. An empty track means nothing was analysed: every query gives the identity.
// A track is immutable once built; its queries are const, allocation-free and may run
// on any thread.
#include <cstddef>
#include <string>
#include <vector>

#include "motion/motion.h"

namespace quil {

// Most samples a track holds (the analysis range limit); the text form refuses more.
inline constexpr std::size_t kMaxTrackSamples = 10000;

struct Track {
    double start = 0;             // host frame of frames[0], a whole number
    std::vector<Motion> frames;

    // Motion at host time `time` (may be fractional), interpolated between the two
    // neighbouring samples: rotation the shorter way round, zoom geometrically,
    // translation linearly, confidence the smaller of the two. Times outside the track
    // hold the first or last sample. Empty track: identity with confidence 1.
    Motion at(double time) const;

    // Gaussian-smoothed motion at `time`. amount is the "Smooth motion" value 0..1
    // (larger counts as 1): standard deviation 15 * amount frames over a window of
    // +-ceil(3 sigma) samples, cut at the ends of the track with the weights
    // renormalised. Log-zoom, unwrapped angle and translation are averaged.
    // confidence is that of at(time). amount <= 0 or fewer than 2 samples: at(time).
    Motion smoothedAt(double time, double amount) const;

    // Text form, written in the C conventions whatever the user's locale:
    //   "QUIL1 <start> <n>\n" then per sample "<a> <b> <tx> <ty> <confidence>\n",
    // every double with 17 significant digits as printf's "%.17g" (so it reads back
    // bit for bit), n as an unsigned decimal. Never fails.
    std::string encode() const;

    // Reads the text form; any whitespace separates items, line structure plays no
    // part. The empty text is the empty track. Throws std::runtime_error with
    // "Invalid tracking data. Analyze again." (bad magic, start or count; count above
    // kMaxTrackSamples), "Invalid tracking sample." (a missing or non-finite value, or
    // a zoom hypot(a, b) below 1e-6) or "Invalid trailing tracking data." (anything but
    // whitespace after the last sample). Never reads outside `text`.
    static Track decode(const std::string& text);
};

}  // namespace quil

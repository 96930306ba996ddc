/*
 * Evaluates a track of per-frame motions at any time, with sample position u = time - start
 * clamped into the track. at interpolates the two neighbouring samples: rotation the shorter way
 * round, scale geometrically through its logarithm, translation linearly. smoothedAt takes a
 * Gaussian-weighted mean of the samples around u, with angles unwrapped across the window, and
 * falls back to at when there is nothing to smooth.
 */
#include "motion/track.h"

#include <algorithm>
#include <cmath>

namespace quil {
namespace {

// The period removed from angle differences by std::remainder.
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Track time -> sample position u in [0, n - 1]. A NaN time counts as the start.
double samplePosition(double time, double start, std::size_t n) {
    // For example, start 3 and time 5.25 give u = 2.25, a quarter of the way from sample 2 to
    // sample 3.
    const double u = time - start;
    if (std::isnan(u)) return 0;
    return std::clamp(u, 0.0, double(n - 1));
}

double angleOf(const Motion& m) { return std::atan2(m.b, m.a); }
double logScaleOf(const Motion& m) { return std::log(std::hypot(m.a, m.b)); }

}  // namespace

Motion Track::at(double time) const {
    const std::size_t n = frames.size();
    if (n == 0) return Motion{};
    const double u = samplePosition(time, start, n);
    const std::size_t i = std::size_t(std::floor(u));
    // At the last sample j equals i and f is 0, so that sample comes back as it is.
    const std::size_t j = std::min(i + 1, n - 1);
    const double f = u - double(i);
    const Motion& mi = frames[i];
    const Motion& mj = frames[j];

    const double thetaI = angleOf(mi);
    const double delta = std::remainder(angleOf(mj) - thetaI, kTwoPi);  // shorter way
    const double theta = thetaI + f * delta;
    // Interpolating the log of the scale puts halfway between zoom 1 and zoom 4 at 2, not 2.5.
    const double s = std::exp((1 - f) * logScaleOf(mi) + f * logScaleOf(mj));

    Motion r;
    r.a = s * std::cos(theta);
    r.b = s * std::sin(theta);
    r.tx = (1 - f) * mi.tx + f * mj.tx;
    r.ty = (1 - f) * mi.ty + f * mj.ty;
    r.confidence = std::min(mi.confidence, mj.confidence);
    return r;
}

Motion Track::smoothedAt(double time, double amount) const {
    const std::size_t n = frames.size();
    // !(amount > 0) also sends a NaN amount to at.
    if (!(amount > 0) || n < 2) return at(time);
    const double sigma = 15.0 * std::min(amount, 1.0);  // frames
    if (sigma < 0.01) return at(time);

    // The window reaches 3 sigma each side: amount 0.5 gives sigma 7.5 and r = 23, so u = 10.4
    // averages samples 0 to 34, where they exist.
    const long long r = (long long)std::ceil(3 * sigma);
    const double u = samplePosition(time, start, n);
    const long long last = (long long)(n - 1);
    const long long lo = std::max(0LL, (long long)std::floor(u) - r);
    const long long hi = std::min((long long)std::ceil(u) + r, last);

    double weightSum = 0, logScale = 0, angle = 0, tx = 0, ty = 0;
    double theta = angleOf(frames[std::size_t(lo)]);
    double previousRaw = theta;
    for (long long k = lo; k <= hi; ++k) {
        const Motion& m = frames[std::size_t(k)];
        if (k > lo) {
            // Unwrap so that a rotation passing +-180 degrees stays continuous.
            const double raw = angleOf(m);
            theta += std::remainder(raw - previousRaw, kTwoPi);
            previousRaw = raw;
        }
        const double z = (double(k) - u) / sigma;
        const double w = std::exp(-0.5 * z * z);
        weightSum += w;
        logScale += w * logScaleOf(m);
        angle += w * theta;
        tx += w * m.tx;
        ty += w * m.ty;
    }

    const double s = std::exp(logScale / weightSum);
    const double a = angle / weightSum;
    Motion result;
    result.a = s * std::cos(a);
    result.b = s * std::sin(a);
    result.tx = tx / weightSum;
    result.ty = ty / weightSum;
    // Confidence is not smoothed; it is the interpolated one at the same time.
    result.confidence = at(time).confidence;
    return result;
}

}  // namespace quil

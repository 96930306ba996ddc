#include "motion/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "motion/corners.h"
#include "motion/flow.h"

namespace quil {
namespace {

constexpr double kRoundTrip = 0.8;         // forward-backward miss limit, pixels
constexpr int kMinEvidence = 12;           // least pairs and least inliers accepted
constexpr int kIterations = 240;
constexpr std::uint32_t kSeed = 4711;
constexpr double kMinSampleSpacing = 30;   // pixels between the two sample points
constexpr double kMinZoom = 0.85;          // frame-to-frame zoom gate
constexpr double kMaxZoom = 1.18;
constexpr double kInlierDistance = 1.25;   // pixels
constexpr double kMinSpread = 0.025;       // inlier bounding box, fraction of the frame area
constexpr double kMinSpreadSum = 1e-8;     // degenerate point spread, square pixels
// Robust refinement of the refit: rounds of Tukey-weighted least squares over the
// consensus inliers. Points of something moving within about a pixel of the
// background pass the 1.25-pixel inlier gate and would pull a plain least-squares fit
// towards their motion; residuals of true background points are a few hundredths of
// a pixel, so weights that fall to zero at 0.5 pixel leave those alone and drop the
// movers.
constexpr int kRobustRounds = 5;
constexpr double kTukeyLimit = 0.5;        // pixels

// Squared distance; limits are compared squared (hypot is slow and the consensus
// measures tens of thousands of distances per estimate).
double distance2(Point p, Point q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); }

// Pairs of `corners` that survive forward and backward tracking, in corner order.
std::vector<Pair> correspondences(const Pyramid& from, const Pyramid& to, const std::vector<Point>& points) {
    std::vector<Pair> pairs;
    pairs.reserve(points.size());
    for (const Point p : points) {
        Point q, r;
        if (!flow(from, to, p, q)) continue;
        if (!flow(to, from, q, r)) continue;
        if (distance2(r, p) < kRoundTrip * kRoundTrip) pairs.push_back({p, q});
    }
    return pairs;
}

// Inliers of the motion (a, b, tx, ty) among `pairs`, ascending indices, into `out`.
void collectInliers(const std::vector<Pair>& pairs, const Motion& m, std::vector<int>& out) {
    out.clear();
    for (int k = 0; k < int(pairs.size()); ++k) {
        const Point moved = m.apply(pairs[std::size_t(k)].from);
        if (distance2(moved, pairs[std::size_t(k)].to) < kInlierDistance * kInlierDistance) out.push_back(k);
    }
}

// Weighted least-squares similarity of the selected pairs: weighted means cp, cq,
// then with dp, dq relative to them S = sum w |dp|^2, a = sum w (dp . dq) / S,
// b = sum w (dp x dq) / S. `weight` gives each pair's weight. Returns false (and
// leaves `out` alone) when the weights add up to 0 or the points do not spread
// (S < 1e-8).
template <class Weight>
bool weightedFit(const std::vector<Pair>& pairs, const std::vector<int>& chosen, Weight weight, Motion& out) {
    double total = 0;
    Point cp, cq;
    for (const int k : chosen) {
        const Pair& pk = pairs[std::size_t(k)];
        const double w = weight(pk);
        total += w;
        cp.x += w * pk.from.x;
        cp.y += w * pk.from.y;
        cq.x += w * pk.to.x;
        cq.y += w * pk.to.y;
    }
    if (!(total > 0)) return false;
    cp = {cp.x / total, cp.y / total};
    cq = {cq.x / total, cq.y / total};
    double s = 0, sa = 0, sb = 0;
    for (const int k : chosen) {
        const Pair& pk = pairs[std::size_t(k)];
        const double w = weight(pk);
        const Point dp{pk.from.x - cp.x, pk.from.y - cp.y};
        const Point dq{pk.to.x - cq.x, pk.to.y - cq.y};
        s += w * (dp.x * dp.x + dp.y * dp.y);
        sa += w * (dp.x * dq.x + dp.y * dq.y);
        sb += w * (dp.x * dq.y - dp.y * dq.x);
    }
    if (s < kMinSpreadSum) return false;
    const double a = sa / s, b = sb / s;
    out = Motion{a, b, cq.x - a * cp.x + b * cp.y, cq.y - b * cp.x - a * cp.y, 1};
    return true;
}

// Least-squares similarity of the selected pairs (identity when they do not spread),
// then kRobustRounds rounds of Tukey-weighted least squares, each weighting a pair by
// (1 - (r / 0.5)^2)^2 for its distance r to the previous round's motion (0 from 0.5
// pixel on). A round whose weights vanish or do not spread ends the refinement with
// the motion reached so far.
Motion fit(const std::vector<Pair>& pairs, const std::vector<int>& chosen) {
    Motion m{1, 0, 0, 0, 1};
    if (!weightedFit(pairs, chosen, [](const Pair&) { return 1.0; }, m)) return Motion{1, 0, 0, 0, 1};
    for (int round = 0; round < kRobustRounds; ++round) {
        const Motion previous = m;
        const auto tukey = [&previous](const Pair& pk) {
            const double u2 = distance2(previous.apply(pk.from), pk.to) / (kTukeyLimit * kTukeyLimit);
            return u2 < 1 ? (1 - u2) * (1 - u2) : 0.0;
        };
        if (!weightedFit(pairs, chosen, tukey, m)) break;
    }
    return m;
}

}  // namespace

Motion estimatePyramids(const Pyramid& from, const Pyramid& to, ROI roi) {
    const std::vector<Gray>& a = from.levels;
    const std::vector<Gray>& b = to.levels;
    const int fromWidth = a.empty() ? 0 : a[0].width, fromHeight = a.empty() ? 0 : a[0].height;
    const int toWidth = b.empty() ? 0 : b[0].width, toHeight = b.empty() ? 0 : b[0].height;
    if (fromWidth != toWidth || fromHeight != toHeight)
        throw std::runtime_error("Tracking requires equal frame dimensions.");
    if (a.empty() || a[0].empty()) return kFailedEstimate;
    const int W = a[0].width, H = a[0].height;

    const std::vector<Pair> pairs = correspondences(from, to, corners(a[0], roi));
    const int n = int(pairs.size());
    if (n < kMinEvidence) return kFailedEstimate;

    // Two-point consensus. Both draws happen in every iteration, i first, and every
    // iteration counts whether or not it yields a hypothesis.
    std::mt19937 generator(kSeed);
    std::vector<int> best, current;
    best.reserve(std::size_t(n));
    current.reserve(std::size_t(n));
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const int i = int(generator() % std::uint32_t(n));
        const int j = int(generator() % std::uint32_t(n));
        if (i == j) continue;
        const Pair& pi = pairs[std::size_t(i)];
        const Pair& pj = pairs[std::size_t(j)];
        if (distance2(pi.from, pj.from) < kMinSampleSpacing * kMinSampleSpacing) continue;
        const Point cp{(pi.from.x + pj.from.x) / 2, (pi.from.y + pj.from.y) / 2};
        const Point cq{(pi.to.x + pj.to.x) / 2, (pi.to.y + pj.to.y) / 2};
        double s = 0, sa = 0, sb = 0;
        for (const Pair* pk : {&pi, &pj}) {
            const Point dp{pk->from.x - cp.x, pk->from.y - cp.y};
            const Point dq{pk->to.x - cq.x, pk->to.y - cq.y};
            s += dp.x * dp.x + dp.y * dp.y;
            sa += dp.x * dq.x + dp.y * dq.y;
            sb += dp.x * dq.y - dp.y * dq.x;
        }
        if (s < kMinSpreadSum) continue;
        const double a = sa / s, b = sb / s;
        const double zoom = std::hypot(a, b);
        if (!(zoom >= kMinZoom && zoom <= kMaxZoom)) continue;
        const Motion hypothesis{a, b, cq.x - (a * cp.x - b * cp.y), cq.y - (b * cp.x + a * cp.y), 1};
        collectInliers(pairs, hypothesis, current);
        if (current.size() > best.size()) std::swap(best, current);  // ties: the earlier wins
    }

    const int m = int(best.size());
    if (m < kMinEvidence || m < 0.5 * n) return kFailedEstimate;

    Motion result = fit(pairs, best);

    // The inliers must cover enough of the frame: agreement on one small patch (a
    // textured object, a logo) says little about the camera.
    double left = pairs[std::size_t(best[0])].from.x, right = left;
    double top = pairs[std::size_t(best[0])].from.y, bottom = top;
    for (const int k : best) {
        const Point p = pairs[std::size_t(k)].from;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    if ((right - left) * (bottom - top) < kMinSpread * W * H) return kFailedEstimate;

    result.confidence = double(m) / double(n);
    return result;
}

Motion estimate(const Gray& from, const Gray& to, ROI roi) {
    return estimatePyramids(pyramid(from), pyramid(to), roi);
}

}  // namespace quil

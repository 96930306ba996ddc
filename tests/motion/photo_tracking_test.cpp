// Camera motion measured on frames of real photographs: pairs with small known
// motions, where a bias of the flow towards whole or half pixels shows as a ratio of
// estimated to true motion away from 1, and steady 100-frame shots, where such a bias
// accumulates into drift. Frames are 640 x 360 analysis frames, as the analysis makes
// them of a 1280 x 720 source; errors are given in pixels of that source.
//
// The camera: each frame pixel integrates the photograph over its footprint. How many
// photograph pixels fall on a frame pixel sets how sharp the frames are: at 1, about
// as sharp as a 1280-wide video camera resolves (detail of two source pixels); at 2 to
// 3, the photograph's own detail reaches the frame's pixel scale, and aliasing (frames
// that are no longer shifted copies of one band-limited picture) adds an error that no
// interpolation removes.
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/estimate.h"
#include "motion/support/photo.h"
#include "motion/support/synthetic.h"
#include "motion/tracker.h"

namespace {

using quil::Gray;
using quil::Motion;
using quil::Point;

constexpr int W = 640, H = 360;
constexpr double kSourceScale = 1280.0 / W;  // source pixels per analysis pixel
constexpr int kSupersampling = 3;
constexpr double kDegree = 3.14159265358979323846 / 180;

// Photographs with different kinds of texture: rock and sky, a forest stream,
// autumn trees on a hillside, leaves against the sky.
constexpr const char* kPicos = "picosdeeuropa_by_Aitzol_Berasategi.jpg";
constexpr const char* kStream = "life_by_Aitzol_Berasategi.jpg";
constexpr const char* kHillside = "aitzgorri_by_Aitzol_Berasategi.jpg";
constexpr const char* kLeaves = "Dragonfly_by_Bolly.jpg";

// The photograph, or a skip of the calling test when it is not installed.
#define PHOTO_OR_SKIP(var, name)                                                 \
    const Gray& var = quil::photo::luminance(name);                              \
    if (var.empty())                                                             \
        GTEST_SKIP() << "Photograph " << quil::photo::kFolder << (name)          \
                     << " is missing: install Debian's lomiri-wallpapers-16.04 " \
                        "(scripts/setup does)"

using quil::synthetic::inverse;

// Content motion in continuous frame coordinates: rotation by `angle` (radians) and
// zoom about the frame centre, then a shift of (dx, dy) pixels.
Motion aboutCentre(double angle, double zoom, double dx, double dy) {
    const double a = zoom * std::cos(angle), b = zoom * std::sin(angle);
    const double cx = W / 2.0, cy = H / 2.0;
    return {a, b, cx - (a * cx - b * cy) + dx, cy - (b * cx + a * cy) + dy, 1};
}

// A camera that sees the photograph point `centre` at the frame centre, `scale`
// photograph pixels to a frame pixel, turned by `angle` radians.
Motion camera(Point centre, double scale, double angle) {
    const Motion m = aboutCentre(angle, scale, 0, 0);
    return {m.a, m.b, m.tx + centre.x - W / 2.0, m.ty + centre.y - H / 2.0, 1};
}

// The frame after content moved by `content` from the frame that `frameToPhoto` takes.
Motion after(const Motion& frameToPhoto, const Motion& content) { return quil::compose(frameToPhoto, inverse(content)); }

struct Placement {
    const char* photo;
    Point centre;      // photograph pixels
    double scale;      // photograph pixels per frame pixel
    double angle;      // radians
    double direction;  // of the shifts, radians
};

const Placement kPlacements[] = {
    {kPicos, {1500, 1250}, 3, 0, 0},
    {kPicos, {1700, 1150}, 1, 0.3 * kDegree, 90 * kDegree},
    {kStream, {1500, 1000}, 2, 0, 30 * kDegree},
    {kStream, {1600, 1050}, 1.3, -0.5 * kDegree, 135 * kDegree},
    {kHillside, {1550, 1020}, 1, 0, 180 * kDegree},
    {kHillside, {1450, 1000}, 2.7, 0.2 * kDegree, 60 * kDegree},
    {kLeaves, {2100, 1600}, 1.6, 0, 270 * kDegree},
    {kLeaves, {2000, 1500}, 2.2, -0.4 * kDegree, 10 * kDegree},
};

TEST(PhotoPairs, EstimatesMatchSmallKnownMotions) {
    enum Kind { kShift, kRoll, kZoom };
    struct Case {
        Kind kind;
        double amount;  // pixels, degrees or percent
    };
    const Case cases[] = {{kShift, 0.1}, {kShift, 0.25}, {kShift, 0.5}, {kShift, 0.75}, {kShift, 1},
                          {kShift, 1.25}, {kRoll, 0.01}, {kRoll, 0.05}, {kRoll, 0.2}, {kZoom, 0.05},
                          {kZoom, 0.25}, {kZoom, 1}};
    constexpr int kCases = sizeof cases / sizeof cases[0];
    constexpr int kCount = sizeof kPlacements / sizeof kPlacements[0];
    double ratioSums[kCases] = {};
    for (int p = 0; p < kCount; ++p) {
        const Placement& place = kPlacements[p];
        PHOTO_OR_SKIP(photo, place.photo);
        const Motion view = camera(place.centre, place.scale, place.angle);
        const quil::Pyramid before = quil::pyramid(quil::photo::shoot(photo, view, W, H, kSupersampling));
        for (int c = 0; c < kCases; ++c) {
            // Rolls and zooms change sign from placement to placement.
            const double sign = p % 2 == 0 ? 1 : -1;
            const double amount = cases[c].amount;
            Motion truth;
            switch (cases[c].kind) {
                case kShift:
                    truth = aboutCentre(0, 1, amount * std::cos(place.direction), amount * std::sin(place.direction));
                    break;
                case kRoll: truth = aboutCentre(sign * amount * kDegree, 1, 0, 0); break;
                case kZoom: truth = aboutCentre(0, 1 + sign * amount / 100, 0, 0); break;
            }
            const quil::Pyramid later = quil::pyramid(quil::photo::shoot(photo, after(view, truth), W, H, kSupersampling));
            const Motion m = quil::toContinuous(quil::estimatePyramids(before, later, {0, 0, 1, 1}));
            ASSERT_GT(m.confidence, 0.5) << place.photo << " case " << c;
            double ratio = 0;
            switch (cases[c].kind) {
                case kShift: {
                    const Point centre = m.apply({W / 2.0, H / 2.0});
                    ratio = ((centre.x - W / 2.0) * std::cos(place.direction) +
                             (centre.y - H / 2.0) * std::sin(place.direction)) / amount;
                    break;
                }
                case kRoll: ratio = std::atan2(m.b, m.a) / (sign * amount * kDegree); break;
                case kZoom: ratio = (std::hypot(m.a, m.b) - 1) / (sign * amount / 100); break;
            }
            ratioSums[c] += ratio;
        }
    }
    for (int c = 0; c < kCases; ++c) {
        const char* kind = cases[c].kind == kShift ? "shift px" : cases[c].kind == kRoll ? "roll deg" : "zoom %";
        const double mean = ratioSums[c] / kCount;
        std::printf("%s %.2f: estimated / true %.4f\n", kind, cases[c].amount, mean);
        EXPECT_GE(mean, 0.98) << kind << " " << cases[c].amount;
        EXPECT_LE(mean, 1.02) << kind << " " << cases[c].amount;
    }
}

struct Shot {
    const char* name;
    const char* photo;
    Point centre;       // photograph pixels
    double scale;       // photograph pixels per frame pixel
    double panX, panY;  // analysis pixels a frame
    double roll;        // degrees a frame
    double zoom;        // percent a frame
    double bound;       // largest accepted corner error at the end, source pixels
};

// Steady motions keep the fractional part of every point's displacement in one range
// from frame to frame, so that an interpolation bias adds up instead of averaging
// out: read bilinearly, the shots below ended 5.3, 4.6, 4.2 and 7.4 pixels off.
const Shot kShots[] = {
    {"rockAndSky", kPicos, {1550, 1200}, 1, 0.45, 0.15, 0.02, 0.05, 1.3},
    {"forestStream", kStream, {1550, 1030}, 1, -0.3, 0.25, -0.015, -0.04, 1.3},
    {"hillside", kHillside, {1500, 1000}, 1, 0.6, -0.1, 0.01, 0.08, 1.3},
    // Sharp: the photograph's pixels are the source's. Aliasing leaves about 1.8
    // pixels here.
    {"forestStreamSharp", kStream, {1500, 1000}, 2, -0.3, 0.25, -0.015, -0.04, 2.5},
};

void PrintTo(const Shot& shot, std::ostream* out) { *out << shot.name; }

class PhotoShots : public testing::TestWithParam<Shot> {};

TEST_P(PhotoShots, SteadyPanRollAndZoomEndOnTheTruth) {
    const Shot& shot = GetParam();
    PHOTO_OR_SKIP(photo, shot.photo);
    constexpr int kFrames = 100;
    const Point corners[] = {{-0.5, -0.5 * H / W}, {0.5, -0.5 * H / W}, {-0.5, 0.5 * H / W}, {0.5, 0.5 * H / W}};
    const Motion step = aboutCentre(shot.roll * kDegree, 1 + shot.zoom / 100, shot.panX, shot.panY);
    Motion view = camera(shot.centre, shot.scale, 0);
    Motion truth{1, 0, 0, 0, 1};    // frame 0 -> frame k, continuous coordinates
    Motion tracked{1, 0, 0, 0, 1};  // the same, normalised, accumulated as the analysis does
    quil::MotionTracker tracker(quil::photo::shoot(photo, view, W, H, kSupersampling));
    double worst = 0, last = 0;
    for (int k = 1; k < kFrames; ++k) {
        view = after(view, step);
        truth = quil::compose(step, truth);
        const Motion m = tracker.next(quil::photo::shoot(photo, view, W, H, kSupersampling), {0, 0, 1, 1});
        ASSERT_GT(m.confidence, 0.5) << "frame " << k;
        tracked = quil::compose(quil::normalized(quil::toContinuous(m), W, H), tracked);
        const Motion want = quil::normalized(truth, W, H);
        last = 0;
        for (const Point u : corners) {
            const Point got = tracked.apply(u), expected = want.apply(u);
            last = std::max(last, std::hypot(got.x - expected.x, got.y - expected.y) * W * kSourceScale);
        }
        worst = std::max(worst, last);
    }
    std::printf("%s: frame corners end %.3f px off (worst %.3f px), 1280-wide pixels\n", shot.name, last, worst);
    EXPECT_LE(last, shot.bound);
}

INSTANTIATE_TEST_SUITE_P(Shots, PhotoShots, testing::ValuesIn(kShots),
                         [](const testing::TestParamInfo<Shot>& info) { return std::string(info.param.name); });

}  // namespace

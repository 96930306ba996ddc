#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>
#include <cmath>
#include <limits>
#include <string>

#include "compositing/glass.h"
#include "compositing/glass_maps.h"
#include "compositing/glass_mesh.h"
#include "image/parallel.h"

namespace {

const float* px(const quil::RGBA& m, int x, int y) { return m.row(y) + 4 * x; }

// Pixel of the map at the fractions (u, v) of its width and height (v downwards).
const float* at(const quil::RGBA& m, double u, double v) {
    return px(m, std::min(int(u * m.width), m.width - 1), std::min(int(v * m.height), m.height - 1));
}

TEST(GlassName, NamesOfEveryKind) {
    const char* want[] = {"",           "Reeded glass",   "Wavy glass",     "Frosted glass",
                          "Prism panel", "Handheld prism", "Drinking glass", "Glass sphere",
                          "Half diopter", "Faceted crystal"};
    for (int kind = 0; kind <= 9; ++kind) EXPECT_EQ(quil::glassName(kind), want[kind]) << kind;
    EXPECT_EQ(quil::glassName(-1), "");
    EXPECT_EQ(quil::glassName(10), "");
}

TEST(GlassMap, SizesByKind) {
    for (int kind = 1; kind <= 9; ++kind) {
        const quil::SharedRGBA m = quil::sharpGlassMap(kind, 0, 0);
        const int want = kind == 6 ? 512 : 768;
        EXPECT_EQ(m->width, want) << kind;
        EXPECT_EQ(m->height, want) << kind;
        EXPECT_EQ(quil::glassMapSize(kind), want) << kind;
    }
}

TEST(GlassMap, KindsOutsideTheRangeAreClamped) {
    struct Case {
        int kind, as;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{10, 9}, Case{1000, 9}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(quil::sharpGlassMap(c.kind, 0, 0), quil::sharpGlassMap(c.as, 0, 0));
        // Softened maps are cached under the kind as passed, but show the clamped kind.
        const quil::SharedRGBA soft = quil::glassMap(c.kind, 0, 0, 2);
        const quil::SharedRGBA want = quil::glassMap(c.as, 0, 0, 2);
        EXPECT_NE(soft, want);
        EXPECT_EQ(soft->pixels, want->pixels);
    }
}

TEST(GlassMap, BelowMinimumOrNonFiniteSoftnessIsTheSharpMapItself) {
    const double inf = std::numeric_limits<double>::infinity();
    for (int kind : {3, 6}) {
        const quil::SharedRGBA sharp = quil::sharpGlassMap(kind, 0, 0);
        for (double s : {0.0, 0.29, -4.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
            SCOPED_TRACE(s);
            EXPECT_EQ(quil::glassMap(kind, 0, 0, s), sharp);
        }
        const quil::SharedRGBA soft = quil::glassMap(kind, 0, 0, 0.3);
        EXPECT_NE(soft, sharp);
        EXPECT_EQ(quil::glassMap(kind, 0, 0, 0.3), soft) << "a second request is served from the cache";
    }
}

TEST(GlassMap, SoftnessIsCappedAt128MapPixels) {
    EXPECT_EQ(quil::glassMap(7, 0, 0, 500), quil::glassMap(7, 0, 0, 128));
}

// Kinds 1 to 4 are full panes: opaque except a smooth ramp in a band from about
// 0.025 to 0.037 of the map size at the border.
TEST(GlassMap, PanesAreOpaqueInsideTheirEdgeBand) {
    for (int kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(quil::glassName(kind));
        const quil::RGBA& m = *quil::sharpGlassMap(kind, 0, 0);
        const int n = m.width;
        float previous = -1;
        for (int i = 0; i < n; ++i)
            for (int j : {i, n / 2}) {  // along the diagonal and along the middle row
                const double u = (i + 0.5) / n, v = (j + 0.5) / n;
                const double d = std::min({u, v, 1 - u, 1 - v});
                const float a = px(m, i, j)[3];
                if (d <= 0.025) {
                    EXPECT_EQ(a, 0.0f) << i << "," << j;
                }
                if (d >= 0.037) {
                    EXPECT_EQ(a, 1.0f) << i << "," << j;
                }
                if (j == n / 2 && i < n / 4) {  // rising smoothly from the left edge
                    EXPECT_GE(a, previous) << i;
                    previous = a;
                }
            }
        EXPECT_GT(px(m, int(0.031 * n), n / 2)[3], 0.2f);
        EXPECT_LT(px(m, int(0.031 * n), n / 2)[3], 0.8f);
    }
}

// The panes are built from per-row and per-column tables (angle-sum identities);
// they must agree with the direct closed-form fields.
TEST(GlassMap, PanesMatchTheirClosedFormFields) {
    const double pi = 3.14159265358979323846;
    auto pattern = [&](int kind, double u, double v, double& wx, double& wy) {
        switch (kind) {
            case 1:
                wx = 0.55 * std::sin(18 * pi * u);
                wy = 0.06 * std::sin(5 * pi * v + 2 * u);
                break;
            case 2:
                wx = 0.42 * std::sin(9 * u + 13 * v) + 0.24 * std::sin(29 * u - 7 * v);
                wy = 0.35 * std::cos(11 * v - 8 * u) + 0.15 * std::sin(27 * v + 9 * u);
                break;
            case 3:
                wx = 0.24 * std::sin(39 * u + 47 * v) + 0.18 * std::cos(81 * u - 71 * v);
                wy = 0.25 * std::cos(41 * v - 37 * u) + 0.16 * std::sin(79 * v + 69 * u);
                break;
            default:
                wx = 0.65 * std::tanh(18 * (u - 0.5));
                wy = 0.14 * std::sin(5 * v);
        }
    };
    for (int kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(quil::glassName(kind));
        const quil::RGBA& m = *quil::sharpGlassMap(kind, 0, 0);
        for (int j = 0; j < 768; j += 7)
            for (int i = j % 5; i < 768; i += 11) {
                const double u = (i + 0.5) / 768, v = (j + 0.5) / 768;
                const double d = std::min({u, v, 1 - u, 1 - v});
                const double x = std::exp(-std::pow((d - 0.042) / 0.013, 2));
                const double ex = u < 0.08 ? -0.45 : (u > 0.92 ? 0.45 : 0);
                const double ey = v < 0.08 ? -0.45 : (v > 0.92 ? 0.45 : 0);
                double wx = 0, wy = 0;
                pattern(kind, u, v, wx, wy);
                const double nx = ex * x + wx, ny = ey * x + wy;
                const double b = 0.2 * x + 0.09 * std::pow(std::max(0.0, 0.8 * nx - 0.6 * ny), 5);
                const double s = std::clamp((d - 0.025) / 0.012, 0.0, 1.0);
                const float* p = px(m, i, j);
                ASSERT_NEAR(p[0], 0.5 * nx + 0.5, 1e-6) << i << "," << j;
                ASSERT_NEAR(p[1], 0.5 * ny + 0.5, 1e-6) << i << "," << j;
                ASSERT_NEAR(p[2], b, 1e-6) << i << "," << j;
                ASSERT_NEAR(p[3], s * s * (3 - 2 * s), 1e-6) << i << "," << j;
            }
    }
}

// Coverage and normal direction at telling points of each shape: the compositor
// displaces light along the normal, so a flipped sign turns the glass inside out.
TEST(GlassMap, ShapesAndNormalDirections) {
    struct Case {
        const char* why;
        int kind;
        double u, v;
        float alpha;
        int rSign, gSign;  // sign of R - 0.5 and G - 0.5; 0: not checked
    };
    const Case cases[] = {
        {"prism: inside near the top edge", 5, 0.5, 0.2, 1, 0, -1},
        {"prism: above its top edge", 5, 0.5, 0.1, 0, 0, 0},
        {"prism: below its apex", 5, 0.5, 0.9, 0, 0, 0},
        {"prism: left face turns left", 5, 0.35, 0.3, 1, -1, -1},
        {"prism: right face turns right", 5, 0.65, 0.3, 1, 1, -1},
        {"prism: lower half turns down", 5, 0.45, 0.6, 1, -1, 1},
        {"sphere: centre", 7, 0.5, 0.5, 1, 0, 0},
        {"sphere: corner outside", 7, 0.05, 0.05, 0, 0, 0},
        {"sphere: right side faces right", 7, 0.75, 0.5, 1, 1, 0},
        {"sphere: lower side faces down", 7, 0.5, 0.75, 1, 0, 1},
        {"sphere: upper left", 7, 0.3, 0.3, 1, -1, -1},
        {"diopter: left half is gone", 8, 0.4, 0.5, 0, 0, 0},
        {"diopter: right half stays", 8, 0.7, 0.5, 1, 1, 0},
        {"crystal: table", 9, 0.52, 0.52, 1, 1, 1},
        {"crystal: upper left facet", 9, 0.4, 0.25, 1, -1, -1},
        {"crystal: above the tip", 9, 0.5, 0.05, 0, 0, 0},
        {"crystal: outside the left tip", 9, 0.15, 0.5, 0, 0, 0},
        {"crystal: lower right facet", 9, 0.6, 0.7, 1, 1, 1},
        {"tumbler: centre covered", 6, 0.5, 0.5, 1, 0, 0},
        {"tumbler: right wall faces right", 6, 0.69, 0.5, 1, 1, 0},
        {"tumbler: left wall faces left", 6, 0.31, 0.5, 1, -1, 0},
        {"tumbler: beside it", 6, 0.9, 0.5, 0, 0, 0},
        {"tumbler: above its rim", 6, 0.5, 0.1, 0, 0, 0},
        {"reeds: rising side of a reed", 1, 5.0 / 36, 0.5, 1, 1, 0},
        {"prism panel: right of the ridge", 4, 0.7, 0.5, 1, 1, 0},
        {"prism panel: left of the ridge", 4, 0.3, 0.5, 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::RGBA& m = *quil::sharpGlassMap(c.kind, 0, 0);
        const float* p = at(m, c.u, c.v);
        EXPECT_NEAR(p[3], c.alpha, 1e-6);
        if (c.rSign) {
            EXPECT_EQ(c.rSign > 0, p[0] > 0.5f) << p[0];
        }
        if (c.gSign) {
            EXPECT_EQ(c.gSign > 0, p[1] > 0.5f) << p[1];
        }
    }
}

TEST(GlassMap, ValuesStayInTheirRanges) {
    for (int kind = 1; kind <= 9; ++kind) {
        SCOPED_TRACE(quil::glassName(kind));
        const quil::RGBA& m = *quil::sharpGlassMap(kind, 0, 0);
        float lo[4] = {1e9f, 1e9f, 1e9f, 1e9f}, hi[4] = {-1e9f, -1e9f, -1e9f, -1e9f};
        for (std::size_t i = 0; i < m.pixels.size(); i += 4)
            for (int c = 0; c < 4; ++c) {
                ASSERT_TRUE(std::isfinite(m.pixels[i + c]));
                lo[c] = std::min(lo[c], m.pixels[i + c]);
                hi[c] = std::max(hi[c], m.pixels[i + c]);
            }
        EXPECT_GE(lo[3], 0.0f);
        EXPECT_EQ(hi[3], 1.0f);
        EXPECT_GE(lo[2], 0.0f);
    }
}

// Kinds with a catchlight keep their reflection at or below 0.55 inside the glass.
TEST(GlassMap, CatchlightKindsCapReflection) {
    for (int kind : {5, 6, 7, 8, 9}) {
        SCOPED_TRACE(quil::glassName(kind));
        const quil::RGBA& m = *quil::sharpGlassMap(kind, 0, 0);
        float hi = 0;
        for (std::size_t i = 0; i < m.pixels.size(); i += 4)
            if (m.pixels[i + 3] > 0) hi = std::max(hi, m.pixels[i + 2]);
        EXPECT_LE(hi, 0.55f);
        EXPECT_GT(hi, 0.3f) << "the catchlight is there";
    }
}

TEST(GlassMap, TumblerAtNoTiltIsSymmetricSeenFromTheSide) {
    const quil::RGBA& m = *quil::sharpGlassMap(6, 0, 0);
    const int n = m.width;
    int top = n, bottom = -1, left = n, right = -1;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float a = px(m, x, y)[3];
            ASSERT_EQ(a, px(m, n - 1 - x, y)[3]) << x << "," << y;
            // Normals mirror too (R - 0.5 changes sign), up to the diagonals of the
            // mesh's quads, which do not mirror.
            if (a > 0) {
                EXPECT_NEAR(px(m, x, y)[0] - 0.5f, 0.5f - px(m, n - 1 - x, y)[0], 0.01) << x << "," << y;
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
        }
    // Side view of the profile: rim top at height 0.338, base at -0.335, widest
    // radius 0.245 (map row = (0.5 - height) * 512, column = (x + 0.5) * 512).
    EXPECT_NEAR(top, (0.5 - 0.338) * n, 1.5);
    EXPECT_NEAR(bottom, (0.5 + 0.335) * n, 1.5);
    EXPECT_NEAR(right, (0.5 + 0.245) * n, 1.5);
    EXPECT_EQ(left, n - 1 - right);
}

TEST(GlassMap, TiltingTheTumblerShowsItsOpening) {
    // Seen from the side the rim is a line; tilted towards the viewer the inner wall
    // and floor come into view, facing the viewer more (R, G nearer 0.5).
    const quil::RGBA& side = *quil::sharpGlassMap(6, 0, 0);
    const quil::RGBA& tilted = *quil::sharpGlassMap(6, 30, 0);
    int sideTop = -1, tiltedTop = -1;
    for (int y = 0; y < 512 && (sideTop < 0 || tiltedTop < 0); ++y) {
        if (sideTop < 0 && px(side, 256, y)[3] > 0) sideTop = y;
        if (tiltedTop < 0 && px(tilted, 256, y)[3] > 0) tiltedTop = y;
    }
    EXPECT_LT(tiltedTop, sideTop - 20) << "the rim ellipse rises above the side view's rim line";
    EXPECT_NE(side.pixels, tilted.pixels);
}

TEST(GlassMap, NonFiniteTiltGivesAnEmptyTumbler) {
    for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const quil::RGBA m = quil::drinkingGlassMap(t, 0);
        ASSERT_EQ(m.width, 512);
        for (std::size_t i = 3; i < m.pixels.size(); i += 4) ASSERT_EQ(m.pixels[i], 0.0f);
    }
}

// The drinking-glass cache keeps six tilt pairs and the softened cache eight maps,
// each dropping its oldest entry first (first in, first out, not least recently used).
TEST(GlassMap, CachesEvictTheirOldestEntry) {
    struct Case {
        const char* why;
        int limit;
        quil::SharedRGBA (*get)(int key);
    };
    const Case cases[] = {
        {"drinking glass, by tilt", 6, [](int key) { return quil::sharpGlassMap(6, 100 + key, 0.5); }},
        {"softened, by softness", 8, [](int key) { return quil::glassMap(2, 0, 0, 1 + key * 0.25); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::SharedRGBA first = c.get(0);
        const quil::SharedRGBA second = c.get(1);
        for (int k = 2; k < c.limit; ++k) c.get(k);
        EXPECT_EQ(c.get(0), first) << "still cached while the cache is not over its limit";
        EXPECT_EQ(c.get(c.limit - 1), c.get(c.limit - 1));
        const std::uint64_t before = quil::glassMapBuildCount();
        c.get(c.limit);  // one too many: the first in goes, although it was just used
        EXPECT_EQ(c.get(1), second);
        const quil::SharedRGBA again = c.get(0);
        EXPECT_NE(again, first) << "rebuilt after eviction";
        EXPECT_EQ(again->pixels, first->pixels);
        EXPECT_EQ(quil::glassMapBuildCount() - before, 2u);
    }
}

// Render and preview work may ask for maps from inside the worker pool. A caller
// that builds a map holds its cache's mutex while the map's own parallel bands run;
// while it waits for them it must not pick up another pooled request for the same
// mutex (that would lock it twice on one thread and hang). A watchdog turns a hang
// into a failure.
TEST(GlassMap, RequestsFromInsideTheWorkerPoolDoNotDeadlock) {
    auto work = std::async(std::launch::async, [] {
        for (int round = 0; round < 4; ++round) {  // fresh keys each round: every request builds
            std::vector<quil::SharedRGBA> got(72);
            quil::parallelFor(72, true, [&](int i) {
                const double tilt = 200 + 10 * round + i % 8;
                got[i] = quil::glassMap(i % 2 ? 6 : 1 + i % 9, tilt, 0, i % 3 ? 0 : 1 + 0.01 * i + 0.5 * round);
            });
            for (const quil::SharedRGBA& m : got)
                if (!m || m->empty()) return false;
        }
        return true;
    });
    if (work.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
        std::fprintf(stderr, "glass-map requests from the worker pool deadlocked\n");
        std::_Exit(1);  // the stuck threads cannot be joined
    }
    EXPECT_TRUE(work.get());
}

// Coverage that vanishes under softening must not leave undefined normals behind:
// there the map is flat (R = G = 0.5) without reflection.
TEST(GlassMap, SoftenedMapIsFlatWhereCoverageVanishes) {
    const quil::RGBA& m = *quil::glassMap(7, 0, 0, 6);
    int flat = 0;
    for (std::size_t i = 0; i < m.pixels.size(); i += 4) {
        const float* p = m.pixels.data() + i;
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        if (p[3] > 1e-7f) continue;
        ++flat;
        ASSERT_EQ(p[0], 0.5f);
        ASSERT_EQ(p[1], 0.5f);
        ASSERT_EQ(p[2], 0.0f);
    }
    EXPECT_GT(flat, 100000) << "the corners around the sphere are uncovered";
}

// Softening blurs coverage-weighted normals, so every softened normal is an average
// of covered sharp normals: it never leaves their range, even at the faint fringe.
// The blur's margin is cut evenly, so the sphere stays centred.
TEST(GlassMap, SoftenedMapAveragesCoveredNormalsAndStaysCentred) {
    const quil::RGBA& sharp = *quil::sharpGlassMap(7, 0, 0);
    const quil::RGBA& soft = *quil::glassMap(7, 0, 0, 12);
    ASSERT_EQ(soft.width, sharp.width);
    ASSERT_EQ(soft.height, sharp.height);
    float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
    double sharpAlpha = 0, softAlpha = 0;
    for (std::size_t i = 0; i < sharp.pixels.size(); i += 4) {
        sharpAlpha += sharp.pixels[i + 3];
        softAlpha += soft.pixels[i + 3];
        if (sharp.pixels[i + 3] <= 0) continue;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], sharp.pixels[i + c]);
            hi[c] = std::max(hi[c], sharp.pixels[i + c]);
        }
    }
    EXPECT_NEAR(softAlpha, sharpAlpha, 1e-4 * sharpAlpha);
    const int n = soft.width;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float* p = px(soft, x, y);
            // Mirror symmetry of the disc survives only if the crop is centred.
            ASSERT_NEAR(p[3], px(soft, n - 1 - x, y)[3], 1e-5) << x << "," << y;
            if (p[3] <= 1e-4f) continue;
            for (int c = 0; c < 3; ++c) {
                ASSERT_GE(p[c], lo[c] - 1e-3f) << x << "," << y << " channel " << c;
                ASSERT_LE(p[c], hi[c] + 1e-3f) << x << "," << y << " channel " << c;
            }
        }
}

// The catchlight peaks about 1.8 pixels inside an edge at the 768-pixel size and
// proportionally further in wider maps; it is brighter on the left and capped.
TEST(EdgeCatchlight, PeakPositionScalesWithMapWidth) {
    struct Case {
        int width, peakColumn;
    };
    for (const Case c : {Case{768, 2}, Case{1536, 4}}) {
        SCOPED_TRACE(c.width);
        quil::RGBA m(c.width, 64);
        for (std::size_t i = 3; i < m.pixels.size(); i += 4) m.pixels[i] = 1;
        quil::edgeCatchlight(m);
        const float* row = m.row(32);
        int peak = 0;
        for (int x = 0; x < c.width / 4; ++x)
            if (row[4 * x + 2] > row[4 * peak + 2]) peak = x;
        EXPECT_EQ(peak, c.peakColumn);
        EXPECT_NEAR(row[4 * peak + 2], 0.34, 0.01);  // 0.22 + 0.12 at the left, near t = 0
        const float rightPeak = row[4 * (c.width - 1 - c.peakColumn) + 2];
        EXPECT_NEAR(rightPeak, 0.22, 0.01);
        EXPECT_LT(row[4 * (c.width / 2) + 2], 1e-6f) << "nothing far from the edges";
    }
}

// Inside the glass, pixels below half coverage are edges too, so a hole gets a ring
// of light; the sum is capped at 0.55, and pixels without coverage are left alone.
TEST(EdgeCatchlight, HolesGetACappedRingAndUncoveredPixelsStay) {
    quil::RGBA m(768, 48);
    for (std::size_t i = 0; i < m.pixels.size(); i += 4) {
        m.pixels[i + 2] = 0.3f;
        m.pixels[i + 3] = 1;
    }
    float* faint = m.row(24) + 4 * 384;  // a hole that is still slightly covered
    faint[3] = 0.2f;
    float* uncovered = m.row(24) + 4 * 100;
    uncovered[3] = 0;
    quil::edgeCatchlight(m);
    EXPECT_EQ(uncovered[2], 0.3f);
    // Distance 0: 0.3 + exp(-(1.8 / 2.2)^2) * (0.22 + 0.12 * 0.5).
    EXPECT_NEAR(faint[2], 0.3 + std::exp(-std::pow(1.8 / 2.2, 2)) * 0.28, 1e-5);
    EXPECT_EQ((m.row(24) + 4 * 386)[2], 0.55f) << "two pixels from the hole the sum is capped";
    EXPECT_NEAR((m.row(24) + 4 * 394)[2], 0.3f, 1e-5) << "ten pixels away nothing is left";
}

TEST(DrinkingGlassMesh, LayoutAndUnitNormals) {
    const quil::GlassMesh mesh = quil::drinkingGlassMesh(17, -23);
    ASSERT_EQ(mesh.vertices.size(), 9u * 194u);
    ASSERT_EQ(mesh.indices.size(), 9u * 192u * 3u);
    for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertices.size());
    for (const quil::GlassVertex& v : mesh.vertices) {
        const double len = std::sqrt(double(v.nx) * v.nx + double(v.ny) * v.ny + double(v.nz) * v.nz);
        ASSERT_NEAR(len, 1.0, 1e-5) << "including the zero-length first segment";
        ASSERT_LE(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z), 0.5);
    }
}

// Turning directions: tilt X brings the rim towards the viewer (+z), then tilt Y
// turns +z towards +x. The outer wall's top point (radius 0.245, height 0.318,
// angle 0) is vertex 1 of the fourth segment.
TEST(DrinkingGlassMesh, TiltDirections) {
    struct Case {
        double tiltX, tiltY;
        float x, y, z;
    };
    const Case cases[] = {
        {0, 0, 0.245f, 0.318f, 0},
        {90, 0, 0.245f, 0, 0.318f},
        {0, 90, 0, 0.318f, -0.245f},
        {90, 90, 0.318f, 0, -0.245f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tiltX << "," << c.tiltY);
        const quil::GlassVertex v = quil::drinkingGlassMesh(c.tiltX, c.tiltY).vertices[3 * 194 + 1];
        EXPECT_NEAR(v.x, c.x, 1e-6);
        EXPECT_NEAR(v.y, c.y, 1e-6);
        EXPECT_NEAR(v.z, c.z, 1e-6);
    }
}

}  // namespace

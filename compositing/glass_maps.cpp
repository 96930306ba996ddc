#include "compositing/glass_maps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "compositing/glass.h"
#include "image/gray.h"
#include "image/parallel.h"

namespace quil {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sq(double v) { return v * v; }

// Straight glass texel before encoding: normal (nx, ny), reflection b, coverage a.
struct Texel {
    double nx = 0, ny = 0, b = 0, a = 0;
};

// Kinds 1 to 4: full square panes with a bevelled border and a surface pattern
// made of waves amp * sin(a u + b v) or amp * cos(a u + b v), (u, v) the pixel
// centre as a fraction of the map, v downwards. Each wave is split by the angle-sum
// identities into per-column and per-row sines and cosines, so a pixel costs a few
// multiply-adds instead of several transcendental calls; the values agree with the
// direct formulas to double rounding.
struct Wave {
    double amp, a, b;
    bool cosine;
};

struct PanePattern {
    Wave x[2], y[2];  // terms of px and py; amp 0 marks an unused term
    bool ridge;       // prism panel: px = 0.65 tanh(18 (u - 0.5)) instead of waves
};

PanePattern panePattern(int kind) {
    switch (kind) {
        case 1:  // reeded: nine vertical reeds across
            return {{{0.55, 18 * kPi, 0, false}, {0, 0, 0, false}}, {{0.06, 2, 5 * kPi, false}, {0, 0, 0, false}}, false};
        case 2:  // wavy
            return {{{0.42, 9, 13, false}, {0.24, 29, -7, false}}, {{0.35, -8, 11, true}, {0.15, 9, 27, false}}, false};
        case 3:  // frosted: fine ripples
            return {{{0.24, 39, 47, false}, {0.18, 81, -71, true}}, {{0.25, -37, 41, true}, {0.16, 69, 79, false}}, false};
        default:  // 4, prism panel: one sharp vertical ridge
            return {{{0, 0, 0, false}, {0, 0, 0, false}}, {{0.14, 0, 5, false}, {0, 0, 0, false}}, true};
    }
}

// sin and cos of a * t for t = (k + 0.5) / n, k = 0..n-1.
struct SinCos {
    std::vector<double> s, c;
    SinCos(double a, int n) : s(n), c(n) {
        for (int k = 0; k < n; ++k) {
            s[k] = std::sin(a * (k + 0.5) / n);
            c[k] = std::cos(a * (k + 0.5) / n);
        }
    }
};

RGBA paneMap(int kind) {
    const int n = kGlassMapSize;
    const PanePattern pattern = panePattern(kind);
    const Wave* waves[4] = {&pattern.x[0], &pattern.x[1], &pattern.y[0], &pattern.y[1]};
    std::vector<SinCos> byColumn, byRow;
    for (const Wave* w : waves) {
        byColumn.emplace_back(w->a, n);
        byRow.emplace_back(w->b, n);
    }
    // amp * sin(a u + b v) or amp * cos(a u + b v) at column i, row j.
    auto wave = [&](int k, int i, int j) {
        const Wave& w = *waves[k];
        if (w.amp == 0) return 0.0;
        const double su = byColumn[k].s[i], cu = byColumn[k].c[i], sv = byRow[k].s[j], cv = byRow[k].c[j];
        return w.amp * (w.cosine ? cu * cv - su * sv : su * cv + cu * sv);
    };
    // Terms that depend on one coordinate: the distance d to the nearest edge takes
    // the values (k + 0.5) / n, k = 0..n/2; edge tilts by column and row; the ridge.
    std::vector<double> bevel(n), alpha(n), tilt(n), ridge(n);
    for (int k = 0; k < n; ++k) {
        const double t = (k + 0.5) / n;
        bevel[k] = std::exp(-sq((t - 0.042) / 0.013));
        const double s = std::clamp((t - 0.025) / 0.012, 0.0, 1.0);
        alpha[k] = s * s * (3 - 2 * s);
        tilt[k] = t < 0.08 ? -0.45 : (t > 0.92 ? 0.45 : 0.0);
        ridge[k] = 0.65 * std::tanh(18 * (t - 0.5));
    }
    RGBA map(n, n, noInit);
    parallelBands(n, 16, worthParallel(static_cast<long long>(n) * n), [&](int y0, int y1) {
        for (int j = y0; j < y1; ++j) {
            float* row = map.row(j);
            for (int i = 0; i < n; ++i) {
                const int edge = std::min(std::min(i, j), std::min(n - 1 - i, n - 1 - j));
                const double x = bevel[edge];
                const double px = pattern.ridge ? ridge[i] : wave(0, i, j) + wave(1, i, j);
                const double py = wave(2, i, j) + wave(3, i, j);
                const double nx = tilt[i] * x + px, ny = tilt[j] * x + py;
                const double glint = std::max(0.0, 0.8 * nx - 0.6 * ny);
                const double spec = glint * glint * glint * glint * glint;
                row[4 * i + 0] = static_cast<float>(0.5 * nx + 0.5);
                row[4 * i + 1] = static_cast<float>(0.5 * ny + 0.5);
                row[4 * i + 2] = static_cast<float>(0.2 * x + 0.09 * spec);
                row[4 * i + 3] = static_cast<float>(alpha[edge]);
            }
        }
    });
    return map;
}

// Kind 5: a triangle with its top edge at v = 0.16 and its apex down at (0.5, 0.81).
Texel handheldPrism(double u, double v) {
    const double uc = u - 0.5;
    const double c = std::sqrt(1 + 1.58 * 1.58);
    const double e1 = (1.58 * uc + 0.81 - v) / c;
    const double e2 = (-1.58 * uc + 0.81 - v) / c;
    const double et = v - 0.16;
    const double j = std::min(et, std::min(e1, e2));  // signed distance into the triangle
    const double g = std::exp(-sq(j / 0.015));
    const bool top = et < e1 && et < e2;
    Texel t;
    t.a = std::clamp(j / 0.004, 0.0, 1.0);
    t.nx = (uc < 0 ? -0.58 : 0.62) + g * (uc < 0 ? -0.25 : 0.25);
    t.ny = (v < 0.44 ? -0.23 : 0.16) + g * (top ? -0.3 : 0.2);
    t.b = 0.09 * std::exp(-sq(uc / 0.006)) + 0.32 * g + 0.015;
    return t;
}

// Kind 7, a disc; kind 8, its right half.
Texel lens(int kind, double u, double v) {
    const double s = (u - 0.5) / 0.34, t = (v - 0.5) / 0.34;
    const double r = std::sqrt(s * s + t * t);
    double e = 0.34 * (1 - r);
    if (kind == 8) e = std::min(e, u - 0.5);
    const double q = std::sqrt(std::max(1 - r * r, 0.04));
    Texel x;
    x.a = std::clamp(e / 0.004, 0.0, 1.0);
    x.nx = std::clamp(0.4 * s / q, -0.95, 0.95);
    x.ny = std::clamp(0.4 * t / q, -0.95, 0.95);
    // A rim, a floor, and a highlight towards the upper left.
    x.b = 0.2 * std::exp(-sq(e / 0.012)) + 0.015 + 0.1 * std::exp(-sq((s + 0.4) / 0.13) - sq((t + 0.55) / 0.2));
    return x;
}

// Kind 9: a rhombus of four facets around a flat central table.
Texel crystal(double u, double v) {
    const double a = std::abs(u - 0.5) / 0.3, b = std::abs(v - 0.5) / 0.4;
    const double l = a + b;
    const double e = 0.3 * (1 - l);
    Texel t;
    t.a = std::clamp(e / 0.004, 0.0, 1.0);
    const double table = l < 0.42 ? 0.22 : 1.0;
    t.nx = (u < 0.5 ? -0.55 : 0.55) * table;
    t.ny = (v < 0.5 ? -0.36 : 0.36) * table;
    t.b = 0.22 * std::exp(-sq(e / 0.01)) + 0.025 + 0.1 * std::exp(-sq((l - 0.42) / 0.02));
    return t;
}

Texel proceduralTexel(int kind, double u, double v) {
    switch (kind) {
        case 5: return handheldPrism(u, v);
        case 7:
        case 8: return lens(kind, u, v);
        default: return crystal(u, v);
    }
}

// Kinds 5 and 7..9 from their closed-form fields, 768 x 768, with the catchlight.
RGBA shapeMap(int kind) {
    const int n = kGlassMapSize;
    RGBA map(n, n, noInit);
    parallelBands(n, 16, worthParallel(static_cast<long long>(n) * n), [&](int y0, int y1) {
        for (int j = y0; j < y1; ++j) {
            float* row = map.row(j);
            const double v = (j + 0.5) / n;
            for (int i = 0; i < n; ++i) {
                const Texel t = proceduralTexel(kind, (i + 0.5) / n, v);
                row[4 * i + 0] = static_cast<float>(0.5 * t.nx + 0.5);
                row[4 * i + 1] = static_cast<float>(0.5 * t.ny + 0.5);
                row[4 * i + 2] = static_cast<float>(t.b);
                row[4 * i + 3] = static_cast<float>(t.a);
            }
        }
    });
    edgeCatchlight(map);
    return map;
}

}  // namespace

RGBA buildGlassMap(int kind, double tiltX, double tiltY) {
    if (kind == kDrinkingGlass) return drinkingGlassMap(tiltX, tiltY);
    const int k = std::clamp(kind, 1, 9);
    return k <= 4 ? paneMap(k) : shapeMap(k);
}

void edgeCatchlight(RGBA& map) {
    const int w = map.width, h = map.height;
    if (map.empty()) return;
    const bool parallel = worthParallel(static_cast<long long>(w) * h);
    // Chamfer distance (in pixels) to the nearest uncovered pixel or map border.
    Gray dist(w, h);
    float* d = dist.pixels.data();
    const std::ptrdiff_t stride = w;
    parallelBands(h, 32, parallel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* src = map.row(y);
            float* r = d + y * stride;
            for (int x = 0; x < w; ++x) {
                const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                r[x] = (border || src[4 * x + 3] < 0.5f) ? 0.0f : 100000.0f;
            }
        }
    });
    // The two sweeps depend on the rows before them and run in order. Each row takes
    // its candidates from the finished neighbouring row first (a loop the compiler
    // vectorises), then runs the chain along the row; min is exact, so this is the
    // same as taking all candidates pixel by pixel.
    for (int y = 0; y < h; ++y) {
        float* r = d + y * stride;
        if (y > 0) {
            const float* above = r - stride;
            for (int x = w - 1; x > 0; --x)
                r[x] = std::min(r[x], std::min(above[x] + 1.0f, above[x - 1] + 1.4142f));
            r[0] = std::min(r[0], above[0] + 1.0f);
        }
        for (int x = 1; x < w; ++x) r[x] = std::min(r[x], r[x - 1] + 1.0f);
    }
    for (int y = h - 1; y >= 0; --y) {
        float* r = d + y * stride;
        if (y < h - 1) {
            const float* below = r + stride;
            for (int x = 0; x < w - 1; ++x)
                r[x] = std::min(r[x], std::min(below[x] + 1.0f, below[x + 1] + 1.4142f));
            r[w - 1] = std::min(r[w - 1], below[w - 1] + 1.0f);
        }
        for (int x = w - 2; x >= 0; --x) r[x] = std::min(r[x], r[x + 1] + 1.0f);
    }
    const double scale = w / 768.0;  // the catchlight distances are in pixels of a 768-pixel map
    parallelBands(h, 32, parallel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* px = map.row(y);
            const float* r = d + y * stride;
            for (int x = 0; x < w; ++x, px += 4) {
                if (!(px[3] > 0.0f)) continue;
                const double t = (r[x] / scale - 1.8) / 2.2;
                const double add = std::exp(-t * t) * (0.22 + 0.12 * (1.0 - static_cast<double>(x) / w));
                px[2] = static_cast<float>(std::min(px[2] + add, 0.55));
            }
        }
    });
}

}  // namespace quil

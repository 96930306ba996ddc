#include "compositing/glass_maps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// Kinds 1 to 4: full square panes with a bevelled border and a surface pattern.
// (u, v): pixel centre as a fraction of the map, v downwards.
Texel pane(int kind, double u, double v) {
    const double d = std::min(std::min(u, v), std::min(1 - u, 1 - v));
    const double bevel = std::exp(-sq((d - 0.042) / 0.013));
    const double ex = u < 0.08 ? -0.45 : (u > 0.92 ? 0.45 : 0.0);
    const double ey = v < 0.08 ? -0.45 : (v > 0.92 ? 0.45 : 0.0);
    double px = 0, py = 0;
    switch (kind) {
        case 1:  // reeded: nine vertical reeds across
            px = 0.55 * std::sin(18 * kPi * u);
            py = 0.06 * std::sin(5 * kPi * v + 2 * u);
            break;
        case 2:  // wavy
            px = 0.42 * std::sin(9 * u + 13 * v) + 0.24 * std::sin(29 * u - 7 * v);
            py = 0.35 * std::cos(11 * v - 8 * u) + 0.15 * std::sin(27 * v + 9 * u);
            break;
        case 3:  // frosted: fine ripples
            px = 0.24 * std::sin(39 * u + 47 * v) + 0.18 * std::cos(81 * u - 71 * v);
            py = 0.25 * std::cos(41 * v - 37 * u) + 0.16 * std::sin(79 * v + 69 * u);
            break;
        default:  // 4, prism panel: one sharp vertical ridge
            px = 0.65 * std::tanh(18 * (u - 0.5));
            py = 0.14 * std::sin(5 * v);
            break;
    }
    Texel t;
    t.nx = ex * bevel + px;
    t.ny = ey * bevel + py;
    const double spec = std::pow(std::max(0.0, 0.8 * t.nx - 0.6 * t.ny), 5);
    t.b = 0.2 * bevel + 0.09 * spec;
    const double s = std::clamp((d - 0.025) / 0.012, 0.0, 1.0);
    t.a = s * s * (3 - 2 * s);
    return t;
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
        case 9: return crystal(u, v);
        default: return pane(kind, u, v);
    }
}

// Kinds 1..5 and 7..9 from their closed-form fields, 768 x 768.
RGBA proceduralGlassMap(int kind) {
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
    if (kind >= 5) edgeCatchlight(map);
    return map;
}

}  // namespace

RGBA buildGlassMap(int kind, double tiltX, double tiltY) {
    if (kind == kDrinkingGlass) return drinkingGlassMap(tiltX, tiltY);
    return proceduralGlassMap(std::clamp(kind, 1, 9));
}

void edgeCatchlight(RGBA& map) {
    const int w = map.width, h = map.height;
    if (map.empty()) return;
    // Chamfer distance (in pixels) to the nearest uncovered pixel or map border.
    Gray dist(w, h);
    for (int y = 0; y < h; ++y) {
        const float* src = map.row(y);
        float* d = dist.pixels.data() + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            d[x] = (border || src[4 * x + 3] < 0.5f) ? 0.0f : 100000.0f;
        }
    }
    float* d = dist.pixels.data();
    const std::ptrdiff_t stride = w;
    for (int y = 0; y < h; ++y) {
        float* r = d + y * stride;
        for (int x = 0; x < w; ++x) {
            float v = r[x];
            if (x > 0) v = std::min(v, r[x - 1] + 1.0f);
            if (y > 0) {
                v = std::min(v, r[x - stride] + 1.0f);
                if (x > 0) v = std::min(v, r[x - stride - 1] + 1.4142f);
            }
            r[x] = v;
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        float* r = d + y * stride;
        for (int x = w - 1; x >= 0; --x) {
            float v = r[x];
            if (x < w - 1) v = std::min(v, r[x + 1] + 1.0f);
            if (y < h - 1) {
                v = std::min(v, r[x + stride] + 1.0f);
                if (x < w - 1) v = std::min(v, r[x + stride + 1] + 1.4142f);
            }
            r[x] = v;
        }
    }
    const double scale = w / 768.0;  // distances are designed at the 768-pixel size
    for (int y = 0; y < h; ++y) {
        float* px = map.row(y);
        const float* r = d + y * stride;
        for (int x = 0; x < w; ++x, px += 4) {
            if (!(px[3] > 0.0f)) continue;
            const double t = (r[x] / scale - 1.8) / 2.2;
            const double add = std::exp(-t * t) * (0.22 + 0.12 * (1.0 - static_cast<double>(x) / w));
            px[2] = static_cast<float>(std::min(px[2] + add, 0.55));
        }
    }
}

}  // namespace quil

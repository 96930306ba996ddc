// Architectural foreground elements: railings, curtains, doors and fence wire.
#include "art.h"

namespace assetgen {

namespace {

// ---- Ironwork (railing) ----

void scroll(Canvas& c, V2 ctr, float r, float turns, float start, float thick, Colour col) {
    std::vector<V2> pts;
    for (int i = 0; i <= 80; ++i) {
        const float t = float(i) / 80;
        const float a = start + t * turns * 2 * kPi;
        pts.push_back(ctr + polar(a, r * (1 - 0.8f * t)));
    }
    stroke(c, pts, thick, thick * 0.7f, 1, [&](const StrokePoint& p) { return cylinderShade(col, p.s, 0.3f); });
}

void railing(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour iron = hex(0x1f2022);
    const float top = h * (portrait(c) ? 0.52f : 0.42f), bottom = h - 40 * u, pitch = 110 * u;
    const auto rail = [&](float y, float r) {
        bar(c, {-20, y}, {w + 20, y}, r, r, 1, [&](const StrokePoint& p) { return cylinderShade(iron, p.s, 0.3f); });
    };
    for (float x = pitch * 0.5f; x < w; x += pitch) {
        bar(c, {x, top - 50 * u}, {x, h + 10}, 7 * u, 7 * u, 1, [&](const StrokePoint& p) { return cylinderShade(iron, p.s, 0.3f); });
        // Spear tip.
        polygon(c, {{x, top - 110 * u}, {x + 18 * u, top - 55 * u}, {x, top - 45 * u}, {x - 18 * u, top - 55 * u}}, 1, iron);
    }
    // Pairs of C-scrolls between the balusters in the upper band.
    const float band = top + (bottom - top) * 0.18f;
    for (float x = pitch * 0.5f; x + pitch < w + pitch; x += pitch) {
        scroll(c, {x + pitch * 0.5f, band - 26 * u}, 30 * u, 0.85f, kPi * 0.5f, 4.5f * u, iron);
        scroll(c, {x + pitch * 0.5f, band + 34 * u}, 30 * u, 0.85f, -kPi * 0.5f, 4.5f * u, iron);
    }
    rail(top, 10 * u);
    rail(top + (bottom - top) * 0.36f, 8 * u);
    rail(bottom, 10 * u);
}

// ---- Curtains ----

// A curtain panel hanging from the top between x0 and x1 (pixels) with vertical
// folds; `alpha` is its opacity where the cloth is flat, and the folds gather
// more cloth (higher opacity) where they turn away from the camera.
void curtain(Canvas& c, float x0, float x1, float alpha, Colour cloth, float foldWidth, std::uint32_t seed, bool weave) {
    const float h = float(c.height()), u = unit(c);
    const float soft = 24 * u;
    c.paint(std::min(x0, x1) - 60 * u, -10, std::max(x0, x1) + 60 * u, h + 10, soft,
            [&](float x, float y) {
                // The free edge sways a little down its length.
                const float edge = x1 + 30 * u * std::sin(y / h * 3 + float(seed));
                return x0 < x1 ? x - edge : edge - x;
            },
            [&](float x, float y, float) {
                // Two fold sizes bent by slow noise, so the folds are not regular.
                const float warp = 0.6f * fbm(x / (500 * u), y / (900 * u), seed, 2);
                const float phase = x / foldWidth * 2 * kPi + warp * 4;
                const float fold = 0.7f * std::cos(phase) + 0.3f * std::cos(phase * 2.6f + warp * 3);
                const float slope = 0.7f * std::sin(phase) + 0.3f * std::sin(phase * 2.6f + warp * 3);
                float a = alpha * (1 + 0.45f * std::abs(slope));
                Colour col = shade(cloth, 0.82f + 0.18f * fold);
                if (weave) col = shade(col, 0.96f + 0.04f * std::sin(x / (1.6f * u)) * std::sin(y / (1.6f * u)));
                // Hem at the bottom.
                if (y > h - 70 * u) a = std::min(1.f, a * 1.3f);
                return withAlpha(col, clamp01(a));
            });
    // Heading with rings along the top.
    for (float x = std::min(x0, x1); x < std::max(x0, x1); x += 90 * u)
        ring(c, {x, 14 * u}, 14 * u, 14 * u, 0, 3 * u, 1, hex(0x8a8478));
}

void sheerCurtain(Canvas& c) {
    const float w = float(c.width());
    curtain(c, -10, w * (portrait(c) ? 0.42f : 0.3f), 0.42f, hex(0xf7f4ee), 70 * unit(c), 81, false);
    curtain(c, w + 10, w * (portrait(c) ? 0.8f : 0.84f), 0.36f, hex(0xf7f4ee), 60 * unit(c), 82, false);
}

void linenCurtain(Canvas& c) {
    const float w = float(c.width());
    curtain(c, -10, w * 0.36f, 0.9f, hex(0xd8cdb8), 110 * unit(c), 83, true);
}

// ---- Door edge ----

void doorEdge(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // The edge of a dark door very close to the lens: slightly soft.
    const float edge = w * 0.22f;
    polygon(c, {{-10, -10}, {edge, -10}, {edge - 40 * u, h + 10}, {-10, h + 10}}, 10 * u, [&](float x, float y, float) {
        const float t = x / edge;
        Colour col = mix(hex(0x2a211b), hex(0x4a3a2e), t);
        col = shade(col, 1 + 0.06f * fbm(x / (12 * u), y / (300 * u), 91, 3));
        return col;
    });
    // Lit bevel along the door's edge.
    bar(c, {edge - 6 * u, -10}, {edge - 46 * u, h + 10}, 7 * u, 7 * u, 6 * u, hex(0x7a6450));
}

// ---- Fence wire ----

void fenceWire(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour wire = hex(0x45474a);
    // Weathered timber post on the right.
    const float px = w * 0.86f;
    polygon(c, {{px - 50 * u, -10}, {px + 50 * u, -10}, {px + 56 * u, h + 10}, {px - 56 * u, h + 10}}, 1.2f,
            [&](float x, float y, float) {
                const float g = std::sin((x - px) / (3 * u) + 4 * fbm(x / (80 * u), y / (600 * u), 93, 3));
                return shade(hex(0x7a6a55), 0.8f + 0.08f * g + 0.25f * clamp01((px - x) / (100 * u)));
            });
    // Four strands of twisted barbed wire, sagging between posts.
    for (int i = 0; i < 4; ++i) {
        const float y = h * (0.3f + 0.17f * float(i));
        const std::vector<V2> strand = catenary({-20, y}, {px, y + 8 * u}, 28 * u, 120);
        for (int k = 0; k < 2; ++k) {
            std::vector<V2> twisted;
            for (std::size_t j = 0; j < strand.size(); ++j)
                twisted.push_back(strand[j] + V2{0, 4 * u * std::sin(float(j) * 0.9f + float(k) * kPi)});
            stroke(c, twisted, 4 * u, 4 * u, 1, [&](const StrokePoint& p) { return cylinderShade(wire, p.s, 0.4f); });
        }
        for (std::size_t j = 6; j < strand.size(); j += 12) {
            const V2 p = strand[j];
            bar(c, p + V2{-20 * u, -20 * u}, p + V2{20 * u, 20 * u}, 3 * u, 1.5f * u, 1, wire);
            bar(c, p + V2{20 * u, -20 * u}, p + V2{-20 * u, 20 * u}, 3 * u, 1.5f * u, 1, wire);
        }
    }
}

// ---- Open doors ----

// A door leaf swung open towards the camera on the left of the frame, seen in
// perspective: its free edge near the lens, its hinge side further away.
void openDoor(Canvas& c, Colour paint, bool woodGrain) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // Door frame (jamb) on the far side.
    rect(c, w * 0.3f, -10, w * 0.33f, h + 10, 1, shade(paint, 0.8f));
    const V2 hingeTop{w * 0.3f, h * 0.08f}, hingeBottom{w * 0.3f, h * 0.98f};
    const V2 freeTop{-10, -60 * u}, freeBottom{-10, h + 60 * u};
    const auto leafPoint = [&](float s, float t) {  // s: 0 at the free edge, 1 at the hinge; t: top to bottom
        return lerp(lerp(freeTop, hingeTop, s), lerp(freeBottom, hingeBottom, s), t);
    };
    polygon(c, {freeTop, hingeTop, hingeBottom, freeBottom}, 1.2f, [&](float x, float y, float) {
        const float s = clamp01((x + 10) / (w * 0.3f + 10));
        Colour col = shade(paint, 0.72f + 0.3f * s);
        if (woodGrain) col = shade(col, 1 + 0.1f * std::sin(y / (5 * u) + 8 * fbm(x / (200 * u), y / (40 * u), 95, 3)));
        return col;
    });
    // Raised panels, drawn in the door's perspective.
    for (int row = 0; row < 2; ++row) {
        const float t0 = row == 0 ? 0.08f : 0.52f, t1 = row == 0 ? 0.44f : 0.9f;
        const std::vector<V2> panel = {leafPoint(0.18f, t0), leafPoint(0.82f, t0), leafPoint(0.82f, t1), leafPoint(0.18f, t1)};
        polygon(c, panel, 2, [&](float x, float y, float d) {
            Colour col = shade(paint, 0.7f + 0.3f * clamp01((x + 10) / (w * 0.3f)));
            if (woodGrain) col = shade(col, 1 + 0.1f * std::sin(x / (4 * u) + 6 * fbm(x / (40 * u), y / (300 * u), 96, 3)));
            return shade(col, d > -12 * u ? 0.82f : 1.04f);  // bevel around the panel
        });
    }
    // Handle at the free edge.
    const V2 knob = leafPoint(0.06f, 0.52f);
    ellipse(c, knob, 26 * u, 30 * u, 0, 1, [&](float x, float y) { return shade(hex(0xb89a5a), 1.15f - 0.35f * (x + y)); });
    bar(c, knob, knob + V2{60 * u, 6 * u}, 10 * u, 9 * u, 1, [&](const StrokePoint& p) { return cylinderShade(hex(0xb89a5a), p.s, 0.5f); });
}

void openDoorOak(Canvas& c) { openDoor(c, hex(0x9a6a3c), true); }
void openDoorWhite(Canvas& c) { openDoor(c, hex(0xeae7e0), false); }
void openDoorDark(Canvas& c) { openDoor(c, hex(0x3a3c3f), false); }

}  // namespace

std::vector<StillArt> architecturalArt() {
    return {
        {"railing-landscape.png", railing},      {"railing-portrait.png", railing},
        {"sheer-curtain-wide.png", sheerCurtain}, {"sheer-curtain-tall.png", sheerCurtain},
        {"door-edge-wide.png", doorEdge},         {"fence-wire-wide.png", fenceWire},
        {"linen-curtain.png", linenCurtain},      {"open-door-oak.png", openDoorOak},
        {"open-door-white.png", openDoorWhite},   {"open-door-dark.png", openDoorDark},
    };
}

}  // namespace assetgen

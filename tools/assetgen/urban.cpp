// Urban foreground elements: metal, wire, wood and concrete.
#include "art.h"

namespace assetgen {

namespace {

const Colour kSteel = hex(0x8c949c);
const Colour kDarkMetal = hex(0x3a3d42);
const Colour kGalvanised = hex(0xb4bac0);

// A round bar or tube from a to b of radius r.
void tube(Canvas& c, V2 a, V2 b, float r, Colour col, float hl = 0.35f) {
    // Shading comes from the stroke's p.s value; the highlight strength hl is passed through to
    // cylinderShade.
    bar(c, a, b, r, r, 1, [&](const StrokePoint& p) { return cylinderShade(col, p.s, hl); });
}

// A flat bar (box section) with a light top face and darker side.
void flatBar(Canvas& c, V2 a, V2 b, float r, Colour col) {
    bar(c, a, b, r, r, 1, [&](const StrokePoint& p) {
        // Three bands of p.s choose the face: below -0.45 is shaded 1.15, above 0.55 is shaded
        // 0.6, and the band between is shaded 0.9.
        const float face = p.s < -0.45f ? 1.15f : p.s > 0.55f ? 0.6f : 0.9f;
        return shade(col, face);
    });
}

// Textured flat colour: `base` varied by low-frequency noise of amplitude amp.
Colour grain(Colour base, float x, float y, float scale, float amp, std::uint32_t seed) {
    // fbm is sampled at x/scale and y/scale, so larger scale gives broader patches. For example,
    // amp 0.06 changes brightness by 6% per unit of fbm.
    return shade(base, 1 + amp * fbm(x / scale, y / scale, seed, 3));
}

// ---- Metal grid ----

void wireGrid(Canvas& c) {
    // Every length below is a multiple of u, apart from the fixed overshoots of a few pixels past
    // the edges.
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float cell = 150 * u, r = 5.5f * u;
    const Colour wire = hex(0xa3aab1);
    // Welded mesh: vertical wires behind, horizontal wires in front; slight sag.
    for (float x = std::fmod(w * 0.5f, cell) - cell; x < w + cell; x += cell)
        tube(c, {x, -10}, {x + 14 * u, h + 10}, r, wire, 0.5f);
    // The start fmod(h/2, cell) − cell puts one wire exactly on the centre line. For example, with
    // w = 1000 and cell = 150, fmod(500, 150) = 50, so vertical wires fall at −100, 50, 200, 350
    // and 500. The same rule places the vertical wires.
    for (float y = std::fmod(h * 0.5f, cell) - cell; y < h + cell; y += cell) {
        std::vector<V2> pts;
        for (int i = 0; i <= 24; ++i) {
            const float t = float(i) / 24;
            // sin(3πt) over t = 0..1 gives three half-waves, so each horizontal wire bows
            // alternately down and up by up to 6u. The 25 points run from 10 pixels before the
            // left edge to 10 past the right.
            pts.push_back({-10 + (w + 20) * t, y + 6 * u * std::sin(t * kPi * 3)});
        }
        stroke(c, pts, r, r, 1, [&](const StrokePoint& p) { return cylinderShade(wire, p.s, 0.5f); });
    }
}

// ---- Steel struts ----

void ibeam(Canvas& c, V2 a, V2 b, float half, Colour col) {
    // Flanges light, web darker, rivets along the flanges.
    bar(c, a, b, half, half, 1, [&](const StrokePoint& p) {
        // |p.s| above 0.72 is a flange, lit (1.2) on the negative side and shaded (0.75) on the
        // positive side. The web between darkens from 0.62 with a slight tilt. The 0.7–0.75 band
        // is drawn at 0.45 as the line where flange meets web.
        const float s = std::abs(p.s);
        Colour k = s > 0.72f ? shade(col, p.s < 0 ? 1.2f : 0.75f) : shade(col, 0.62f + 0.08f * p.s);
        if (s > 0.7f && s < 0.75f) k = shade(col, 0.45f);
        return grain(k, p.x, p.y, 60, 0.06f, 5);
    });
    const V2 d = b - a;
    const float l = len(d);
    // Unit normal to the beam, used to push rivets out to the flanges. a and b must differ, or l
    // is zero.
    const V2 n{-d.y / l, d.x / l};
    // Rivets start 40 pixels in and repeat every 70 pixels; these spacings do not scale with u.
    // Each pair sits at ±0.86 of the half-width, with a radius of 0.07 of it.
    for (float t = 40; t < l - 20; t += 70)
        for (int side = -1; side <= 1; side += 2) {
            const V2 p = a + d * (t / l) + n * (float(side) * half * 0.86f);
            ellipse(c, p, half * 0.07f, half * 0.07f, 0, 1, [&](float x, float y) {
                return shade(col, 1.1f - 0.4f * (x + y));
            });
        }
}

void steelStruts(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour steel = hex(0x6d7378);
    // Portrait: two upright beams at 12% and 88% of the width, with two shallower beams crossing
    // between them. Landscape: a top beam, two diagonals converging toward the bottom centre, and
    // two uprights at the edges.
    if (portrait(c)) {
        ibeam(c, {w * 0.12f, -40}, {w * 0.12f, h + 40}, 60 * u, steel);
        ibeam(c, {-40, h * 0.15f}, {w + 40, h * 0.55f}, 42 * u, steel);
        ibeam(c, {-40, h * 0.95f}, {w + 40, h * 0.6f}, 42 * u, steel);
        ibeam(c, {w * 0.88f, -40}, {w * 0.88f, h + 40}, 60 * u, steel);
    } else {
        ibeam(c, {-40, h * 0.1f}, {w + 40, h * 0.1f}, 52 * u, steel);
        ibeam(c, {w * 0.08f, -40}, {w * 0.45f, h + 40}, 40 * u, steel);
        ibeam(c, {w * 0.92f, -40}, {w * 0.55f, h + 40}, 40 * u, steel);
        ibeam(c, {w * 0.02f, -40}, {w * 0.02f, h + 40}, 56 * u, steel);
        ibeam(c, {w * 0.98f, -40}, {w * 0.98f, h + 40}, 56 * u, steel);
    }
}

// ---- House corner ----

void houseCorner(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float edge = portrait(c) ? w * 0.38f : w * 0.26f;
    // Brick wall from the left edge to the corner, with a lit corner bevel.
    const float bw = 120 * u, bh = 40 * u, mortar = 4 * u;
    polygon(c, {{-10, -10}, {edge, -10}, {edge + 6 * u, h + 10}, {-10, h + 10}}, 1.5f, [&](float x, float y, float) {
        // Odd rows shift by half a brick. bx and by are the position inside one brick, and a joint
        // is the first `mortar` pixels of its left or top side. For example, with u = 1, the point
        // (130, 50) is in row 1: bx = fmod(190, 120) = 70, by = 10, which is brick and not mortar.
        const int row = int(y / bh);
        const float off = row % 2 ? bw * 0.5f : 0;
        const float bx = std::fmod(x + off, bw), by = std::fmod(y, bh);
        const bool joint = bx < mortar || by < mortar;
        // Hashing brick column, row and seed 77 gives each whole brick a single tone.
        const float tone = hash01(int((x + off) / bw), row, 77);
        Colour brick = mix(hex(0x8e4a34), hex(0xa8664a), tone);
        brick = grain(brick, x, y, 14 * u, 0.12f, 9);
        Colour col = joint ? hex(0xb7ada0) : brick;
        // Light falls from the right and rakes across the corner.
        const float toCorner = clamp01((edge - x) / (40 * u));
        // The factor runs from 0.7 at the left edge to 1.07 at the corner. For example, at x =
        // edge, toCorner is 0, so 0.7 + 0.27 + 0.1 = 1.07; the lift from 1 − toCorner fades out
        // 40u left of the corner.
        return shade(col, 0.7f + 0.45f * (1 - toCorner) * 0.6f + 0.1f * (x / edge));
    });
    // A quoin of lighter stones up the corner.
    for (int i = 0; i * 2 * bh * 1.5f < h + bh; ++i) {
        // Stones are 3 brick rows tall, stacked without gaps, and alternate between one and 1.4
        // brick widths. The loop runs while a stone's top, i·3·bh, is above h + bh.
        const float y0 = float(i) * bh * 3, wide = (i % 2 ? 1.4f : 1.0f) * bw;
        polygon(c, {{edge - wide, y0 + mortar}, {edge + 1, y0 + mortar}, {edge + 1, y0 + bh * 3 - mortar}, {edge - wide, y0 + bh * 3 - mortar}},
                1.2f, [&](float x, float y, float d) {
                    // Dressed stone: grainy, with a lit top edge and a worn arris.
                    Colour stone = grain(hex(0xcfc4b2), x, y, 10 * u, 0.08f, 19 + std::uint32_t(i));
                    // A 5u band under each stone's top is lightened. The per-stone seed 19 + i
                    // gives each stone a different grain.
                    if (y - y0 - mortar < 5 * u) stone = shade(stone, 1.08f);
                    if (d > -4 * u) stone = shade(stone, 0.88f);
                    return stone;
                });
    }
    // Drainpipe on the wall.
    bar(c, {edge * 0.55f, -10}, {edge * 0.55f, h + 10}, 16 * u, 16 * u, 1,
        [&](const StrokePoint& p) { return cylinderShade(hex(0x5b5e57), p.s, 0.2f); });
}

// ---- Street light ----

void streetLight(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // A lamp post close to the camera on the right: thick pole, big lantern.
    const float x = w * (portrait(c) ? 0.8f : 0.86f);
    // The lamp's pieces are positioned relative to x and top, and relative to head, which lies
    // 380u left of the pole and 150u below its top.
    const float top = h * 0.16f;
    const float poleR = 34 * u;
    tube(c, {x, h + 10}, {x, top}, poleR, kDarkMetal, 0.3f);
    rect(c, x - 58 * u, h * 0.78f, x + 58 * u, h + 10, 1, hex(0x2f3236));  // base casting
    rect(c, x - 64 * u, h * 0.78f, x + 64 * u, h * 0.78f + 18 * u, 1, hex(0x3b3f44));
    // Curved arm to a lantern head.
    const V2 head{x - 380 * u, top + 150 * u};
    // The arm is a quadratic curve that rises 110u from the pole top and then bends across to 110u
    // above the lantern head.
    stroke(c, quadratic({x, top}, {x, top - 110 * u}, head + V2{0, -110 * u}, 24), 16 * u, 14 * u, 1,
           [&](const StrokePoint& p) { return cylinderShade(kDarkMetal, p.s, 0.3f); });
    // Glow of the lamp (soft alpha), then the housing over it.
    glow(c, head + V2{0, 30 * u}, 70 * u, hex(0xffd98a, 0.85f), 3.5f);
    // The housing is a trapezoid, 260u wide at its base just above the head and 140u wide at its
    // top.
    polygon(c, {head + V2{-130 * u, -16 * u}, head + V2{130 * u, -16 * u}, head + V2{70 * u, -110 * u}, head + V2{-70 * u, -110 * u}},
            1, hex(0x2a2c30));
    ellipse(c, head + V2{0, -6 * u}, 108 * u, 24 * u, 0, 1, hex(0xfff3c8));
}

// ---- Chain-link fence ----

void chainlink(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float cell = 70 * u, r = 2.6f * u;
    // Zig-zag wires woven vertically form the diamonds.
    for (float x = -cell; x < w + cell; x += cell) {
        std::vector<V2> pts;
        for (float y = -cell, k = 0; y < h + cell; y += cell * 0.5f, k += 1)
            pts.push_back({x + (int(k) % 2 ? cell * 0.5f : 0), y});
        stroke(c, pts, r, r, 1, [&](const StrokePoint& p) { return cylinderShade(kGalvanised, p.s, 0.6f); });
    }
    // Centre post and top rail.
    tube(c, {w * 0.5f, -10}, {w * 0.5f, h + 10}, 24 * u, hex(0x9aa1a8), 0.45f);
    tube(c, {-10, 40 * u}, {w + 10, 40 * u}, 16 * u, hex(0x9aa1a8), 0.45f);
}

// ---- Crossbars ----

void crossbar(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour paint = hex(0x44484d);
    // Two bars run corner to corner and cross at the centre, where the middle bar and the bolt
    // plate also sit.
    flatBar(c, {-20, -20}, {w + 20, h + 20}, 26 * u, paint);
    flatBar(c, {w + 20, -20}, {-20, h + 20}, 26 * u, paint);
    flatBar(c, {-20, h * 0.5f}, {w + 20, h * 0.5f}, 20 * u, shade(paint, 0.9f));
    // Bolt plate where the bars cross.
    rect(c, w * 0.5f - 50 * u, h * 0.5f - 50 * u, w * 0.5f + 50 * u, h * 0.5f + 50 * u, 1, shade(paint, 1.15f));
    // i % 2 picks the left or right column and i / 2 the top or bottom row, giving bolts at (±32u,
    // ±32u) around the centre.
    for (int i = 0; i < 4; ++i)
        ellipse(c, {w * 0.5f + (i % 2 ? 32 : -32) * u, h * 0.5f + (i / 2 ? 32 : -32) * u}, 8 * u, 8 * u, 0, 1, hex(0x8b8f94));
}

// ---- Bicycle spokes ----

void bicycleSpokes(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const V2 hub{w * 0.28f, h * 0.62f};
    const float rim = 620 * u;
    // The tyre ring is 26u outside the rim.
    ring(c, hub, rim + 26 * u, rim + 26 * u, 0, 22 * u, 1, hex(0x202020));  // tyre
    ring(c, hub, rim, rim, 0, 9 * u, 1, hex(0xb9bec4));                      // rim
    // 36 tangent-laced spokes.
    for (int i = 0; i < 36; ++i) {
        const float a = float(i) * 2 * kPi / 36;
        // Spokes are 10° apart. Each ends 0.55 rad ahead of or behind its start angle, alternating
        // by index, so neighbouring spokes lean opposite ways and cross.
        const V2 start = hub + polar(a, 30 * u);
        const V2 end = hub + polar(a + (i % 2 ? 0.55f : -0.55f), rim - 6 * u);
        tube(c, start, end, 2.2f * u, hex(0xc8ccd0), 0.6f);
    }
    // The hub is drawn after the spokes; its 44u radius covers their inner ends, which begin 30u
    // from the centre.
    ellipse(c, hub, 44 * u, 44 * u, 0, 1, [&](float x, float y) { return shade(hex(0xaab0b6), 1.1f - 0.3f * (x + y)); });
    ellipse(c, hub, 14 * u, 14 * u, 0, 1, hex(0x4a4e53));
}

// ---- Hanging wire ----

void hangingWire(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour black = hex(0x1d1e20);
    // Both catenary cables and the loose end share this dark cylinder shading.
    const auto cable = [&](const std::vector<V2>& pts, float r) {
        stroke(c, pts, r, r, 1, [&](const StrokePoint& p) { return cylinderShade(black, p.s, 0.25f); });
    };
    cable(catenary({-20, h * 0.08f}, {w + 20, h * 0.16f}, h * 0.12f, 60), 10 * u);
    cable(catenary({-20, h * 0.2f}, {w + 20, h * 0.14f}, h * 0.2f, 60), 8 * u);
    // A loose end dropping down the right-hand side.
    cable(cubic({w * 0.82f, h * 0.265f}, {w * 0.86f, h * 0.45f}, {w * 0.74f, h * 0.6f}, {w * 0.8f, h * 0.78f}, 40), 8 * u);
    // The ellipse sits just below where the loose-end curve stops at 0.78h, covering the cable's
    // end.
    ellipse(c, {w * 0.8f, h * 0.79f}, 14 * u, 22 * u, 0, 1, hex(0x6b4e2a));
}

// ---- Bench slats ----

void benchSlats(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour wood = hex(0x9a6b3f);
    for (int i = 0; i < 4; ++i) {
        // Slats are 90u deep and repeat every 120u from 0.55h. Each one rises 30u from the left
        // edge to the right.
        const float y0 = h * 0.55f + float(i) * 120 * u, y1 = y0 + 90 * u;
        polygon(c, {{-10, y0}, {w + 10, y0 - 30 * u}, {w + 10, y1 - 30 * u}, {-10, y1}}, 1.5f, [&](float x, float y, float) {
            const float along = x / w;
            // The grain follows the slat's slope; fbm bends the lines so they waver. The seed 41 +
            // i gives each slat its own pattern.
            const float grainLine = std::sin((y - along * 30 * u) / (3.5f * u) + 6 * fbm(x / (300 * u), y / (40 * u), 41 + i, 3));
            Colour col = shade(wood, 0.9f + 0.08f * grainLine + 0.1f * hash01(i, 0, 5));
            // edge is the position across the slat, measured from its sloping top: 0 at the top, 1
            // at the bottom. The top 12% is lit to 1.2 and the bottom 12% is shaded to 0.65.
            const float edge = (y - (y0 - along * 30 * u)) / (90 * u);
            return shade(col, edge < 0.12f ? 1.2f : edge > 0.88f ? 0.65f : 1.f);
        });
    }
    // Cast-iron supports.
    for (float x : {w * 0.12f, w * 0.86f}) {
        // Each support leans 20u to the left from 0.5h down past the bottom edge.
        flatBar(c, {x, h * 0.5f}, {x - 20 * u, h + 20}, 24 * u, hex(0x25272a));
        // 45u is half a slat's depth, and −x/w·30u follows the slope, so each bolt lands mid-slat
        // at the support's x.
        for (int i = 0; i < 4; ++i)
            ellipse(c, {x, h * 0.55f + float(i) * 120 * u + 45 * u - x / w * 30 * u}, 7 * u, 7 * u, 0, 1, hex(0x6d7075));
    }
}

// ---- Door jamb ----

void doorJamb(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float right = w * 0.3f;
    // Painted moulding: stepped profile, lit from the right.
    const float steps[] = {0.0f, 0.35f, 0.55f, 0.7f, 1.0f};
    const float tones[] = {0.78f, 1.0f, 0.86f, 1.08f};
    for (int i = 0; i < 4; ++i) {
        // Bands are fractions of right; only the first extends 10 pixels past the left edge. For
        // example, with right = 300, the bands span −10..105, 105..165, 165..210 and 210..300.
        const float x0 = right * steps[i] - 10 * (i == 0), x1 = right * steps[i + 1];
        rect(c, x0, -10, x1, h + 10, 1, shade(hex(0xe7e2d8), tones[i]));
    }
    // The round bead sits at 0.55·right, on the boundary between the second and third bands.
    bar(c, {right * 0.55f, -10}, {right * 0.55f, h + 10}, 8 * u, 8 * u, 1,
        [&](const StrokePoint& p) { return cylinderShade(hex(0xe7e2d8), p.s, 0.2f); });
    // Strike plate and a soft shadow line at the reveal.
    rect(c, right - 26 * u, h * 0.5f, right - 6 * u, h * 0.56f, 1, hex(0xb6a780));
    // The larger 8u fourth-from-last argument (other calls pass 1) and 35% black alpha make the
    // strip along the reveal soft-edged.
    rect(c, right, -10, right + 14 * u, h + 10, 8 * u, hex(0x000000, 0.35f));
}

// ---- Window blind ----

void windowBlind(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float pitch = 64 * u, slat = 44 * u;
    // Slats are 44u tall and repeat every 64u, leaving 20u gaps.
    for (float y = 20 * u; y < h - 20 * u; y += pitch) {
        // Tilted slats: bright top edge, darker curved face.
        c.paint(0, y, w, y + slat, 1, [&](float, float py) { return std::abs(py - (y + slat * 0.5f)) - slat * 0.5f; },
                [&](float x, float py, float) {
                    const float t = (py - y) / slat;
                    // Brightness falls from 1.05 at the slat's top to 0.70 at its bottom (t = 1),
                    // plus a faint ripple along x.
                    return shade(hex(0xf2efe8), 1.05f - 0.35f * t * t + 0.02f * std::sin(x * 0.01f));
                });
    }
    for (float x : {w * 0.25f, w * 0.75f}) {
        bar(c, {x, 0}, {x, h}, 2 * u, 2 * u, 1, hex(0xd8d2c2));
        rect(c, x - 7 * u, 0, x + 7 * u, h, 1, hex(0xe2ddd0, 0.55f));  // ladder tape
    }
    // The head rail is drawn last, covering the top 26u, which overlaps the first slat starting at
    // 20u.
    rect(c, 0, 0, w, 26 * u, 1, hex(0xdcd8cf));  // head rail
}

// ---- Hanging cord ----

void hangingCord(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const std::vector<V2> cord = cubic({w * 0.62f, -10}, {w * 0.6f, h * 0.25f}, {w * 0.66f, h * 0.45f}, {w * 0.63f, h * 0.62f}, 50);
    stroke(c, cord, 9 * u, 9 * u, 1, [&](const StrokePoint& p) {
        // Braided look: diagonal stripes along the cord.
        const float stripe = std::sin(p.t * 900 + p.s * 2.5f);
        return shade(cylinderShade(hex(0xcfc0a2), p.s, 0.2f), 0.9f + 0.1f * stripe);
    });
    // Wooden pull and a tassel.
    const V2 end = cord.back();
    ellipse(c, end + V2{0, 50 * u}, 34 * u, 56 * u, 0, 1, [&](float x, float y) {
        return shade(hex(0x9b6b3d), 1.05f - 0.35f * x - 0.1f * y);
    });
    // The fixed seed gives the same 40-thread tassel on every run. Each thread starts within 0.4
    // of its final sideways offset and ends 240–270u below the cord end, so the tassel fans out.
    Rng rng(36);
    for (int i = 0; i < 40; ++i) {
        const float dx = rng.range(-30, 30) * u;
        bar(c, end + V2{dx * 0.4f, 100 * u}, end + V2{dx, 240 * u + rng.range(0, 30) * u}, 3 * u, 2.2f * u, 1, hex(0xcbb894));
    }
}

// ---- Iron chain ----

void ironChain(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // 400 points make the sampled curve dense enough for arc length to be summed segment by
    // segment.
    const std::vector<V2> path = catenary({-40, h * 0.18f}, {w + 40, h * 0.3f}, h * 0.38f, 400);
    const float linkLen = 96 * u;
    float run = 0;
    int n = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        run += len(path[i] - path[i - 1]);
        // A link is placed each time the arc length reaches 0.62 of a link's length, about 59.5u
        // for u = 1, while each link is 96u long. Neighbouring links therefore overlap. Resetting
        // run to zero drops any excess past the threshold.
        if (run < linkLen * 0.62f) continue;
        run = 0;
        const V2 d = path[i] - path[i - 1];
        // Each link is aligned with the direction of the curve's latest segment.
        const float ang = std::atan2(d.y, d.x);
        // Alternate links face the camera and turn edge-on.
        if (n++ % 2 == 0)
            ring(c, path[i], linkLen * 0.5f, linkLen * 0.3f, ang, 8 * u, 1, hex(0x4a4744));
        else
            bar(c, path[i] - polar(ang, linkLen * 0.45f), path[i] + polar(ang, linkLen * 0.45f), 9 * u, 9 * u, 1,
                [&](const StrokePoint& p) { return cylinderShade(hex(0x4a4744), p.s, 0.25f); });
    }
}

// ---- Canvas belt ----

void canvasBelt(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float x0 = w * 0.34f, x1 = w * 0.52f;
    // Shifts the belt sideways by up to 30u along a sine covering 1.2 half-waves over the height.
    const auto bend = [&](float y) { return 30 * u * std::sin(y / h * kPi * 1.2f); };
    c.paint(x0 - 40 * u, -10, x1 + 40 * u, h + 10, 1.2f,
            [&](float x, float y) { return std::abs(x - bend(y) - (x0 + x1) * 0.5f) - (x1 - x0) * 0.5f; },
            [&](float x, float y, float) {
                // lx is the distance across the belt from its bent left edge, between 0 and x1 −
                // x0.
                const float lx = x - bend(y) - x0;
                const float weave = 0.92f + 0.08f * (std::sin(lx / (2.2f * u)) * std::sin(y / (2.2f * u)));
                const float edge = std::min(lx, (x1 - x0) - lx) < 10 * u ? 0.82f : 1.f;  // stitched border
                // Stitches run 14u in from each edge, 3u wide, as dashes 10u long repeating every
                // 18u along y.
                const float stitch = (std::abs(std::min(lx, (x1 - x0) - lx) - 14 * u) < 1.5f * u && std::fmod(y, 18 * u) < 10 * u) ? 0.7f : 1.f;
                // Besides weave, border and stitches, brightness ramps from 0.9 on the belt's left
                // edge to 1.1 on its right.
                return shade(hex(0x6f7352), weave * edge * stitch * (0.9f + 0.2f * (lx / (x1 - x0))));
            });
    // Buckle.
    const float by = h * 0.6f, bx = (x0 + x1) * 0.5f + bend(by);
    const float bw = (x1 - x0) * 0.7f;
    ring(c, {bx, by}, bw, 60 * u, 0, 9 * u, 1, hex(0xb8b4a6));
    bar(c, {bx, by - 60 * u}, {bx, by + 60 * u}, 6 * u, 6 * u, 1, hex(0x9c998d));
}

// ---- Fire escape ----

void fireEscape(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour iron = hex(0x2b2d2f);
    // Landing with a grating, a railing and a stair flight going down to the right.
    const float deck = h * 0.62f;
    // Landing deck at 0.62h, reaching 0.62w. Teeth every 22u hang below it as the grating edge.
    rect(c, -10, deck, w * 0.62f, deck + 26 * u, 1, iron);
    for (float x = 0; x < w * 0.62f; x += 22 * u) rect(c, x, deck + 26 * u, x + 8 * u, deck + 44 * u, 1, shade(iron, 1.3f));
    // The top rail is 220u and the middle rail 110u above the deck, with balusters every 60u.
    flatBar(c, {-10, deck - 220 * u}, {w * 0.62f, deck - 220 * u}, 7 * u, iron);
    flatBar(c, {-10, deck - 110 * u}, {w * 0.62f, deck - 110 * u}, 5 * u, iron);
    for (float x = 20 * u; x < w * 0.62f; x += 60 * u) flatBar(c, {x, deck - 220 * u}, {x, deck}, 3.5f * u, iron);
    // Stair stringers and treads.
    const V2 a{w * 0.6f, deck}, b{w + 40, h + 120 * u};
    flatBar(c, a, b, 9 * u, iron);
    // The second, thinner stringer runs 200u above the first as the stair's handrail.
    flatBar(c, a + V2{0, -200 * u}, b + V2{0, -200 * u}, 6 * u, iron);
    // t = 0.08, 0.17, …, 0.98 gives 11 treads. Each also carries an upright up to the handrail.
    for (float t = 0.08f; t < 1; t += 0.09f) {
        const V2 p = lerp(a, b, t);
        rect(c, p.x - 26 * u, p.y - 12 * u, p.x + 26 * u, p.y, 1, shade(iron, 1.2f));
        flatBar(c, p + V2{0, -200 * u}, p, 3 * u, iron);
    }
    // Ladder on the left.
    for (float x : {w * 0.08f, w * 0.16f}) flatBar(c, {x, deck}, {x, h + 10}, 5 * u, iron);
    // Rungs every 50u, starting 60u below the deck.
    for (float y = deck + 60 * u; y < h; y += 50 * u) flatBar(c, {w * 0.08f, y}, {w * 0.16f, y}, 3.5f * u, iron);
}

// ---- Concrete column ----

void concreteColumn(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // With the centre at 0.2w and radius 0.26w, the column extends past the left edge, since cx −
    // r = −0.06w.
    const float cx = w * 0.2f, r = w * 0.26f;
    c.paint(cx - r, -10, cx + r, h + 10, 1.5f, [&](float x, float) { return std::abs(x - cx) - r; },
            [&](float x, float y, float) {
                // s runs from −1 at the left side of the column to 1 at its right, as the cylinder
                // shading takes it.
                const float s = (x - cx) / r;
                Colour col = cylinderShade(hex(0xa7a39b), s, 0.05f);
                // Two noise layers: broad 30u patches changing brightness by up to 7%, and fine 4u
                // speckle by up to 3%.
                col = shade(col, 1 + 0.07f * fbm(x / (30 * u), y / (30 * u), 51, 4) + 0.03f * fbm(x / (4 * u), y / (4 * u), 52, 2));
                // Formwork seams every 600 px.
                if (std::fmod(y, 600 * u) < 4 * u) col = shade(col, 0.8f);
                return col;
            });
}

// ---- Street pole ----

void streetPole(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float x = w * 0.8f;
    tube(c, {x, -10}, {x, h + 10}, 48 * u, hex(0x6e7377), 0.4f);
    // Clamp bands and a no-parking sign.
    for (float y : {h * 0.22f, h * 0.48f}) rect(c, x - 52 * u, y, x + 52 * u, y + 22 * u, 1, hex(0x4b4f53));
    const V2 sc{x - 40 * u, h * 0.35f};
    // The white border is drawn first, then the blue panel inset 12u on each side over it.
    rect(c, sc.x - 130 * u, sc.y - 170 * u, sc.x + 110 * u, sc.y + 170 * u, 1.2f, hex(0xf2f2ee));
    rect(c, sc.x - 118 * u, sc.y - 158 * u, sc.x + 98 * u, sc.y + 158 * u, 1.2f, hex(0x1f4e9c));
    // The red ring and diagonal bar are both centred a little above the sign's middle.
    ring(c, sc + V2{-10 * u, -40 * u}, 80 * u, 80 * u, 0, 12 * u, 1, hex(0xd12a2a));
    bar(c, sc + V2{-66 * u, -96 * u}, sc + V2{46 * u, 16 * u}, 11 * u, 11 * u, 1, hex(0xd12a2a));
    rect(c, sc.x - 80 * u, sc.y + 70 * u, sc.x + 60 * u, sc.y + 120 * u, 1, hex(0xf2f2ee));
}

// ---- Wooden fence ----

void woodenFence(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float board = 140 * u, gap = 34 * u, top = h * 0.38f;
    Rng rng(37);
    // Boards are 140u wide with 34u gaps. Each has a pointed top, with the peak at its centre and
    // the shoulders 50u lower. Seed 37 moves each peak by up to ±20u.
    for (float x = -20 * u; x < w; x += board + gap) {
        const float t = top + rng.range(-20, 20) * u;
        polygon(c, {{x, t + 50 * u}, {x + board * 0.5f, t}, {x + board, t + 50 * u}, {x + board, h + 10}, {x, h + 10}}, 1.2f,
                [&, x](float px, float py, float) {
                    const float g = std::sin((px - x) / (4 * u) + 5 * fbm(px / (120 * u), py / (500 * u), 61, 3));
                    const float k = (px - x) / board;
                    // (k < 0.1) is 0 or 1, so only the left tenth of each board gets extra light.
                    // For example, the boost is 0.2 at k = 0, 0.19 at k = 0.05, and 0 from k = 0.1
                    // on.
                    return shade(hex(0xa8875e), 0.85f + 0.06f * g + 0.2f * (1 - k) * (k < 0.1f));
                });
    }
    // The rails are drawn after the boards so they lie across them.
    for (float y : {top + 160 * u, h - 260 * u})
        rect(c, -10, y, w + 10, y + 60 * u, 1, hex(0x8a6c48));
}

// ---- Mesh fabric ----

void meshFabric(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // A net hanging over the left part of the frame, folds bending its threads.
    const float right = w * 0.55f;
    const float cell = 12 * u;
    // The region function is negative left of a wavy border that swings 50u either side of 0.55w.
    // The 30u fourth argument, against 1 or 1.5 elsewhere, goes with this border.
    c.paint(-10, -10, right + 80 * u, h + 10, 30 * u,
            [&](float x, float y) { return x - (right + 50 * u * std::sin(y / h * 5)); },
            [&](float x, float y, float) {
                const float fold = 18 * u * std::sin(x / (90 * u) + 2 * fbm(x / (400 * u), y / (400 * u), 71, 2));
                const float gx = std::fmod(x + fold, cell), gy = std::fmod(y + 0.3f * fold, cell);
                // thread is the distance to the nearest grid line after the fold has displaced the
                // grid.
                const float thread = std::min(std::min(gx, cell - gx), std::min(gy, cell - gy));
                // a is 1 within 0.72u of a thread and 0 beyond 1.92u, so alpha ranges from 0.22 in
                // the holes to 0.9 on the threads. For example, thread = 1.2u gives a = 0.6 and
                // alpha 0.628.
                const float a = clamp01(1.6f - thread / (1.2f * u));
                // This uses the same phase as the fold, so the brightness follows the folds.
                const float light = 0.85f + 0.15f * std::cos(x / (90 * u) + 2 * fbm(x / (400 * u), y / (400 * u), 71, 2));
                return withAlpha(shade(hex(0xe8e4da), light), 0.22f + 0.68f * a);
            });
}

// ---- Paper strips ----

void paperStrips(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    Rng rng(39);
    const Colour papers[] = {hex(0xf3eee2), hex(0xe9dcc3), hex(0xf4d9c6), hex(0xdfe6e8), hex(0xefe3b8)};
    // Streamers of paper hanging from a string along the top, each turning
    // slowly about its length (narrower where it is seen edge-on).
    stroke(c, catenary({-20, 30 * u}, {w + 20, 40 * u}, 40 * u, 60), 3 * u, 3 * u, 1, hex(0x8a8070));
    for (int i = 0; i < 18; ++i) {
        // Each strip falls somewhere in the middle 60% of its own eighteenth of the width.
        const float x = (float(i) + rng.range(0.2f, 0.8f)) * w / 18;
        // A parabola places the strip's top on the string's sag: 30u at both edges and 70u at the
        // centre. For example, x = w/4 gives 30u + 40u·0.75 = 60u.
        const float top = 30 * u + 40 * u * (1 - std::pow(2 * x / w - 1, 2.f));
        const float len = h * rng.range(0.35f, 0.85f), half = rng.range(26, 40) * u;
        const float twist = rng.range(0.4f, 1.4f), phase = rng.range(0, 6);
        const float drift = rng.range(-50, 50) * u;
        const Colour col = papers[rng.next() % 5];
        // The strip's centre line bends quadratically: no offset at its top, the full drift at its
        // bottom.
        const auto centre = [&](float y) { return x + drift * std::pow((y - top) / len, 2.f); };
        const auto turn = [&](float y) { return std::cos((y - top) / len * twist * kPi + phase); };
        c.paint(x - half - 60 * u, top, x + half + 60 * u, top + len, 1.2f,
                [&](float px, float py) {
                    // Width shrinks to a quarter of half where turn passes zero, as the strip is
                    // seen edge-on. Taking the max with the distances above top and below top +
                    // len clips the shape to the strip's length.
                    const float wv = half * (0.25f + 0.75f * std::abs(turn(py)));
                    return std::max({std::abs(px - centre(py)) - wv, top - py, py - (top + len)});
                },
                [&](float px, float py, float) {
                    const float f = turn(py);
                    // The back of the paper is a little darker; light falls across the curl.
                    const float across = (px - centre(py)) / (half + 1e-3f);
                    // A positive turn shows the front of the paper, a negative turn the darker
                    // back. across adds a ±5% slope across the width.
                    return shade(col, 0.78f + 0.22f * std::abs(f) - (f < 0 ? 0.08f : 0.f) + 0.05f * across);
                });
    }
}

// ---- Antenna rods ----

void antennaRods(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour al = hex(0x80868c);
    tube(c, {w * 0.7f, h + 10}, {w * 0.7f, h * 0.25f}, 16 * u, al);
    // Each antenna is a horizontal boom with slanted elements every 70u. An element's half-length
    // grows from 0.6·rod at x0 to rod at x1.
    const auto yagi = [&](float y, float x0, float x1, float rod) {
        tube(c, {x0, y}, {x1, y}, 9 * u, al);
        for (float x = x0 + 20 * u; x < x1; x += 70 * u) {
            const float l = rod * (0.6f + 0.4f * (x - x0) / (x1 - x0));
            tube(c, {x - 30 * u, y - l}, {x + 30 * u, y + l}, 5 * u, al, 0.5f);
        }
    };
    yagi(h * 0.3f, w * 0.12f, w * 0.95f, 110 * u);
    yagi(h * 0.55f, w * 0.3f, w * 0.9f, 70 * u);
    // Guy wire.
    stroke(c, catenary({w * 0.7f, h * 0.28f}, {-10, h * 0.9f}, 20 * u, 40), 1.5f * u, 1.5f * u, 1, hex(0x3c3f42));
}

// ---- Stair rail ----

void stairRail(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // The handrail climbs from 0.48h at the left to 0.18h at the right.
    const V2 a{-20, h * 0.48f}, b{w + 20, h * 0.18f};
    bar(c, a, b, 22 * u, 22 * u, 1, [&](const StrokePoint& p) {
        return cylinderShade(hex(0x6b4a2e), p.s, 0.25f);  // wooden handrail
    });
    // t = 0.05, 0.21, …, 0.85 gives six balusters, each from the rail down past the bottom edge.
    for (float t = 0.05f; t < 1; t += 0.16f) {
        const V2 top = lerp(a, b, t);
        tube(c, top, {top.x, h + 10}, 11 * u, hex(0x2c2e31), 0.3f);
    }
    // The bottom rail is parallel to the handrail, 700u below it.
    flatBar(c, a + V2{0, 700 * u}, b + V2{0, 700 * u}, 10 * u, hex(0x2c2e31));
}

// ---- Drain pipe ----

void drainPipe(Canvas& c) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float x = w * 0.12f, r = 64 * u;
    const Colour pipe = hex(0x6c716b);
    tube(c, {x, -10}, {x, h * 0.78f}, r, pipe, 0.25f);
    // Elbow towards the viewer's right and the shoe at the foot.
    stroke(c, quadratic({x, h * 0.78f}, {x, h * 0.88f}, {x + 200 * u, h * 0.9f}, 16), r, r, 1,
           [&](const StrokePoint& p) { return cylinderShade(pipe, p.s, 0.25f); });
    // Brackets at 0.12h and 0.45h, each with a bolt head just right of the pipe.
    for (float y : {h * 0.12f, h * 0.45f}) {
        rect(c, x - r - 8 * u, y, x + r + 8 * u, y + 26 * u, 1, hex(0x4c504b));
        ellipse(c, {x + r + 20 * u, y + 13 * u}, 7 * u, 7 * u, 0, 1, hex(0x8a8f88));
    }
    // Sockets where sections join.
    for (float y : {h * 0.3f, h * 0.62f}) rect(c, x - r - 5 * u, y, x + r + 5 * u, y + 40 * u, 1.2f, shade(pipe, 1.1f));
}

}  // namespace

// Pairs each output file name with the function that draws it. Landscape and portrait names reuse
// one function. Of those, only steelStruts, houseCorner and streetLight branch on portrait(c); the
// rest adapt only through w, h and u.
std::vector<StillArt> urbanArt() {
    return {
        {"wire-grid-landscape.png", wireGrid},       {"wire-grid-portrait.png", wireGrid},
        {"steel-struts-landscape.png", steelStruts}, {"steel-struts-portrait.png", steelStruts},
        {"house-corner-landscape.png", houseCorner}, {"house-corner-portrait.png", houseCorner},
        {"street-light-landscape.png", streetLight}, {"street-light-portrait.png", streetLight},
        {"chainlink-center.png", chainlink},         {"chainlink-center-portrait.png", chainlink},
        {"crossbar-center.png", crossbar},           {"crossbar-center-portrait.png", crossbar},
        {"bicycle-spokes.png", bicycleSpokes},       {"hanging-wire.png", hangingWire},
        {"bench-slats.png", benchSlats},             {"door-jamb.png", doorJamb},
        {"window-blind.png", windowBlind},           {"hanging-cord.png", hangingCord},
        {"iron-chain.png", ironChain},               {"canvas-belt.png", canvasBelt},
        {"fire-escape.png", fireEscape},             {"concrete-column.png", concreteColumn},
        {"street-pole.png", streetPole},             {"wooden-fence.png", woodenFence},
        {"mesh-fabric.png", meshFabric},             {"paper-strips.png", paperStrips},
        {"antenna-rods.png", antennaRods},           {"stair-rail.png", stairRail},
        {"drain-pipe.png", drainPipe},
    };
}

}  // namespace assetgen

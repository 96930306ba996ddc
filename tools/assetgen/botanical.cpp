// Plants: flowers, leaves, grasses, branches and fronds.
#include "art.h"

namespace assetgen {

namespace {

// Scales brightness by one random factor in [1 - amount, 1 + amount], so amount 0.1 gives 0.9 to
// 1.1; it takes one draw from rng, which shifts every later draw in the caller.
Colour jitter(Colour c, Rng& rng, float amount) {
    return shade(c, 1 + rng.range(-amount, amount));
}

// A thin woody or green stem along points, lit on one side.
void stem(Canvas& c, const std::vector<V2>& pts, float r0, float r1, Colour col, float soft = 1) {
    // Every stem goes through stroke with the same cylinderShade strength, so the radius tapers
    // from r0 at the first point to r1 at the last.
    stroke(c, pts, r0, r1, soft, [&](const StrokePoint& p) { return cylinderShade(col, p.s, 0.12f); });
}

// A leaf attached at `at`, pointing along angle `ang` (radians, 0 = right).
void leafAt(Canvas& c, V2 at, float ang, float length, float width, const LeafStyle& st, float soft = 1) {
    // The tip lies `length` away from `at` along `ang`, so callers give a base and a direction
    // instead of two end points.
    leaf(c, at, at + polar(ang, length), width, st, soft);
}

// ---- Cosmos flowers (cut-out) ----

void cosmosFlower(Canvas& c, V2 ctr, float r, float tiltAng, Colour petal, Rng& rng) {
    // Petals sit 2π/8 apart from a random start, each nudged by up to ±0.08 rad, so the ring never
    // looks machine-spaced.
    const int petals = 8;
    const float start = rng.range(0, kPi);
    for (int i = 0; i < petals; ++i) {
        const float a = start + float(i) * 2 * kPi / petals + rng.range(-0.08f, 0.08f);
        // Slight foreshortening makes the flower face the camera at an angle.
        V2 dir = polar(a, 1);
        // Squashing y before rotating turns the ring of petals into an ellipse, which is then
        // tilted by tiltAng as a whole.
        dir.y *= 0.82f;
        dir = rot(dir, tiltAng);
        LeafStyle st{jitter(petal, rng, 0.06f), shade(petal, 0.8f), 0.72f, rng.range(-0.04f, 0.04f), 0.f, 0.45f};
        const V2 tip = ctr + dir * (r * rng.range(0.92f, 1.04f));
        // Each petal starts 12% of r out from the centre, under the disc drawn next, and ends at
        // 92% to 104% of r.
        leaf(c, ctr + dir * (r * 0.12f), tip, r * 0.3f, st, 1.2f);
    }
    ellipse(c, ctr, r * 0.2f, r * 0.18f, tiltAng, 1, [&](float u, float v) {
        const float k = std::sqrt(u * u + v * v);
        // The boolean adds a fixed 0.2 on the u + v > 0.5 side, so one half of the disc is darker;
        // for example k = 1 on that side gives 0.6 + 0.2 = 0.8 towards the dark colour.
        return mix(hex(0xf4c430), hex(0x9a6a10), smoothstep(0.2f, 1.f, k) * 0.6f + 0.2f * (u + v > 0.5f));
    });
    for (int i = 0; i < 40; ++i) {
        // Taking the square root of a uniform radius spreads the 40 dots evenly over the area of a
        // circle of 0.17r, inside the 0.2r disc.
        const V2 p = ctr + polar(rng.range(0, 2 * kPi), r * 0.17f * std::sqrt(rng.uniform()));
        ellipse(c, p, r * 0.018f, r * 0.018f, 0, 1, hex(0x7a4b08, 0.8f));
    }
}

void featheryLeaf(Canvas& c, V2 at, float ang, float length, Colour col, Rng& rng) {
    const V2 tip = at + polar(ang, length);
    stem(c, {at, tip}, 2.2f, 1.2f, col);
    // Six leaflet pairs sit at t = 1/7 to 6/7; their reach 0.32 × (1 - t/2) of the length falls
    // from about 0.30 near the base to about 0.18 near the tip.
    for (int i = 1; i < 7; ++i) {
        const float t = float(i) / 7.f;
        const V2 p = lerp(at, tip, t);
        for (int side = -1; side <= 1; side += 2) {
            const float a = ang + float(side) * rng.range(0.5f, 0.9f);
            stem(c, quadratic(p, p + polar(a, length * 0.18f), p + polar(a + float(side) * 0.3f, length * 0.32f * (1 - t * 0.5f)), 6),
                 1.6f, 0.6f, col);
        }
    }
}

void cosmos(Canvas& c) {
    // A fixed seed makes the drawing repeatable, but only while the sequence of draws stays the
    // same: any draw added earlier changes every flower after it.
    Rng rng(11);
    const float w = float(c.width()), h = float(c.height());
    const Colour green = hex(0x4f7d2c);
    const V2 root{w * 0.5f, h * 0.93f};
    struct F { float x, y, r; std::uint32_t col; };
    const F flowers[] = {{0.36f, 0.22f, 0.16f, 0xe8589a}, {0.66f, 0.17f, 0.14f, 0xf3b6d0},
                         {0.55f, 0.42f, 0.15f, 0xc2185b}, {0.26f, 0.50f, 0.12f, 0xf7f0f4},
                         {0.77f, 0.47f, 0.11f, 0xe8589a}};
    // Stems are drawn before the flowers, so the heads painted at the end cover the stems' tops;
    // all stems leave from a root jittered by up to ±20 pixels.
    for (const F& f : flowers) {
        const V2 top{w * f.x, h * f.y};
        stem(c, cubic(root + V2{rng.range(-20, 20), 0}, root + V2{0, -h * 0.3f}, top + V2{rng.range(-60, 60), h * 0.25f}, top, 30),
             5, 3, green);
    }
    for (int i = 0; i < 10; ++i) {
        const V2 at{w * rng.range(0.38f, 0.62f), h * rng.range(0.55f, 0.85f)};
        featheryLeaf(c, at, -kPi / 2 + rng.range(-1.3f, 1.3f), h * rng.range(0.09f, 0.15f), green, rng);
    }
    // Two closed buds.
    for (V2 b : {V2{w * 0.46f, h * 0.12f}, V2{w * 0.83f, h * 0.30f}}) {
        // A short curved stem that ends at the bud, drawn before the bud's ellipse so the bud
        // covers its end.
        stem(c, quadratic(b + V2{0, h * 0.25f}, b + V2{30, h * 0.12f}, b, 12), 3, 2.5f, green);
        ellipse(c, b, w * 0.022f, w * 0.03f, 0.2f, 1, [&](float u, float) { return mix(hex(0x7a2a4c), hex(0x4f7d2c), clamp01(0.5f + u * 0.5f)); });
    }
    // Flowers come last so they lie over the stems, buds and leaves; they reuse the same table as
    // the stems, so each head sits on its own stem.
    for (const F& f : flowers) cosmosFlower(c, {w * f.x, h * f.y}, w * f.r, rng.range(-0.3f, 0.3f), hex(f.col), rng);
    // Stems fade out above the bottom margin, the way a cut stem would be masked.
    fade(c, [&](float, float y) { return 1 - smoothstep(h * 0.86f, h * 0.93f, y); });
}

// ---- Olive branch (cut-out) ----

void olive(Canvas& c) {
    Rng rng(12);
    const float w = float(c.width()), h = float(c.height());
    const std::vector<V2> twig = cubic({w * 0.06f, h * 0.78f}, {w * 0.35f, h * 0.62f}, {w * 0.62f, h * 0.42f}, {w * 0.93f, h * 0.22f}, 40);
    // The twig is drawn first, so the leaves and olives added below cover it.
    stem(c, twig, 9, 3, hex(0x6b5a45));
    const Colour top = hex(0x556b3a), under = hex(0xa9b39a);
    std::vector<std::pair<V2, float>> olives;
    // Starting at 3 and stopping while i + 1 < size keeps both neighbours in range for the
    // direction taken from twig[i + 1] - twig[i - 1].
    for (std::size_t i = 3; i + 1 < twig.size(); i += 2) {
        const V2 p = twig[i];
        const V2 d = twig[i + 1] - twig[i - 1];
        const float along = std::atan2(d.y, d.x);
        const float t = float(i) / float(twig.size());
        for (int side = -1; side <= 1; side += 2) {
            const float a = along + float(side) * rng.range(0.45f, 0.9f);
            const bool silver = rng.uniform() < 0.35f;
            LeafStyle st{jitter(silver ? under : top, rng, 0.08f), silver ? hex(0xc9cfbd) : hex(0x7d8c5a), 0.45f,
                         rng.range(-0.06f, 0.06f), 0, 0.9f};
            // Leaves shorten along the twig: the factor 1.1 - 0.35t goes from 1.1 at the start to
            // about 0.75 at the end.
            const float l = h * rng.range(0.18f, 0.26f) * (1.1f - 0.35f * t);
            leafAt(c, p, a, l, l * 0.1f, st);
        }
        // i is always odd here, so i % 6 == 1 with i > 8 picks 13, 19, 25, 31 and 37 on a 40-point
        // twig: five olives, stored and drawn after the loop so they lie over the leaves.
        if (i % 6 == 1 && i > 8) olives.push_back({p + polar(along + 1.4f, h * 0.06f), h * rng.range(0.035f, 0.045f)});
    }
    for (auto [p, r] : olives) {
        const bool ripe = rng.uniform() < 0.6f;
        ellipse(c, p, r * 0.8f, r, rng.range(-0.4f, 0.4f), 1, [&](float u, float v) {
            const Colour base = ripe ? hex(0x3b2437) : hex(0x7f8b3a);
            // A narrow Gaussian centred at (-0.35, -0.4) adds up to 60% white as a highlight
            // towards the negative-u, negative-v side.
            const float hl = std::exp(-((u + 0.35f) * (u + 0.35f) + (v + 0.4f) * (v + 0.4f)) * 18) * 0.6f;
            Colour col = shade(base, 0.8f + 0.35f * (-u - v) * 0.5f);
            return mix(col, hex(0xffffff), hl);
        });
    }
}

// ---- Bougainvillea (plates) ----

void bract(Canvas& c, V2 base, float ang, float size, Colour col, Rng& rng) {
    // A papery heart-shaped bract with fine veins.
    LeafStyle st{jitter(col, rng, 0.1f), shade(col, 1.2f), 0.55f, rng.range(-0.1f, 0.1f), 0, 0.35f};
    // The bract is about half as wide as it is long (0.52).
    leafAt(c, base, ang, size, size * 0.52f, st, 1.2f);
}

void bougainvillea(Canvas& c) {
    Rng rng(13);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour wood = hex(0x5b4331), leafGreen = hex(0x3f6e2a), magenta = hex(0xc8207a);
    const bool tall = portrait(c);
    struct Vine { V2 a, c1, c2, b; };
    // The first, second and fourth vines end at different points in portrait, so the one function
    // serves both layouts.
    std::vector<Vine> vines = {
        {{-20, h * 0.08f}, {w * 0.25f, h * 0.02f}, {w * 0.3f, h * 0.3f}, {w * (tall ? 0.45f : 0.32f), h * (tall ? 0.42f : 0.55f)}},
        {{w + 20, h * 0.05f}, {w * 0.78f, h * 0.0f}, {w * 0.72f, h * 0.25f}, {w * (tall ? 0.62f : 0.74f), h * (tall ? 0.3f : 0.5f)}},
        {{w * 0.35f, -20}, {w * 0.45f, h * 0.06f}, {w * 0.52f, h * 0.1f}, {w * 0.6f, h * 0.18f}},
        {{-20, h * (tall ? 0.75f : 0.9f)}, {w * 0.1f, h * 0.72f}, {w * 0.12f, h * 0.65f}, {w * 0.2f, h * 0.6f}},
    };
    for (const Vine& v : vines) {
        const std::vector<V2> pts = cubic(v.a, v.c1, v.c2, v.b, 40);
        stem(c, pts, 7 * u, 2.5f * u, wood);
        // Points 0 and 1 get no leaves or bracts, and the vines starting just outside the frame
        // keep their ends bare.
        for (std::size_t i = 2; i < pts.size(); ++i) {
            const V2 p = pts[i];
            const float t = float(i) / float(pts.size());
            // Leaves along the vine, flower clusters hanging from it.
            if (rng.uniform() < 0.6f) {
                LeafStyle st{jitter(leafGreen, rng, 0.15f), hex(0x7fa35a), 0.4f, rng.range(-0.08f, 0.08f), 0, 0.7f};
                const float l = rng.range(45, 75) * u;
                leafAt(c, p, rng.range(0, 2 * kPi), l, l * 0.38f, st);
            }
            // Clusters hang below the vine, offset 10 to 50 units down and up to 30 sideways, and
            // shrink towards the vine's end through the 1.1 - 0.3t factor.
            if (rng.uniform() < 0.85f) {
                const V2 hub = p + V2{rng.range(-30, 30) * u, rng.range(10, 50) * u};
                const float s = rng.range(38, 58) * u * (1.1f - 0.3f * t);
                const float base = rng.range(0, 2 * kPi);
                // Three bracts 2.1 rad apart, a little over a third of a turn, form each cluster
                // around a pale centre dot.
                for (int k = 0; k < 3; ++k) bract(c, hub, base + float(k) * 2.1f, s, magenta, rng);
                ellipse(c, hub, 5 * u, 5 * u, 0, 1, hex(0xfbf3d8));
            }
        }
    }
}

// ---- Fern (plates) ----

void frond(Canvas& c, V2 base, V2 ctrl, V2 tip, float scale, Rng& rng) {
    const std::vector<V2> rachis = quadratic(base, ctrl, tip, 36);
    const Colour green = jitter(hex(0x4b8a34), rng, 0.12f);
    stem(c, rachis, 5 * scale, 1.5f * scale, hex(0x5c7a2f));
    for (std::size_t i = 1; i + 1 < rachis.size(); ++i) {
        const float t = float(i) / float(rachis.size() - 1);
        const V2 d = rachis[i + 1] - rachis[i - 1];
        const float along = std::atan2(d.y, d.x);
        // Leaflets are short at the base, longest a third of the way up and short at the tip: with
        // scale 1, t = 0 gives 49 + 16 = 65, t = 1/3 gives 93.3 + 16 ≈ 109, and t = 1 gives 16.
        const float l = (140 * (1 - t) * (0.35f + 0.65f * std::sin(std::min(1.f, t * 3) * kPi / 2)) + 16) * scale;
        for (int side = -1; side <= 1; side += 2) {
            // The side sign makes the leaflets on one side 20% brighter and on the other 20%
            // darker.
            LeafStyle st{shade(green, 1 + 0.2f * float(side) + rng.range(-0.05f, 0.05f)), hex(0x8dbb5c), 0.3f,
                         float(side) * 0.08f, 0.35f, 0.6f};
            leafAt(c, rachis[i], along + float(side) * 1.15f, l, l * 0.16f, st);
        }
    }
}

void fern(Canvas& c) {
    Rng rng(14);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const bool tall = portrait(c);
    struct Fr { V2 b, k, t; };
    std::vector<Fr> fronds = {
        {{-40, h * 1.02f}, {w * 0.05f, h * 0.55f}, {w * 0.32f, h * (tall ? 0.55f : 0.35f)}},
        {{-60, h * 0.75f}, {w * 0.12f, h * 0.6f}, {w * 0.28f, h * (tall ? 0.75f : 0.85f)}},
        {{w + 40, h * 1.02f}, {w * 0.95f, h * 0.5f}, {w * 0.66f, h * (tall ? 0.6f : 0.3f)}},
        {{w + 40, h * 0.35f}, {w * 0.85f, h * 0.25f}, {w * 0.72f, h * (tall ? 0.12f : 0.05f)}},
        {{w * 0.55f, h + 30}, {w * 0.52f, h * 0.82f}, {w * 0.45f, h * (tall ? 0.78f : 0.68f)}},
    };
    // Frond size follows the canvas unit with a random 0.9 to 1.15 factor, so both layouts keep
    // the same proportions.
    for (const Fr& f : fronds) frond(c, f.b, f.k, f.t, u * rng.range(0.9f, 1.15f), rng);
}

// ---- Golden grasses / pampas (plates) ----

void plume(Canvas& c, const std::vector<V2>& axis, float width, float u, Rng& rng) {
    const Colour gold = hex(0xead2a0), dark = hex(0xbf9a5e);
    // All tufts are oriented by the line from the first to the last axis point, not by the local
    // curve.
    const float a = std::atan2(axis.back().y - axis.front().y, axis.back().x - axis.front().x);
    for (std::size_t i = 0; i < axis.size(); ++i) {
        const float t = float(i) / float(axis.size() - 1);
        // Full in the middle, narrowing to the stalk and to a soft tip.
        const float hw = width * std::sin((0.12f + 0.88f * t) * kPi) * (1 - 0.25f * t) + 4 * u;
        const V2 p = axis[i];
        for (int k = 0; k < 7; ++k) {
            const V2 at = p + polar(a + kPi / 2, rng.range(-hw, hw) * 0.8f) + polar(a, rng.range(0, 14) * u);
            // Seven soft, 22%-opaque ellipses per point build up the plume's body by overlap
            // instead of one solid shape.
            ellipse(c, at, hw * 0.55f, hw * 0.22f, a + rng.range(-0.35f, 0.35f), 8 * u,
                    withAlpha(mix(gold, dark, rng.uniform() * 0.6f), 0.22f));
        }
        for (int k = 0; k < 8; ++k) {
            const V2 side = polar(a + kPi / 2, rng.range(-hw, hw));
            const V2 q = p + side + polar(a + rng.range(-0.3f, 0.3f), rng.range(10, hw * 0.9f + 12));
            // Eight thin strands per point start partway out from the axis and reach beyond the
            // body, giving the plume its ragged edge.
            stem(c, {p + side * 0.3f, q}, 1.4f * u, 0.5f * u, withAlpha(mix(gold, dark, rng.uniform()), 0.45f));
        }
    }
}

void pampas(Canvas& c) {
    Rng rng(15);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // Plumes go on their own canvas so the blur below softens only them; stalks and blades are
    // drawn straight onto c and stay sharp.
    Canvas plumes(c.width(), c.height());
    const int count = portrait(c) ? 9 : 14;
    for (int i = 0; i < count; ++i) {
        // Denser towards the two sides so the middle of the frame stays open.
        float fx = rng.uniform();
        // This mapping pushes bases towards the sides and leaves a gap: 0.25 maps to 0.0875, 0.75
        // to 0.9125, and values just either side of 0.5 jump from 0.35 to 0.65, so no base falls
        // in between.
        fx = fx < 0.5f ? fx * fx * 1.4f : 1 - (1 - fx) * (1 - fx) * 1.4f;
        const V2 base{w * fx, h + 10};
        const float height = h * rng.range(0.45f, 0.85f);
        const V2 top = base + V2{rng.range(-0.12f, 0.12f) * w, -height};
        const std::vector<V2> stalk = quadratic(base, base + V2{rng.range(-40, 40) * u, -height * 0.5f}, top, 24);
        stem(c, stalk, 4 * u, 2 * u, hex(0xb79b6a));
        // Only the part of the stalk from 60% of its points onward carries the plume.
        const std::size_t from = stalk.size() * 6 / 10;
        plume(plumes, std::vector<V2>(stalk.begin() + long(from), stalk.end()), rng.range(46, 66) * u, u, rng);
        // Long blades at the foot.
        for (int b = 0; b < 3; ++b) {
            const V2 tip = base + V2{rng.range(-160, 160) * u, -h * rng.range(0.15f, 0.35f)};
            LeafStyle st{hex(0xa89066), hex(0xc9b58a), 0.15f, rng.range(-0.2f, 0.2f), 0, 0.9f};
            leaf(c, base, tip, 7 * u, st);
        }
    }
    // Plumes are airy: soften them a touch so their strands read as fluff.
    blur(plumes, 1.5f * u);
    // Plumes are composited after all stalks and blades, so they lie on top of them.
    composite(c, plumes);
}

// ---- Bare branch (9:16) ----

void branchTree(Canvas& c, V2 at, float ang, float length, float radius, int depth, Colour col, Rng& rng,
                float bias = 0) {
    const V2 mid = at + polar(ang + rng.range(-0.15f, 0.15f), length * 0.5f);
    const V2 end = at + polar(ang + rng.range(-0.2f, 0.2f), length);
    stem(c, quadratic(at, mid, end, 10), radius, radius * 0.7f, col);
    // Recursion ends at depth 0 or when the radius drops below 1; the stem is drawn before the
    // check, so the last level is still drawn.
    if (depth == 0 || radius < 1) return;
    // Upper levels always fork in two; from depth 2 down a branch has two or three children.
    const int kids = depth > 2 ? 2 : 2 + int(rng.uniform() < 0.5f);
    for (int k = 0; k < kids; ++k) {
        // bias is added at every level, so the branch bends by a little more with each fork.
        const float a = ang + bias + rng.range(-0.7f, 0.7f);
        // Radius shrinks by 0.66 per level: 34u becomes about 2.8u after six levels (0.66⁶ ≈
        // 0.083).
        branchTree(c, end, a, length * rng.range(0.6f, 0.78f), radius * 0.66f, depth - 1, col, rng, bias);
    }
}

void bareBranch(Canvas& c) {
    Rng rng(16);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    // Both trees start just outside the right edge and grow leftwards, with opposite biases so
    // they bend apart.
    branchTree(c, {w + 30, h * 0.2f}, kPi * 1.05f, 520 * u, 34 * u, 6, hex(0x4a3b30), rng, -0.05f);
    branchTree(c, {w + 30, h * 0.64f}, kPi * 0.95f, 440 * u, 26 * u, 6, hex(0x3f342c), rng, 0.05f);
}

// ---- Dry hedge (16:9) ----

void dryHedge(Canvas& c) {
    Rng rng(17);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour browns[] = {hex(0x7a5a34), hex(0x8e6f3e), hex(0x5f4a2c), hex(0xa08250), hex(0x6d6a3a)};
    // Twigs first, then thousands of small dry leaves; the top edge is ragged.
    for (int i = 0; i < 140; ++i) {
        const V2 a{rng.range(0, w), h + 10};
        // Twigs are drawn before the leaves, so the leaves cover most of them.
        branchTree(c, a, -kPi / 2 + rng.range(-0.6f, 0.6f), rng.range(120, 260) * u, 5 * u, 3, hex(0x4a3826), rng);
    }
    for (int i = 0; i < 9000; ++i) {
        const float x = rng.range(-20, w + 20);
        // Noise along x makes the top edge of the hedge ragged instead of a straight line.
        const float top = h * (0.55f + 0.08f * fbm(x / (220 * u), 0.5f, 71, 3));
        // Raising a uniform number to 0.7 makes it larger, so leaves crowd towards the bottom; the
        // +10 lets some fall past the frame.
        const float y = top + (h - top) * std::pow(rng.uniform(), 0.7f) + 10;
        const float depth = (y - top) / (h - top);
        // Depth darkens leaves from about 1.1 at the top edge to about 0.6 at the bottom, so the
        // hedge's interior reads as shadow.
        LeafStyle st{shade(browns[rng.next() % 5], 0.6f + 0.5f * (1 - depth)), hex(0x4d3a22), 0.4f, rng.range(-0.2f, 0.2f), 0, 0.7f};
        const float l = rng.range(14, 26) * u;
        leafAt(c, {x, y}, rng.range(0, 2 * kPi), l, l * 0.35f, st);
    }
}

// ---- Dry palm frond (9:16) ----

void dryPalmFrond(Canvas& c) {
    Rng rng(18);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const auto frondAt = [&](V2 base, V2 k1, V2 k2, V2 tip, float scale) {
        const std::vector<V2> rachis = cubic(base, k1, k2, tip, 60);
        stem(c, rachis, 14 * u * scale, 3 * u * scale, hex(0x9c7f52));
        for (std::size_t i = 2; i + 1 < rachis.size(); ++i) {
            const float t = float(i) / float(rachis.size());
            const V2 d = rachis[i + 1] - rachis[i - 1];
            const float along = std::atan2(d.y, d.x);
            for (int side = -1; side <= 1; side += 2) {
                // Skipped leaflets also skip their later draws, so each gap changes the random
                // sequence for the rest of the frond.
                if (rng.uniform() < 0.12f) continue;  // gaps where leaflets broke off
                // Leaflets shorten from about 300 units near the base to about 100 at the tip,
                // times the frond's scale and a random factor.
                const float l = (300 - 200 * t) * u * scale * rng.range(0.85f, 1.1f);
                // The constant 0.35 rad is added on both sides, so every leaflet turns the same
                // way and the frond droops.
                const float a = along + float(side) * (0.55f + 0.25f * t) + 0.35f;  // drooping
                const Colour tan = mix(hex(0xc9ab74), hex(0x8a6a3e), rng.uniform());
                LeafStyle st{tan, hex(0xe0c48e), 0.2f, float(side) * rng.range(0.02f, 0.12f), 0, 0.9f};
                leafAt(c, rachis[i], a, l, 9 * u * scale, st);
            }
        }
    };
    frondAt({w + 40, h * 0.95f}, {w * 0.7f, h * 0.55f}, {w * 0.45f, h * 0.25f}, {w * 0.12f, h * 0.18f}, 1.0f);
    frondAt({w + 40, h * 0.55f}, {w * 0.8f, h * 0.42f}, {w * 0.65f, h * 0.4f}, {w * 0.45f, h * 0.48f}, 0.7f);
}

// ---- Near leaves (plates, out of focus) ----

void nearLeaves(Canvas& c) {
    Rng rng(19);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const Colour greens[] = {hex(0x2f5a22), hex(0x3f7330), hex(0x24481c), hex(0x567f2e)};
    // Big leaves reaching in from the edges, then defocused as if close to the lens.
    struct L { V2 base; float ang, len; };
    std::vector<L> leaves;
    for (int i = 0; i < 16; ++i) {
        // i % 4 picks the edge in turn, giving four leaves from each side, all aimed within ±0.7
        // rad of the frame's centre.
        const int edge = i % 4;
        const float s = rng.range(0.05f, 0.95f);
        V2 base = edge == 0 ? V2{-30, h * s} : edge == 1 ? V2{w + 30, h * s} : edge == 2 ? V2{w * s, -30} : V2{w * s, h + 30};
        const V2 toward = V2{w * 0.5f, h * 0.5f} - base;
        const float ang = std::atan2(toward.y, toward.x) + rng.range(-0.7f, 0.7f);
        leaves.push_back({base, ang, rng.range(260, 480) * u});
    }
    for (const L& l : leaves) {
        LeafStyle st{greens[rng.next() % 4], hex(0x7ea65a), 0.42f, rng.range(-0.15f, 0.15f), 0, 0.6f};
        stem(c, {l.base - polar(l.ang, 60 * u), l.base + polar(l.ang, l.len * 0.1f)}, 6 * u, 5 * u, hex(0x3d5e25));
        leafAt(c, l.base + polar(l.ang, l.len * 0.08f), l.ang, l.len, l.len * 0.3f, st);
    }
    // The blur acts on the whole canvas after every leaf is drawn, so anything drawn after it
    // would stay sharp.
    blur(c, 7 * u);
}

// ---- Foreground reeds (16:9) ----

void foregroundReeds(Canvas& c) {
    Rng rng(20);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    for (int i = 0; i < 46; ++i) {
        float fx = rng.uniform();
        // The same side-crowding mapping with 1.2 leaves no base between 0.3 and 0.7 of the width.
        fx = fx < 0.5f ? fx * fx * 1.2f : 1 - (1 - fx) * (1 - fx) * 1.2f;
        const V2 base{w * fx, h + 20};
        const V2 top = base + V2{rng.range(-80, 80) * u, -h * rng.range(0.35f, 0.95f)};
        const Colour col = mix(hex(0x6f7d3c), hex(0xa59a62), rng.uniform());
        // About half the reeds are stems, half of those ending in a thick brown bar; the other
        // half are narrow blades.
        if (rng.uniform() < 0.5f) {
            stem(c, quadratic(base, lerp(base, top, 0.5f) + V2{rng.range(-30, 30) * u, 0}, top, 16), 5 * u, 2 * u, col);
            if (rng.uniform() < 0.5f) {
                const V2 d = top - base;
                const float a = std::atan2(d.y, d.x);
                // The bar spans 20 to 120 units back from the tip along the reed's direction.
                bar(c, top - polar(a, 20 * u), top - polar(a, 120 * u), 11 * u, 11 * u, 1,
                    [&](const StrokePoint& p) { return cylinderShade(hex(0x6a4326), p.s, 0.1f); });
            }
        } else {
            LeafStyle st{col, shade(col, 1.2f), 0.12f, rng.range(-0.25f, 0.25f), 0, 0.95f};
            leaf(c, base, top, rng.range(8, 14) * u, st);
        }
    }
    blur(c, 3 * u);
}

// ---- Foreground branch (9:16) ----

void foregroundBranch(Canvas& c) {
    Rng rng(21);
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const std::vector<V2> main = cubic({w + 30, h * 0.08f}, {w * 0.7f, h * 0.12f}, {w * 0.45f, h * 0.22f}, {w * 0.18f, h * 0.42f}, 40);
    stem(c, main, 16 * u, 5 * u, hex(0x4a3a2c));
    // The side branch starts at main[12], so main must have at least 13 points.
    const std::vector<V2> side = cubic(main[12], {w * 0.6f, h * 0.3f}, {w * 0.58f, h * 0.45f}, {w * 0.5f, h * 0.6f}, 30);
    stem(c, side, 9 * u, 3 * u, hex(0x4a3a2c));
    // Looping over pointers to both twigs lets one leaf loop serve the main and the side branch.
    for (const auto* twig : {&main, &side})
        for (std::size_t i = 3; i < twig->size(); i += 2) {
            const V2 p = (*twig)[i];
            for (int k = 0; k < 2; ++k) {
                LeafStyle st{mix(hex(0x3a6b28), hex(0x5f8f34), rng.uniform()), hex(0x8fb86a), 0.38f, rng.range(-0.1f, 0.1f), 0.05f, 0.7f};
                const float l = rng.range(90, 150) * u;
                // Angles stay within 0.2 to 2.9 rad, so every leaf points where the sine is
                // positive and none the other way.
                leafAt(c, p, rng.range(0.2f, 2.9f), l, l * 0.3f, st);
            }
        }
    blur(c, 2.5f * u);
}

}  // namespace

// Cut-outs give their own size, and plates take the layout's size; landscape and portrait entries
// share one function that reads portrait(c), and with fixed seeds each render of the same function
// at the same size is identical.
std::vector<StillArt> botanicalArt() {
    return {
        {"cosmos-prototype-v1.png", cosmos, 1200, 1500},
        {"olive-prototype-v1.png", olive, 1600, 1000},
        {"bougainvillea-landscape.png", bougainvillea},
        {"bougainvillea-portrait.png", bougainvillea},
        {"fern-landscape.png", fern},
        {"fern-portrait.png", fern},
        {"pampas-landscape.png", pampas},
        {"pampas-portrait.png", pampas},
        {"bare-branch.png", bareBranch},
        {"dry-hedge.png", dryHedge},
        {"dry-palm-frond.png", dryPalmFrond},
        {"near-leaves-wide.png", nearLeaves},
        {"near-leaves-tall.png", nearLeaves},
        {"foreground-reeds-wide.png", foregroundReeds},
        {"foreground-branch-tall.png", foregroundBranch},
    };
}

}  // namespace assetgen

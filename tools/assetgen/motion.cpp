// The included movies. Each is a seamless loop: every motion is periodic in the
// loop phase (0..1), so the frame after the last one is the first again.
#include <mutex>

#include "art.h"
#include "media/catalog.h"

namespace assetgen {

namespace {

constexpr float kTau = 2 * kPi;

// ---- Swaying linen ----

void swayingLinen(Canvas& c, float phase) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    const float right = w * 0.34f;
    const auto sway = [&](float y) {
        // The wind moves the cloth more the further it hangs from the rod.
        const float k = y / h;
        return k * k * 60 * u * std::sin(kTau * phase + k * 1.8f) + k * 18 * u * std::sin(kTau * 2 * phase + 0.7f);
    };
    const auto hem = [&](float x) { return h * 0.9f + 14 * u * std::sin(x / (70 * u) + kTau * phase); };
    c.paint(-10, -10, right + 120 * u, h + 10, 6 * u,
            [&](float x, float y) { return std::max(x - right - sway(y), y - hem(x)); },
            [&](float x, float y, float) {
                // Irregular folds: two fold sizes, bent by slow noise and by the wind.
                const float xf = x - sway(y) * 0.8f;
                const float warp = 1.5f * fbm(xf / (300 * u), y / (700 * u), 5, 2) + 0.8f * std::sin(kTau * phase + y / h * 2);
                const float folds = 0.65f * std::cos(xf / (60 * u) * kPi + warp) + 0.35f * std::cos(xf / (23 * u) * kPi + 2 * warp);
                // Even translucency inside the cloth (the folds show in its shading):
                // smooth alpha ramps are what make alpha movies large.
                const float hemBand = y > hem(x) - 26 * u ? 0.9f : 1.f;
                return withAlpha(shade(hex(0xeee6d6), (0.8f + 0.2f * folds) * hemBand), 0.8f);
            });
    bar(c, {-10, 8 * u}, {right + 40 * u, 8 * u}, 8 * u, 8 * u, 1,
        [&](const StrokePoint& p) { return cylinderShade(hex(0x6b5237), p.s, 0.2f); });
}

// ---- Dry twig ----

void twig(Canvas& c, V2 at, float ang, float length, float radius, int depth, float sway, Rng& rng) {
    const float a = ang + sway * float(6 - depth) * 0.35f;
    const V2 mid = at + polar(a + rng.range(-0.12f, 0.12f), length * 0.5f);
    const V2 end = at + polar(a + rng.range(-0.15f, 0.15f), length);
    stroke(c, quadratic(at, mid, end, 8), radius, radius * 0.72f, 1,
           [&](const StrokePoint& p) { return cylinderShade(hex(0x6a5540), p.s, 0.15f); });
    if (depth == 0 || radius < 0.8f) {
        ellipse(c, end, radius * 2.2f, radius * 1.4f, a, 1, hex(0x8a6a44));  // dry bud
        return;
    }
    for (int k = 0; k < 2; ++k) {
        const float b = a + (k == 0 ? -1.f : 1.f) * rng.range(0.3f, 0.8f);
        twig(c, end, b, length * rng.range(0.6f, 0.75f), radius * 0.65f, depth - 1, sway, rng);
    }
}

void dryTwig(Canvas& c, float phase) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    Rng rng(101);  // same branch structure every frame
    const float sway = 0.035f * std::sin(kTau * phase) + 0.012f * std::sin(kTau * 3 * phase + 1);
    twig(c, {w + 20, h * 0.3f}, kPi * 1.08f, 600 * u, 26 * u, 6, sway, rng);
}

// ---- Reed stems ----

void reedStems(Canvas& c, float phase) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    Rng rng(102);
    for (int i = 0; i < 38; ++i) {
        float fx = rng.uniform();
        fx = fx < 0.5f ? fx * fx * 1.3f : 1 - (1 - fx) * (1 - fx) * 1.3f;
        const V2 base{w * fx, h + 10};
        const float height = h * rng.range(0.4f, 0.9f);
        const float p0 = rng.range(0, kTau);
        // Each stem bends with the wind; gusts travel across the frame.
        const float bend = (40 + 30 * std::sin(kTau * phase - fx * 3)) * u * (0.6f + 0.4f * std::sin(kTau * phase * 2 + p0));
        const V2 top = base + V2{bend + rng.range(-40, 40) * u, -height};
        const V2 ctrl = base + V2{bend * 0.2f, -height * 0.55f};
        const Colour col = mix(hex(0x7c8a48), hex(0xb7a46a), rng.uniform());
        if (i % 3 == 0) {
            LeafStyle st{col, shade(col, 1.15f), 0.1f, rng.range(-0.3f, 0.3f) + bend / (300 * u), 0, 0.95f};
            leaf(c, base, top, 9 * u, st);
        } else {
            stroke(c, quadratic(base, ctrl, top, 16), 4 * u, 2 * u, 1,
                   [&](const StrokePoint& p) { return cylinderShade(col, p.s, 0.15f); });
            if (i % 3 == 1) {
                const V2 d = top - ctrl;
                const float a = std::atan2(d.y, d.x);
                bar(c, top - polar(a, 10 * u), top - polar(a, 80 * u), 8 * u, 8 * u, 1,
                    [&](const StrokePoint& p) { return cylinderShade(hex(0x6b4526), p.s, 0.1f); });
            }
        }
    }
}

// ---- String lights ----

void stringLights(Canvas& c, float phase) {
    const float w = float(c.width()), h = float(c.height()), u = unit(c);
    Rng rng(103);
    const bool tall = portrait(c);
    const int strings = tall ? 3 : 2;
    for (int s = 0; s < strings; ++s) {
        const float y0 = h * (tall ? 0.1f + 0.3f * float(s) : 0.12f + 0.25f * float(s));
        const float sag = (tall ? 150 : 170) * u + 12 * u * std::sin(kTau * phase + float(s));
        const std::vector<V2> wire = catenary({-20, y0}, {w + 20, y0 + 30 * u}, sag, 200);
        stroke(c, wire, 2 * u, 2 * u, 1, hex(0x1c1c1c));
        for (std::size_t i = 10; i < wire.size(); i += 14) {
            const V2 p = wire[i] + V2{0, 16 * u};
            // Whole-number twinkle rates keep the loop seamless.
            const float rate = float(1 + rng.next() % 3);
            const float flick = 0.78f + 0.22f * std::sin(kTau * rate * phase + rng.range(0, kTau));
            glow(c, p + V2{0, 16 * u}, 16 * u, withAlpha(hex(0xffc46b), 0.75f * flick), 2.5f);
            ellipse(c, p + V2{0, 16 * u}, 13 * u, 19 * u, 0, 1, withAlpha(mix(hex(0xffb347), hex(0xfff4d6), flick), 1));
            rect(c, p.x - 5 * u, p.y - 4 * u, p.x + 5 * u, p.y + 2 * u, 1, hex(0x2a2a2a));
        }
    }
}

// ---- People ----

struct Outfit {
    Colour skin, hair, top, bottom, shoes;
};

// A person seen from the front or in profile, standing on `feet` (centre between
// the feet), `height` px tall. stride: leg and arm swing (-1..1) for walking;
// lean: sideways lean of the upper body in radians.
void person(Canvas& c, V2 feet, float height, float stride, float lean, bool profile, const Outfit& o,
            bool holdsGlass = false) {
    const float H = height;
    const V2 hip = feet + V2{0, -0.48f * H};
    const V2 neck = hip + rot(V2{0, -0.34f * H}, lean);
    const V2 head = neck + rot(V2{0, -0.045f * H}, lean * 1.3f);
    const float shoulder = profile ? 0.075f * H : 0.125f * H;
    const float hipW = profile ? 0.07f * H : 0.09f * H;
    const auto limb = [&](V2 a, V2 b, float ra, float rb, Colour col) {
        bar(c, a, b, ra, rb, 1.2f, [&](const StrokePoint& p) { return cylinderShade(col, p.s, 0.12f); });
    };
    // Legs.
    for (int side = -1; side <= 1; side += 2) {
        const float swing = profile ? stride * float(side) * 0.4f : 0.f;
        const V2 top = hip + V2{profile ? 0.f : float(side) * hipW * 0.5f, 0};
        const V2 knee = top + rot(V2{0, 0.25f * H}, swing);
        const V2 ankle = knee + rot(V2{0, 0.23f * H}, swing * 0.6f - (swing < 0 ? swing * 0.8f : 0));
        limb(top, knee, 0.05f * H, 0.04f * H, o.bottom);
        limb(knee, ankle, 0.04f * H, 0.028f * H, o.bottom);
        ellipse(c, ankle + V2{profile ? 0.03f * H : 0.f, 0.012f * H}, profile ? 0.05f * H : 0.03f * H, 0.018f * H, 0, 1.2f, o.shoes);
    }
    // Torso: a tapered block from shoulders to hips.
    const V2 sL = neck + rot(V2{-shoulder, 0.02f * H}, lean), sR = neck + rot(V2{shoulder, 0.02f * H}, lean);
    const V2 hL = hip + V2{-hipW, 0.03f * H}, hR = hip + V2{hipW, 0.03f * H};
    polygon(c, {sL, sR, hR, hL}, 1.5f, [&](float x, float, float) {
        const float k = clamp01((x - hL.x) / (hR.x - hL.x + 1e-3f));
        return shade(o.top, 0.75f + 0.35f * std::sin(k * kPi) + 0.1f * (1 - k));
    });
    ellipse(c, lerp(sL, sR, 0.5f) + V2{0, 0.01f * H}, shoulder * 1.02f, 0.045f * H, lean, 1.2f, o.top);
    if (!profile) {
        // Open collar: a light shirt showing in a V below the neck.
        const V2 top = lerp(sL, sR, 0.5f);
        polygon(c, {top + V2{-0.035f * H, 0}, top + V2{0.035f * H, 0}, top + V2{0, 0.11f * H}}, 1.2f, hex(0xe9e6df));
        bar(c, top + V2{-0.036f * H, 0}, top + V2{-0.004f * H, 0.115f * H}, 0.006f * H, 0.006f * H, 1.2f, shade(o.top, 0.7f));
        bar(c, top + V2{0.036f * H, 0}, top + V2{0.004f * H, 0.115f * H}, 0.006f * H, 0.006f * H, 1.2f, shade(o.top, 0.7f));
    }
    // Rounded shoulders.
    for (int side = -1; side <= 1; side += 2)
        ellipse(c, (side < 0 ? sL : sR) + V2{-float(side) * 0.02f * H, 0.022f * H}, 0.038f * H, 0.036f * H, 0, 1.2f, o.top);
    // Arms.
    for (int side = -1; side <= 1; side += 2) {
        // Arms hang from just inside the shoulder line, under a rounded cap.
        const V2 sh = (side < 0 ? sL : sR) + V2{-float(side) * 0.022f * H, 0.012f * H};
        const float swing = profile ? -stride * float(side) * 0.45f : 0.08f * float(side);
        if (holdsGlass && side < 0) {
            // Forearm raised, holding a wine glass at chest height.
            const V2 elbow = sh + V2{0.01f * H, 0.2f * H};
            const V2 hand = elbow + V2{0.08f * H, -0.07f * H};
            limb(sh, elbow, 0.035f * H, 0.03f * H, o.top);
            limb(elbow, hand, 0.03f * H, 0.022f * H, o.top);
            ellipse(c, hand, 0.022f * H, 0.022f * H, 0, 1.2f, o.skin);
            const V2 bowl = hand + V2{0, -0.075f * H};
            bar(c, hand + V2{0, 0.01f * H}, bowl, 0.004f * H, 0.004f * H, 1, hex(0xdfe6ea, 0.8f));
            ellipse(c, bowl + V2{0, -0.02f * H}, 0.028f * H, 0.035f * H, 0, 1.2f, [&](float x, float y) {
                return y > 0.1f ? hex(0x7a1d2e, 0.95f) : withAlpha(hex(0xe8eef2), 0.45f + 0.3f * std::abs(x));
            });
            continue;
        }
        const V2 elbow = sh + rot(V2{0, 0.17f * H}, swing);
        const V2 hand = elbow + rot(V2{0, 0.16f * H}, swing * 1.3f + (profile ? 0.2f : 0.f));
        limb(sh, elbow, 0.035f * H, 0.03f * H, o.top);
        limb(elbow, hand, 0.03f * H, 0.022f * H, o.top);
        ellipse(c, hand + rot(V2{0, 0.02f * H}, swing), 0.02f * H, 0.026f * H, 0, 1.2f, o.skin);
    }
    // Neck, head and hair.
    limb(neck + V2{0, 0.01f * H}, head, 0.03f * H, 0.028f * H, shade(o.skin, 0.85f));
    const V2 face = head + V2{0, -0.045f * H};
    ellipse(c, face, profile ? 0.05f * H : 0.052f * H, 0.064f * H, lean, 1.2f, [&](float x, float y) {
        return shade(o.skin, 1.02f - 0.15f * x - 0.05f * y);
    });
    ellipse(c, face + V2{profile ? -0.012f * H : 0.f, -0.028f * H}, 0.056f * H, 0.045f * H, lean, 1.2f, o.hair);
}

const Outfit kGuest{hex(0xc99a7c), hex(0x2b1e16), hex(0x1f2a44), hex(0x25252a), hex(0x121212)};
const Outfit kPasser{hex(0xa8775a), hex(0x161210), hex(0x6e2f2a), hex(0x2f3238), hex(0x1a1a1a)};

// ---- Event guest ----
//
// A guest with a glass standing near the right edge, framed so that the visible
// anchor of every frame lies at the catalogue anchor of "Event guest / Video".

void drawGuest(Canvas& c, float phase, V2 offset) {
    const float w = float(c.width()), h = float(c.height());
    const float breathe = std::sin(kTau * phase);
    const float shift = 2.5f * unit(c) * std::sin(kTau * phase + 0.6f);
    person(c, V2{w * 0.885f + shift, h * 1.28f} + offset, h * 1.05f, 0, 0.01f * breathe, false, kGuest, true);
}

void eventGuest(Canvas& c, float phase) {
    // The framing offset is measured once per movie size on the first frame.
    static std::mutex mutex;
    static int measuredW = 0, measuredH = 0;
    static V2 offset;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (measuredW != c.width() || measuredH != c.height()) {
            const quil::CatalogEntry& e = quil::catalog[59];
            Canvas probe(c.width(), c.height());
            drawGuest(probe, 0, {});
            const V2 at = visibleAnchor(probe);
            offset = {(float(e.anchorX) - at.x) * float(c.width()), (float(e.anchorY) - at.y) * float(c.height())};
            measuredW = c.width();
            measuredH = c.height();
        }
    }
    drawGuest(c, phase, offset);
}

// ---- Passing guest wipe ----
//
// A guest walks across close to the camera; at phase 0 they are in the middle
// of the frame and they walk out to the right and in again from the left.

void passingGuest(Canvas& c, float phase) {
    const float w = float(c.width()), h = float(c.height());
    const float figure = h * 0.9f;
    const float span = w + figure * 0.6f;  // fully out of the frame at the wrap
    float x = w * 0.5f + span * phase;
    if (x > w + figure * 0.3f) x -= span;
    const int steps = 10;  // whole strides per loop
    const float stride = std::sin(kTau * steps * phase);
    const float bob = std::abs(std::cos(kTau * steps * phase)) * 0.012f * h;
    person(c, {x, h * 0.955f - bob}, figure, stride, 0.03f, true, kPasser);
}

}  // namespace

std::vector<MovieArt> movieArt() {
    return {
        {"swaying-linen.mov", swayingLinen, 96, 0.0f},
        {"swaying-dry-twig.mov", dryTwig, 96, 0.0f},
        {"reed-stems.mov", reedStems, 96, 0.0f},
        {"string-lights-wide.mov", stringLights, 72, 0.0f},
        {"string-lights-tall.mov", stringLights, 72, 0.0f},
        {"event-guest.mov", eventGuest, 96, 0.0f},
        {"passing-guest-wipe.mov", passingGuest, 120, 0.0f},
    };
}

}  // namespace assetgen

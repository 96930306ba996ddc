#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "compositing/blend.h"
#include "compositing/prepare.h"
#include "compositing/render_cpu.h"
#include "cpu_variants.h"
#include "host_frame.h"
#include "kit/pixel_diff.h"

namespace {

using quil::PreparedLayer;
using quiltest::HostFrame;
using quil::test::maxAbsDiff;
using quiltest::Px;
using quiltest::Rows;

template <class F>
quil::SharedRGBA makeImage(int w, int h, F f) {
    auto img = std::make_shared<quil::RGBA>(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const Px p = f(c, r);
            std::memcpy(img->row(r) + c * 4, p.data(), 16);
        }
    return img;
}

quil::SharedRGBA uniformImage(int w, int h, Px p) {
    return makeImage(w, h, [p](int, int) { return p; });
}

// An image whose pixel (c, r) sits exactly on layer-space pixel (col0 + c, row0 + r).
PreparedLayer placed(quil::SharedRGBA img, int col0, int row0) {
    PreparedLayer p;
    p.rect = {std::max(col0 - 1, 0), std::max(row0 - 1, 0), col0 + img->width + 1, row0 + img->height + 1};
    p.u = {1, 0, -0.5f - float(col0)};
    p.v = {0, 1, -0.5f - float(row0)};
    p.asset = std::move(img);
    return p;
}

// A layer three frame widths across: the frame sees only its image's middle.
quil::Layer wideLayer() {
    quil::Layer l;
    l.size = 3;
    return l;
}

// A glass layer with a uniform map of normal (nx, ny) (image rows down), reflection
// `blue` and full coverage, placed by quil::prepare for a W x H frame.
PreparedLayer glassLayer(int W, int H, float nx, float ny, float blue, float refraction,
                         quil::Layer l = wideLayer()) {
    PreparedLayer p = quil::prepare(uniformImage(16, 16, {0.5f + 0.5f * nx, 0.5f + 0.5f * ny, blue, 1}), 16, l,
                                    quil::Motion{}, W, H);
    p.glassKind = 1;
    p.refraction = refraction;
    return p;
}

quil::Window whole(const quil::Surface& s) { return {s.x0, s.y0, s.x1, s.y1}; }

// Source pixels with colours that differ by position; alpha 0.5.
Px textured(int x, int y) { return {0.1f + 0.01f * x, 0.2f + 0.01f * y, 0.5f, 0.5f}; }

// Known answers, checked in every CPU variant this processor runs.
class RenderCPU : public testing::TestWithParam<quil::CpuVariant> {
protected:
    void render(const quil::Surface& src, const quil::Surface& dst, quil::Window window,
                const std::vector<PreparedLayer>& layers) const {
        quil::renderCPU(src, dst, window, layers, GetParam());
    }
};

TEST_P(RenderCPU, NoLayersCopiesTheSourceWithConversions) {
    struct Case {
        const char* why;
        Rows srcRows;
        int srcPad;
        Rows dstRows;
        int dstPad;
        bool srcUnpremultiplied, srcOpaque, dstUnpremultiplied;
        float colourFactor, alpha;  // expected: source rgb * colourFactor, this alpha
    };
    const Case cases[] = {
        {"plain copy", Rows::bottomFirst, 0, Rows::bottomFirst, 0, false, false, false, 1, 0.5f},
        {"negative row bytes both sides", Rows::topFirst, 0, Rows::topFirst, 0, false, false, false, 1, 0.5f},
        {"padded rows, mixed order", Rows::bottomFirst, 3, Rows::topFirst, 5, false, false, false, 1, 0.5f},
        {"unpremultiplied source is premultiplied", Rows::topFirst, 0, Rows::bottomFirst, 0, true, false, false, 0.5f,
         0.5f},
        {"opaque source reads alpha 1", Rows::bottomFirst, 2, Rows::bottomFirst, 0, false, true, false, 1, 1},
        {"opaque before unpremultiplied", Rows::bottomFirst, 0, Rows::bottomFirst, 0, true, true, false, 1, 1},
        {"unpremultiplied destination", Rows::bottomFirst, 0, Rows::topFirst, 1, false, false, true, 2, 0.5f},
        {"unpremultiplied both ways round-trips", Rows::topFirst, 0, Rows::bottomFirst, 0, true, false, true, 1,
         0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostFrame src(-3, 2, 9, 7, c.srcRows, c.srcPad);
        src.surface.unpremultiplied = c.srcUnpremultiplied;
        src.surface.opaque = c.srcOpaque;
        src.fill(textured);
        HostFrame dst(-3, 2, 9, 7, c.dstRows, c.dstPad, 7.0f);
        dst.surface.unpremultiplied = c.dstUnpremultiplied;
        render(src.surface, dst.surface, whole(dst.surface), {});
        for (int y = 2; y < 7; ++y)
            for (int x = -3; x < 9; ++x) {
                const Px s = textured(x, y);
                const Px want = {s[0] * c.colourFactor, s[1] * c.colourFactor, s[2] * c.colourFactor, c.alpha};
                ASSERT_LE(maxAbsDiff(dst.get(x, y), want), 1e-6f) << x << "," << y;
            }
        if (c.dstPad > 0) {
            EXPECT_EQ(dst.storage[dst.rowFloats - 1], 7.0f) << "row padding written";
        }
    }
}

TEST_P(RenderCPU, TransparentPixelsAreNotDividedByZero) {
    HostFrame src(0, 0, 2, 1);
    src.set(0, 0, {0.3f, 0.3f, 0.3f, 0});  // light without coverage
    src.set(1, 0, {0, 0, 0, 0});
    HostFrame dst(0, 0, 2, 1);
    dst.surface.unpremultiplied = 1;
    render(src.surface, dst.surface, whole(dst.surface), {});
    EXPECT_EQ(dst.get(0, 0), (Px{0.3f, 0.3f, 0.3f, 0}));
    EXPECT_EQ(dst.get(1, 0), (Px{0, 0, 0, 0}));
}

// Source and destination with different bounds, a window reaching past both: the
// part outside the source is transparent black, nothing outside the window and
// the destination is written (row padding included).
TEST_P(RenderCPU, WindowPartlyOutsideTheSource) {
    HostFrame src(0, 0, 8, 6, Rows::bottomFirst, 0);
    src.fill([](int x, int y) { return Px{float(x), float(y), 1, 1}; });
    HostFrame dst(-4, -2, 12, 10, Rows::topFirst, 4, 7.0f);
    const std::vector<float> before = dst.storage;
    const quil::Window window{-2, -1, 10, 14};
    render(src.surface, dst.surface, window, {});

    HostFrame expected(-4, -2, 12, 10, Rows::topFirst, 4, 7.0f);
    for (int y = -1; y < 10; ++y)
        for (int x = -2; x < 10; ++x)
            expected.set(x, y, src.surface.contains(x, y) ? src.get(x, y) : Px{0, 0, 0, 0});
    ASSERT_EQ(dst.storage.size(), expected.storage.size());
    for (std::size_t k = 0; k < dst.storage.size(); ++k) ASSERT_EQ(dst.storage[k], expected.storage[k]) << k;
    EXPECT_NE(dst.storage, before);
}

TEST_P(RenderCPU, EmptyOrOutsideWindowsWriteNothing) {
    HostFrame src(0, 0, 4, 4);
    src.fill([](int, int) { return Px{1, 1, 1, 1}; });
    const std::vector<PreparedLayer> layers = {placed(uniformImage(2, 2, {1, 0, 0, 1}), 1, 1)};
    const quil::Window windows[] = {{0, 0, 0, 4}, {2, 3, 2, 1}, {10, 0, 20, 4}, {0, -9, 4, -1}};
    for (const quil::Window& w : windows) {
        HostFrame dst(0, 0, 4, 4, Rows::bottomFirst, 0, 7.0f);
        render(src.surface, dst.surface, w, layers);
        for (float v : dst.storage) ASSERT_EQ(v, 7.0f);
    }
}

// An image prepared for the frame shows pixel for pixel where the layer geometry
// puts it: host rows count upwards, layer-space rows downwards.
TEST_P(RenderCPU, PreparedImageLandsOnItsPixels) {
    struct Case {
        const char* why;
        bool flipH, flipV;
        Rows dstRows;
    };
    const Case cases[] = {
        {"plain", false, false, Rows::bottomFirst},
        {"flipH mirrors columns", true, false, Rows::topFirst},
        {"flipV mirrors rows", false, true, Rows::bottomFirst},
    };
    const int W = 40, H = 40, w = 6, h = 4;
    const auto img = makeImage(w, h, [](int c, int r) { return Px{float(c + 1), float(r + 1), 0, 1}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::Layer l;
        l.size = double(w) / W;  // one image pixel per output pixel
        l.flipH = c.flipH;
        l.flipV = c.flipV;
        const PreparedLayer p = quil::prepare(img, w, l, quil::Motion{}, W, H);
        // Source bounds offset from the origin; the destination larger than the source.
        HostFrame src(5, -3, 5 + W, -3 + H);
        HostFrame dst(0, -10, 60, 50, c.dstRows);
        render(src.surface, dst.surface, whole(dst.surface), {p});
        // Image pixel (c, r) covers layer-space pixel (17 + c, 18 + r).
        for (int r = -1; r <= h; ++r)
            for (int k = -1; k <= w; ++k) {
                const int x = 5 + 17 + k, y = -3 + H - 1 - (18 + r);
                Px want = {0, 0, 0, 0};
                if (k >= 0 && k < w && r >= 0 && r < h) {
                    const int ic = c.flipH ? w - 1 - k : k, ir = c.flipV ? h - 1 - r : r;
                    want = {float(ic + 1), float(ir + 1), 0, 1};
                }
                ASSERT_LE(maxAbsDiff(dst.get(x, y), want), 1e-5f) << k << "," << r;
            }
    }
}

TEST_P(RenderCPU, LayersComposeBottomFirstWithOpacityAndGain) {
    HostFrame src(0, 0, 6, 4);
    src.fill([](int, int) { return Px{1, 1, 1, 1}; });
    const auto red = uniformImage(6, 4, {1, 0, 0, 1});
    const auto green = uniformImage(2, 2, {0, 0.4f, 0, 1});
    struct Case {
        const char* why;
        std::vector<PreparedLayer> layers;
        int x, y;  // host pixel checked (row 3 is layer-space row 0)
        Px want;
    };
    PreparedLayer redAll = placed(red, 0, 0);
    PreparedLayer greenTop = placed(green, 0, 0);
    PreparedLayer faint = placed(red, 0, 0);
    faint.opacity = 0.5f;
    faint.gain = 1.0f;  // one stop brighter at opacity 0.5: colour x1, alpha x0.5
    PreparedLayer added = placed(uniformImage(6, 4, {1, 1, 1, 1}), 0, 0);
    added.blendMode = quil::kBlendAdd;
    PreparedLayer invisible = placed(red, 0, 0);
    invisible.opacity = 0;
    invisible.gain = 0;
    invisible.blendMode = quil::kBlendMultiply;
    PreparedLayer uncovered = placed(uniformImage(6, 4, {0.5f, 0.5f, 0.5f, 0}), 0, 0);
    // Half-way between an opaque red pixel and a transparent one: half coverage.
    PreparedLayer halfway = placed(makeImage(2, 1, [](int c, int) { return c == 0 ? Px{1, 0, 0, 1} : Px{}; }), 0, 3);
    halfway.u.z += 0.5f;
    halfway.blendMode = quil::kBlendMultiply;
    PreparedLayer invisibleGlass = glassLayer(6, 4, 0.7f, -0.3f, 0.4f, 3);
    invisibleGlass.opacity = 0;
    invisibleGlass.gain = 0;
    invisibleGlass.veil = 0.5f;
    const Case cases[] = {
        {"the upper layer covers the lower", {redAll, greenTop}, 0, 3, {0, 0.4f, 0, 1}},
        {"outside the upper layer the lower shows", {redAll, greenTop}, 4, 3, {1, 0, 0, 1}},
        {"opacity scales alpha, gain colour", {faint}, 2, 2, {1.5f, 0.5f, 0.5f, 1}},
        {"add over white gives 2", {added}, 2, 2, {2, 2, 2, 1}},
        {"opacity 0 leaves the output untouched", {invisible}, 2, 2, {1, 1, 1, 1}},
        {"image pixels without coverage add no light", {uncovered}, 2, 2, {1, 1, 1, 1}},
        // Multiply over white: b (1 - 0.5) + 0.5 * Cb * Cs with Cs = red.
        {"a zero-alpha neighbour halves the coverage", {halfway}, 0, 0, {1, 0.5f, 0.5f, 1}},
        {"glass with opacity 0 is invisible", {invisibleGlass}, 2, 2, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostFrame dst(0, 0, 6, 4);
        render(src.surface, dst.surface, whole(dst.surface), c.layers);
        EXPECT_LE(maxAbsDiff(dst.get(c.x, c.y), c.want), 1e-6f);
    }
}

// Each blend mode reaches quil::blendOver with the layer's colour times gain and
// alpha times opacity (clamped to 1).
TEST_P(RenderCPU, BlendModesUseTheLayersColourAndCoverage) {
    HostFrame src(0, 0, 1, 1);
    const Px backdrop = {0.3f, 0.2f, 0.1f, 0.8f};
    src.set(0, 0, backdrop);
    const Px fg = {0.4f, 0.6f, 0.2f, 0.8f};
    for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        PreparedLayer p = placed(uniformImage(1, 1, fg), 0, 0);
        p.opacity = 1.5f;
        p.gain = 0.75f;
        p.blendMode = mode;
        HostFrame dst(0, 0, 1, 1);
        render(src.surface, dst.surface, whole(dst.surface), {p});
        const Px s = {fg[0] * 0.75f, fg[1] * 0.75f, fg[2] * 0.75f, 1.0f};
        Px want = backdrop;
        quil::blendOver(s.data(), want.data(), mode);
        EXPECT_LE(maxAbsDiff(dst.get(0, 0), want), 1e-6f);
    }
}

// Without refraction the glass passes the pixel behind it, changed only by the
// veil, the reflection (blue channel, at most 0.4) and exposure.
TEST_P(RenderCPU, GlassWithoutRefractionKeepsEachPixel) {
    struct Case {
        const char* why;
        float blue, veil, opacity, gain;
        bool unpremultipliedSource;
    };
    const Case cases[] = {
        {"clear glass passes the source", 0, 0, 1, 1, false},
        {"veil, reflection and exposure", 0.3f, 0.2f, 1, 2, false},
        {"reflection is limited to 0.4", 0.9f, 0, 1, 1, false},
        {"exposure is gain over opacity", 0.1f, 0.1f, 0.5f, 1, false},
        {"unpremultiplied source is premultiplied first", 0.3f, 0.5f, 1, 1, true},
    };
    const int W = 12, H = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostFrame src(0, 0, W, H, Rows::topFirst);
        src.surface.unpremultiplied = c.unpremultipliedSource;
        src.fill(textured);
        PreparedLayer g = glassLayer(W, H, 0.8f, -0.6f, c.blue, 0);
        g.veil = c.veil;
        g.opacity = c.opacity;
        g.gain = c.gain;
        HostFrame dst(0, 0, W, H);
        render(src.surface, dst.surface, whole(dst.surface), {g});
        const float r = std::min(c.blue, 0.4f);
        const float tint[3] = {0.92f, 0.97f, 1.0f};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                Px t = textured(x, y);
                if (c.unpremultipliedSource) {
                    for (int k = 0; k < 3; ++k) t[k] *= t[3];
                }
                // Glass over its own background: colour * opacity + background * (1 - opacity).
                Px want;
                for (int k = 0; k < 3; ++k) {
                    const float glass = ((t[k] * (1 - c.veil) + t[3] * c.veil) * (1 - r) + t[3] * r * tint[k]) *
                                        (c.gain / c.opacity);
                    want[k] = glass * c.opacity + t[k] * (1 - c.opacity);
                }
                want[3] = t[3];
                ASSERT_LE(maxAbsDiff(dst.get(x, y), want), 1e-5f) << x << "," << y;
            }
    }
}

// The map's normal, turned by the layer's rotation and flips (not its scale),
// displaces the light by `refraction` output pixels; layer space points down.
TEST_P(RenderCPU, GlassRefractionDirection) {
    struct Case {
        const char* why;
        float nx, ny;
        double angle;
        bool flipH, flipV;
        int di, dj;  // host offset of the pixel that shows through
    };
    const Case cases[] = {
        {"normal to the right", 1, 0, 0, false, false, 3, 0},
        {"normal down the image is down the screen", 0, 1, 0, false, false, 0, -3},
        {"a quarter turn sends right to down", 1, 0, 90, false, false, 0, -3},
        {"flipH mirrors it", 1, 0, 0, true, false, -3, 0},
        {"flipV mirrors it", 0, 1, 0, false, true, 0, 3},
        {"diagonal", -1, -1, 0, false, false, -3, 3},
    };
    const int W = 40, H = 30;
    for (const Rows order : {Rows::bottomFirst, Rows::topFirst}) {
        HostFrame src(0, 0, W, H, order);
        src.fill([](int x, int y) { return Px{float(x), float(y), 0, 1}; });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            quil::Layer l = wideLayer();
            l.angle = c.angle;
            l.flipH = c.flipH;
            l.flipV = c.flipV;
            l.size = 7;  // a scale that must not change the displacement
            const PreparedLayer g = glassLayer(W, H, c.nx, c.ny, 0, 3, l);
            HostFrame dst(0, 0, W, H);
            render(src.surface, dst.surface, whole(dst.surface), {g});
            const Px got = dst.get(20, 15);
            EXPECT_NEAR(got[0], 20 + c.di, 1e-3);
            EXPECT_NEAR(got[1], 15 + c.dj, 1e-3);
        }
    }
}

TEST_P(RenderCPU, GlassDispersionSofteningAndClamping) {
    const int W = 40, H = 30;
    HostFrame ramp(0, 0, W, H);
    ramp.fill([](int x, int) { return Px{float(x), float(x), float(x), 1}; });
    HostFrame impulse(0, 0, W, H);
    impulse.fill([](int x, int y) { return x == 20 && y == 15 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1}; });

    struct Case {
        const char* why;
        HostFrame* src;
        float refraction, dispersion, radius;
        int x, y;
        Px want;
    };
    const Case cases[] = {
        {"red bends more, blue less", &ramp, 4, 0.5f, 0, 10, 15, {16, 14, 12, 1}},
        {"without refraction fringing moves nothing", &ramp, 0, 0.5f, 0, 10, 15, {10, 10, 10, 1}},
        {"light from beyond the edge is the edge", &ramp, 100, 0, 0, 5, 15, {39, 39, 39, 1}},
        {"softening: centre keeps 0.4", &impulse, 0, 0, 1, 20, 15, {0.4f, 0.4f, 0.4f, 1}},
        {"softening: each side tap 0.15", &impulse, 0, 0, 1, 21, 15, {0.15f, 0.15f, 0.15f, 1}},
        {"softening: vertical tap", &impulse, 0, 0, 1, 20, 14, {0.15f, 0.15f, 0.15f, 1}},
        {"softening: no diagonal tap", &impulse, 0, 0, 1, 21, 16, {0, 0, 0, 1}},
        {"softening below 0.01 is off", &impulse, 0, 0, 0.009f, 21, 15, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PreparedLayer g = glassLayer(W, H, 1, 0, 0, c.refraction);
        g.dispersion = c.dispersion;
        g.radius = c.radius;
        HostFrame dst(0, 0, W, H);
        render(c.src->surface, dst.surface, whole(dst.surface), {g});
        EXPECT_LE(maxAbsDiff(dst.get(c.x, c.y), c.want), 1e-4f);
    }
}

// Bounds beyond 2^24 are not exact as floats: the last column and row round up
// past the source, and light bent beyond them must still come from the edge.
TEST_P(RenderCPU, GlassLightFromBeyondTheEdgeOfASourceFarFromTheOrigin) {
    const int W = 40, H = 8, x0 = 1 << 25, y0 = 1 << 25;  // last column and row round up
    HostFrame src(x0, y0, x0 + W, y0 + H);
    src.fill([&](int x, int y) { return Px{float(x - x0), float(y - y0), 0, 1}; });
    const PreparedLayer g = glassLayer(W, H, 1, -1, 0, 200);  // right and up the screen
    HostFrame dst(x0, y0, x0 + W, y0 + H);
    render(src.surface, dst.surface, whole(dst.surface), {g});
    for (int y = y0; y < y0 + H; ++y)
        for (int x = x0; x < x0 + W; ++x) ASSERT_EQ(dst.get(x, y), (Px{W - 1, H - 1, 0, 1})) << x - x0 << "," << y - y0;
}

// Glass above an image layer sees that layer: the pixel checked lies outside the
// red square, and red reaches it only through the glass. Glass alone sees only the
// source. Intermediate steps stay premultiplied whatever the surfaces' flags.
TEST_P(RenderCPU, GlassOverAnImageLayerRefractsIt) {
    const int W = 40, H = 30;
    const Px blue = {0, 0, 1, 0.5f};  // unpremultiplied in the source
    const auto red = uniformImage(5, 5, {1, 0, 0, 1});
    const auto green = uniformImage(2, 2, {0, 1, 0, 1});
    const PreparedLayer square = placed(red, 20, 10);  // layer cols 20..24, rows 10..14
    const PreparedLayer glass = glassLayer(W, H, 1, 0, 0, 5);
    const PreparedLayer topSquare = placed(green, 30, 20);
    const int row = H - 1 - 12;  // host row of layer-space row 12

    HostFrame src(0, 0, W, H, Rows::topFirst);
    src.surface.unpremultiplied = 1;
    src.fill([&](int, int) { return blue; });
    struct Case {
        const char* why;
        std::vector<PreparedLayer> layers;
        int x, y;
        Px want;  // unpremultiplied, as the destination stores it
    };
    const Case cases[] = {
        {"glass bends the red square into view", {square, glass}, 16, row, {1, 0, 0, 1}},
        {"and away from where it was", {square, glass}, 21, row, blue},
        {"glass alone sees only the source", {glass}, 16, row, blue},
        {"a layer above the glass is not refracted", {square, glass, topSquare}, 30, H - 1 - 20, {0, 1, 0, 1}},
        {"the glass still sees the square under it", {square, glass, topSquare}, 16, row, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostFrame dst(0, 0, W, H);
        dst.surface.unpremultiplied = 1;
        render(src.surface, dst.surface, whole(dst.surface), c.layers);
        EXPECT_LE(maxAbsDiff(dst.get(c.x, c.y), c.want), 1e-5f);
    }
}

TEST_P(RenderCPU, EmptySourceGivesTransparentBackground) {
    HostFrame src(0, 0, 0, 0);
    HostFrame dst(0, 0, 8, 8, Rows::bottomFirst, 0, 7.0f);
    const PreparedLayer glass = glassLayer(8, 8, 1, 0, 0.2f, 5);
    const PreparedLayer square = placed(uniformImage(2, 2, {1, 0, 0, 1}), 3, 3);
    for (const auto& layers : {std::vector<PreparedLayer>{}, {glass}, {square, glass}}) {
        render(src.surface, dst.surface, whole(dst.surface), layers);
        for (float v : dst.storage) ASSERT_EQ(v, 0.0f);
    }
}

// A scene with every blend mode, rotation, flips and glass (refracting the layers
// below it when `withGlassOnTop`).
std::vector<PreparedLayer> busyScene(int W, int H, bool withGlassOnTop) {
    std::vector<PreparedLayer> layers;
    const auto picture = makeImage(64, 48, [](int c, int r) {
        const float a = 0.25f + 0.75f * float((c * 7 + r * 3) % 11) / 10;
        return Px{a * float(c) / 64, a * float(r) / 48, a * float((c ^ r) & 15) / 15, a};
    });
    for (int mode = 0; mode <= 5; ++mode) {
        quil::Layer l;
        l.x = 0.2 + 0.12 * mode;
        l.y = 0.3 + 0.08 * mode;
        l.size = 0.5;
        l.angle = 10 + 37 * mode;
        l.flipH = mode % 2;
        l.opacity = 0.9;
        l.exposure = 0.3 * mode - 0.5;
        l.blendMode = mode;
        layers.push_back(quil::prepare(picture, 64, l, quil::Motion{}, W, H));
    }
    if (withGlassOnTop) {
        const auto map = makeImage(32, 32, [](int c, int r) {
            return Px{0.5f + 0.4f * std::sin(c * 0.7f), 0.5f + 0.4f * std::cos(r * 0.5f), 0.2f, c > 2 ? 1.0f : 0.5f};
        });
        quil::Layer l;
        l.size = 0.8;
        l.angle = -15;
        PreparedLayer g = quil::prepare(map, 32, l, quil::Motion{}, W, H);
        g.glassKind = 3;
        g.refraction = 6;
        g.dispersion = 0.1f;
        g.radius = 1.5f;
        g.veil = 0.1f;
        layers.push_back(g);
    }
    return layers;
}

// A glass layer without softening (the common case at render time): turned, with
// clear holes in its map, blended with `mode`, dispersing colour unless `dispersion`
// is 0.
PreparedLayer sharpGlass(int W, int H, int mode, float dispersion) {
    const auto map = makeImage(40, 36, [](int c, int r) {
        const float a = (c * 3 + r) % 13 == 0 ? 0.0f : 0.6f + 0.4f * float(r % 5) / 4;
        return Px{0.5f + 0.45f * std::sin(c * 0.4f), 0.5f + 0.45f * std::cos(r * 0.3f + c * 0.1f),
                  0.05f * float(c % 9), a};
    });
    quil::Layer l;
    l.x = 0.45;
    l.size = 1.1;
    l.angle = 25;
    l.blendMode = mode;
    l.exposure = 0.4;
    PreparedLayer g = quil::prepare(map, 40, l, quil::Motion{}, W, H);
    g.glassKind = 2;
    g.refraction = 14;
    g.dispersion = dispersion;
    g.veil = 0.2f;
    return g;
}

// `count` Normal layers (three unless told), turned and partly overlapping (they
// are fused where they overlap and applied one by one elsewhere). Layers after the
// third sit over the middle of the frame, across all of the first three.
std::vector<PreparedLayer> normalScene(int W, int H, int count = 3) {
    const auto picture = makeImage(40, 30, [](int c, int r) {
        const float a = (c + r) % 7 == 0 ? 0.0f : 0.3f + 0.7f * float((c * 5 + r) % 9) / 8;
        return Px{a * float(c) / 40, a * float(r) / 30, a * 0.5f, a};
    });
    std::vector<PreparedLayer> layers;
    for (int k = 0; k < count; ++k) {
        quil::Layer l;
        if (k < 3) {
            l.x = 0.35 + 0.15 * k;
            l.y = 0.4 + 0.1 * k;
            l.size = 0.6 - 0.1 * k;
            l.angle = 10 - 25 * k;
            l.flipV = k == 1;
            l.opacity = 0.95 - 0.2 * k;
            l.exposure = 0.5 * k - 0.3;
        } else {
            l.x = 0.5 - 0.04 * (k - 3);
            l.y = 0.55;
            l.size = 0.55;
            l.angle = 30.0 * k;
            l.flipH = true;
            l.opacity = 0.7;
            l.exposure = 0.2;
        }
        layers.push_back(quil::prepare(picture, 40, l, quil::Motion{}, W, H));
    }
    return layers;
}

// Large windows are split into slabs that run in parallel and are streamed to the
// destination; small ones run on the calling thread, straight into it. Both give
// the same bits, also when the destination's rows are not 16-byte aligned.
TEST_P(RenderCPU, ParallelSlabsMatchSerialRows) {
    const int W = 400, H = 300;  // 120,000 pixels: dispatched
    HostFrame src(0, 0, W, H);
    src.fill([](int x, int y) { return Px{x / 400.0f, y / 300.0f, 0.5f, 1}; });
    std::vector<PreparedLayer> imagesUnderGlass = busyScene(W, H, false);
    imagesUnderGlass.push_back(sharpGlass(W, H, 0, 0.08f));
    const std::vector<PreparedLayer> scenes[] = {busyScene(W, H, false),
                                                 {busyScene(W, H, true).back()},
                                                 normalScene(W, H),
                                                 {sharpGlass(W, H, 0, 0.08f)},
                                                 {sharpGlass(W, H, 3, 0.0f)},
                                                 imagesUnderGlass};
    for (const auto& layers : scenes) {
        for (const int pad : {0, 1}) {
            HostFrame whole1(0, 0, W, H, Rows::topFirst, pad), pieces(0, 0, W, H);
            render(src.surface, whole1.surface, whole(whole1.surface), layers);
            for (int x = 0; x < W; x += 100)  // 30,000 pixels each: not dispatched
                render(src.surface, pieces.surface, {x, 0, x + 100, H}, layers);
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(std::memcmp(whole1.at(0, y), pieces.at(0, y), W * 16), 0) << "row " << y << " pad " << pad;
        }
    }
}

// Normal layers drawn together (fused where they overlap, up to four at a time)
// give the same bits as drawing them one at a time, each over the previous result:
// runs of two, three and four layers, and five (a run of four, then one).
TEST_P(RenderCPU, LayersTogetherMatchLayersOneAtATime) {
    const int W = 160, H = 120;
    HostFrame src(0, 0, W, H);
    src.fill([](int x, int y) { return Px{x / 160.0f, y / 120.0f, 0.25f, 1}; });
    for (const int count : {2, 3, 4, 5}) {
        SCOPED_TRACE(testing::Message() << count << " layers");
        const auto layers = normalScene(W, H, count);
        HostFrame together(0, 0, W, H);
        render(src.surface, together.surface, whole(src.surface), layers);
        HostFrame stepA(0, 0, W, H), stepB(0, 0, W, H);
        HostFrame* steps[2] = {&stepA, &stepB};
        const quil::Surface* below = &src.surface;
        for (int k = 0; k < count; ++k) {
            render(*below, steps[k % 2]->surface, whole(src.surface), {layers[std::size_t(k)]});
            below = &steps[k % 2]->surface;
        }
        const HostFrame& last = *steps[(count - 1) % 2];
        EXPECT_EQ(std::memcmp(together.storage.data(), last.storage.data(), together.storage.size() * 4), 0);
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNonFinite[3] = {kNaN, kInf, -kInf};

// An image with a non-finite value in one channel of every `stride`-th pixel from
// `phase` on (cycling through the channels and NaN, +inf, -inf), and the same image
// with those pixels transparent black instead.
struct Poisoned {
    quil::SharedRGBA bad, clear;
};
Poisoned poison(const quil::RGBA& img, int stride, int phase) {
    auto bad = std::make_shared<quil::RGBA>(img), clear = std::make_shared<quil::RGBA>(img);
    const std::size_t n = std::size_t(img.width) * std::size_t(img.height);
    for (std::size_t p = std::size_t(phase), hit = 0; p < n; p += std::size_t(stride), ++hit) {
        bad->pixels[p * 4 + hit % 4] = kNonFinite[hit / 4 % 3];
        for (int c = 0; c < 4; ++c) clear->pixels[p * 4 + c] = 0;
    }
    return {bad, clear};
}

// Every layer's image poisoned (each layer at its own pixels): {bad, clear} scenes.
std::pair<std::vector<PreparedLayer>, std::vector<PreparedLayer>> poisonLayers(std::vector<PreparedLayer> layers,
                                                                                int stride) {
    std::vector<PreparedLayer> clear = layers;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        const Poisoned p = poison(*layers[k].asset, stride, int(k * 5 % std::size_t(stride)));
        layers[k].asset = p.bad;
        clear[k].asset = p.clear;
    }
    return {layers, clear};
}

// The same for a source frame: a non-finite value in one of `channels` of every
// `stride`-th pixel (row by row from the bottom), the pixel zeroed in `clear`.
// Returns, per pixel in that order, the channel poisoned (-1 for none) and whether
// it holds NaN.
struct SourceHit {
    int channel = -1;
    bool nan = false;
};
std::vector<SourceHit> poisonSource(HostFrame& bad, HostFrame& clear, int stride,
                                    std::vector<int> channels = {0, 1, 2, 3}) {
    const quil::Surface& s = bad.surface;
    const std::size_t w = std::size_t(s.x1 - s.x0);
    std::vector<SourceHit> hits(w * std::size_t(s.y1 - s.y0));
    for (std::size_t p = 0, hit = 0; p < hits.size(); p += std::size_t(stride), ++hit) {
        const int x = s.x0 + int(p % w), y = s.y0 + int(p / w);
        const float v = kNonFinite[hit / channels.size() % 3];
        hits[p] = {channels[hit % channels.size()], std::isnan(v)};
        bad.at(x, y)[hits[p].channel] = v;
        clear.set(x, y, {0, 0, 0, 0});
    }
    return hits;
}

// A layer image or glass map pixel holding a non-finite value counts as transparent
// black, like a pixel outside the image: the frame is, to the bit, the one rendered
// with those pixels cleared. A non-finite source pixel gives no light to glass (it
// is read as cleared too) but is not hidden where it shows: a NaN there stays NaN.
// (Scenes of glass over other layers get clean sources: the glass would see the
// NaN in the composite below it, not a cleared pixel. Under dispersing glass the
// source is poisoned in alpha only, the one channel every read of light uses: the
// displaced reads of dispersion take only red or blue, and alpha.)
TEST_P(RenderCPU, NonFinitePixelsCountAsTransparent) {
    const int W = 160, H = 120;
    std::vector<PreparedLayer> normalUnderGlass = normalScene(W, H);
    normalUnderGlass.push_back(sharpGlass(W, H, 0, 0.1f));
    const std::vector<int> all = {0, 1, 2, 3}, alpha = {3}, none = {};
    struct Case {
        const char* why;
        std::vector<PreparedLayer> layers;
        std::vector<int> sourceChannels;  // poisoned in the source
    };
    const Case cases[] = {
        {"image layers in every blend mode, turned and flipped", busyScene(W, H, false), all},
        {"Normal layers, fused where they overlap", normalScene(W, H), all},
        {"five Normal layers, four of them fused", normalScene(W, H, 5), all},
        {"sharp glass, dispersing", {sharpGlass(W, H, 0, 0.1f)}, alpha},
        {"sharp glass in Add", {sharpGlass(W, H, 3, 0.0f)}, all},
        {"softened glass, dispersing", {busyScene(W, H, true).back()}, alpha},
        {"glass over image layers in every blend mode", busyScene(W, H, true), none},
        {"glass over fused Normal layers", normalUnderGlass, none},
    };
    for (const Case& c : cases) {
        for (const bool unpremultiplied : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.why << (unpremultiplied ? ", unpremultiplied source" : ""));
            HostFrame src(0, 0, W, H, unpremultiplied ? Rows::topFirst : Rows::bottomFirst);
            HostFrame clearSrc(0, 0, W, H);
            for (HostFrame* f : {&src, &clearSrc}) {
                f->surface.unpremultiplied = unpremultiplied;
                f->fill([](int x, int y) { return Px{x / 160.0f, y / 120.0f, 0.5f, 0.75f}; });
            }
            std::vector<SourceHit> hits(std::size_t(W) * H);
            if (!c.sourceChannels.empty()) hits = poisonSource(src, clearSrc, 17, c.sourceChannels);
            const auto [bad, clear] = poisonLayers(c.layers, 13);
            HostFrame got(0, 0, W, H), want(0, 0, W, H);
            render(src.surface, got.surface, whole(got.surface), bad);
            render(clearSrc.surface, want.surface, whole(want.surface), clear);
            int apart = 0, nanLost = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const SourceHit& hit = hits[std::size_t(y) * W + x];
                    if (hit.channel >= 0) {
                        if (hit.nan && !std::isnan(got.get(x, y)[hit.channel])) ++nanLost;
                        continue;
                    }
                    if (std::memcmp(got.at(x, y), want.at(x, y), 16) != 0 && apart++ == 0) {
                        const Px g = got.get(x, y), w = want.get(x, y);
                        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << g[0] << " " << g[1] << " "
                                      << g[2] << " " << g[3] << " instead of " << w[0] << " " << w[1] << " " << w[2]
                                      << " " << w[3];
                    }
                }
            EXPECT_EQ(apart, 0);
            EXPECT_EQ(nanLost, 0);
        }
    }
}

// A layer whose opacity, gain or placement is not finite draws nothing; a glass
// layer's non-finite refraction, dispersion, softening radius or veil counts as 0.
TEST_P(RenderCPU, NonFiniteLayerSettings) {
    const int W = 48, H = 16;
    HostFrame src(0, 0, W, H);
    src.fill(textured);
    const auto picture = makeImage(24, 8, [](int c, int r) { return Px{c / 30.0f, r / 10.0f, 0.3f, 0.8f}; });
    quil::Layer l;
    l.size = 0.6;
    l.angle = 10;
    const PreparedLayer image = quil::prepare(picture, 24, l, quil::Motion{}, W, H);
    PreparedLayer multiply = image;
    multiply.u.z += 3.5f;
    multiply.blendMode = quil::kBlendMultiply;
    PreparedLayer soft = sharpGlass(W, H, 0, 0.1f);
    soft.radius = 0.5f;  // so that radius 0 makes a difference
    PreparedLayer sharp = sharpGlass(W, H, 0, 0.1f);
    using Set = void (*)(PreparedLayer&, float);
    const Set opacity = [](PreparedLayer& p, float v) { p.opacity = v; };
    const Set gain = [](PreparedLayer& p, float v) { p.gain = v; };
    const Set column = [](PreparedLayer& p, float v) { p.u.x = v; };
    const Set row = [](PreparedLayer& p, float v) { p.v.z = v; };
    const Set refraction = [](PreparedLayer& p, float v) { p.refraction = v; };
    const Set dispersion = [](PreparedLayer& p, float v) { p.dispersion = v; };
    const Set radius = [](PreparedLayer& p, float v) { p.radius = v; };
    const Set veil = [](PreparedLayer& p, float v) { p.veil = v; };
    struct Case {
        const char* why;
        std::vector<PreparedLayer> layers;
        int target;  // the layer given the non-finite value
        Set set;
        bool drawsNothing;  // else: as if the value were 0
    };
    const Case cases[] = {
        {"opacity of a Normal image", {image}, 0, opacity, true},
        {"opacity of a Multiply image over a Normal one", {image, multiply}, 1, opacity, true},
        {"gain", {image, multiply}, 0, gain, true},
        {"placement: image column", {image}, 0, column, true},
        {"placement: image row", {multiply}, 0, row, true},
        {"opacity of glass over an image", {image, soft}, 1, opacity, true},
        {"gain of glass", {sharp}, 0, gain, true},
        {"refraction", {sharp}, 0, refraction, false},
        {"refraction of glass over an image", {image, sharp}, 1, refraction, false},
        {"dispersion", {sharp}, 0, dispersion, false},
        {"softening radius", {soft}, 0, radius, false},
        {"veil", {soft}, 0, veil, false},
    };
    for (const Case& c : cases) {
        for (const float value : kNonFinite) {
            SCOPED_TRACE(testing::Message() << c.why << " " << value);
            std::vector<PreparedLayer> bad = c.layers, want = c.layers;
            c.set(bad[std::size_t(c.target)], value);
            if (c.drawsNothing)
                want.erase(want.begin() + c.target);
            else
                c.set(want[std::size_t(c.target)], 0);
            HostFrame got(0, 0, W, H), expected(0, 0, W, H);
            render(src.surface, got.surface, whole(got.surface), bad);
            render(src.surface, expected.surface, whole(expected.surface), want);
            EXPECT_EQ(std::memcmp(got.storage.data(), expected.storage.data(), got.storage.size() * 4), 0);
        }
    }
}

// The AVX2 variant fuses multiply-adds and interpolates down before across, so a
// sample position may differ by a few units in the last place of its magnitude
// (image coordinates below 64 here, an ulp of 7.6e-6; host positions of refracted
// light below 320, 3.1e-5) and a sample by a few ulps of its value; either moves a
// colour by at most that fraction of the contrast between neighbouring pixels (about
// 1 in these scenes). Every channel therefore agrees within 1e-4.
TEST(RenderCPUVariants, Avx2VariantMatchesBaselineWithinRounding) {
    if (!quil::cpuRuns(quil::CpuVariant::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const int W = 320, H = 240;
    std::vector<PreparedLayer> imagesUnderGlass = busyScene(W, H, false);
    imagesUnderGlass.push_back(sharpGlass(W, H, 0, 0.1f));
    const std::vector<PreparedLayer> scenes[] = {busyScene(W, H, false),     busyScene(W, H, true),
                                                 normalScene(W, H),          imagesUnderGlass,
                                                 {sharpGlass(W, H, 0, 0.1f)}, {sharpGlass(W, H, 2, 0.1f)},
                                                 {sharpGlass(W, H, 5, 0.0f)}};
    // Sources: unpremultiplied, opaque, and plain with rows stored top first
    // (negative row bytes).
    for (const int kind : {0, 1, 2}) {
        HostFrame src(0, 0, W, H, kind == 2 ? Rows::topFirst : Rows::bottomFirst);
        if (kind == 0) src.surface.unpremultiplied = 1;
        if (kind == 1) src.surface.opaque = 1;
        src.fill([](int x, int y) { return Px{x / 320.0f, y / 240.0f, ((x * y) % 7) / 7.0f, 0.9f}; });
        for (std::size_t scene = 0; scene < std::size(scenes); ++scene) {
            SCOPED_TRACE(testing::Message() << "source " << kind << ", scene " << scene);
            const auto& layers = scenes[scene];
            HostFrame base(0, 0, W, H), wide(0, 0, W, H);
            quil::renderCPU(src.surface, base.surface, whole(base.surface), layers, quil::CpuVariant::baseline);
            quil::renderCPU(src.surface, wide.surface, whole(wide.surface), layers, quil::CpuVariant::avx2);
            float worst = 0;
            for (std::size_t k = 0; k < base.storage.size(); ++k)
                worst = std::max(worst, std::abs(base.storage[k] - wide.storage[k]));
            EXPECT_LE(worst, 1e-4f);
        }
    }
}

// Non-finite values in layer images, glass maps and the source: both variants give
// the same frame within rounding, with non-finite values at the same places, and
// only where the source holds them.
TEST(RenderCPUVariants, NonFiniteInputsGiveTheSameFrame) {
    if (!quil::cpuRuns(quil::CpuVariant::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const int W = 320, H = 240;
    std::vector<PreparedLayer> imagesUnderGlass = busyScene(W, H, false);
    imagesUnderGlass.push_back(sharpGlass(W, H, 0, 0.1f));
    const std::vector<PreparedLayer> scenes[] = {busyScene(W, H, true),         imagesUnderGlass,
                                                 normalScene(W, H),             {sharpGlass(W, H, 0, 0.1f)},
                                                 {sharpGlass(W, H, 2, 0.1f)},   {sharpGlass(W, H, 5, 0.0f)},
                                                 {busyScene(W, H, true).back()}};
    for (const bool poisonedSource : {false, true}) {
        HostFrame src(0, 0, W, H), unused(0, 0, W, H);
        src.fill([](int x, int y) { return Px{x / 320.0f, y / 240.0f, ((x * y) % 7) / 7.0f, 0.9f}; });
        if (poisonedSource) poisonSource(src, unused, 23);
        for (std::size_t scene = 0; scene < std::size(scenes); ++scene) {
            SCOPED_TRACE(testing::Message() << "scene " << scene << (poisonedSource ? ", poisoned source" : ""));
            const auto layers = poisonLayers(scenes[scene], 11).first;
            HostFrame base(0, 0, W, H), wide(0, 0, W, H);
            quil::renderCPU(src.surface, base.surface, whole(base.surface), layers, quil::CpuVariant::baseline);
            quil::renderCPU(src.surface, wide.surface, whole(wide.surface), layers, quil::CpuVariant::avx2);
            int apart = 0, nonFinite = 0;
            float worst = 0;
            for (std::size_t k = 0; k < base.storage.size(); ++k) {
                const float b = base.storage[k], w = wide.storage[k];
                if (std::isfinite(b) != std::isfinite(w))
                    ++apart;
                else if (std::isfinite(b))
                    worst = std::max(worst, std::abs(b - w));
                else
                    ++nonFinite;
            }
            EXPECT_EQ(apart, 0);
            EXPECT_LE(worst, 1e-4f);
            if (!poisonedSource) {
                EXPECT_EQ(nonFinite, 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, RenderCPU, testing::ValuesIn(quiltest::cpuVariants()), quiltest::variantName);

}  // namespace

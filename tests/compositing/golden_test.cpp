// Golden images guarding the whole look: layers placed by quil::prepare, blended and
// refracted by quil::renderCPU through generated glass maps, over a fixed picture.
// The expected frames are 16-bit PNG files in tests/compositing/golden/; every CPU
// variant the processor runs is compared with them.
//
// Regenerating them after an intended change of the look:
//   QUIL_UPDATE_GOLDEN=1 ./compositing_golden_test      (or via ctest)
// writes the fixtures into the source tree (QUIL_SOURCE_DIR, else beside this file)
// and skips the comparison; each variant writes them in turn, the widest last. Look
// at them before committing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compositing/glass.h"
#include "compositing/prepare.h"
#include "compositing/render_cpu.h"
#include "compositing/support/png_io.h"
#include "cpu_variants.h"

namespace {

constexpr int kW = 128, kH = 72;
// Stored range of the fixtures: "Add" and exposure may exceed 1.
constexpr float kLo = 0, kHi = 2;

// Tolerances in the usual style for golden frames: a few values may drift a little
// (rounding of transcendental functions and fused multiply-adds differ between
// machines and instruction sets), none may drift far.
constexpr double kSoftDiff = 0.004, kHardDiff = 0.012, kSoftShare = 0.0002;

std::filesystem::path goldenDir() {
    if (const char* src = std::getenv("QUIL_SOURCE_DIR")) return std::filesystem::path(src) / "tests/compositing/golden";
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

// Opaque backdrop: a warm-to-cool gradient, a checkerboard of 8-pixel cells in the
// lower half and thin dark vertical lines, so refraction shows as bent lines.
quil::RGBA picture() {
    quil::RGBA img(kW, kH, quil::noInit);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float* p = img.row(y) + 4 * x;
            const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            float r = 0.9f - 0.6f * u, g = 0.3f + 0.5f * v, b = 0.2f + 0.7f * u * v;
            if (y >= kH / 2 && ((x / 8 + y / 8) % 2)) r = g = b = 0.85f;
            if (x % 12 == 5) r = g = b = 0.05f;
            p[0] = r, p[1] = g, p[2] = b, p[3] = 1;
        }
    return img;
}

// A soft-edged disc with a two-colour ramp, premultiplied.
quil::SharedRGBA disc(int n, float r0, float g0, float b0, float r1, float g1, float b1) {
    auto img = std::make_shared<quil::RGBA>(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5) / n - 0.5, dy = (y + 0.5) / n - 0.5;
            const double a = std::clamp((0.5 - std::sqrt(dx * dx + dy * dy)) / 0.08, 0.0, 1.0);
            const float t = (x + 0.5f) / n;
            float* p = img->row(y) + 4 * x;
            p[0] = float((r0 + (r1 - r0) * t) * a);
            p[1] = float((g0 + (g1 - g0) * t) * a);
            p[2] = float((b0 + (b1 - b0) * t) * a);
            p[3] = float(a);
        }
    return img;
}

// Horizontal bars, 80 % opaque, for the layer that is refracted by glass above it.
quil::SharedRGBA bars(int w, int h) {
    auto img = std::make_shared<quil::RGBA>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = (y / 3) % 2 == 0;
            float* p = img->row(y) + 4 * x;
            const float a = 0.8f;
            p[0] = (on ? 0.1f : 0.95f) * a, p[1] = (on ? 0.2f : 0.9f) * a, p[2] = (on ? 0.9f : 0.3f) * a, p[3] = a;
        }
    return img;
}

quil::Surface surfaceOf(quil::RGBA& img) {  // host rows count upwards
    quil::Surface s;
    s.data = img.row(img.height - 1);
    s.x1 = img.width;
    s.y1 = img.height;
    s.rowBytes = -img.width * 16;
    return s;
}

quil::PreparedLayer imageLayer(quil::SharedRGBA img, double x, double y, double size, double angle, int mode,
                               double opacity = 1, double exposure = 0, bool flipH = false) {
    quil::Layer l;
    l.x = x, l.y = y, l.size = size, l.angle = angle, l.blendMode = mode;
    l.opacity = opacity, l.exposure = exposure, l.flipH = flipH;
    const int ref = img->width;
    return quil::prepare(std::move(img), ref, l, quil::Motion{}, kW, kH);
}

quil::PreparedLayer glassLayer(int kind, double tiltX, double tiltY, double softness, double x, double y,
                               double size, double angle) {
    quil::Layer l;
    l.x = x, l.y = y, l.size = size, l.angle = angle;
    quil::PreparedLayer p = quil::prepare(quil::glassMap(kind, tiltX, tiltY, softness), quil::glassMapSize(kind), l,
                                          quil::Motion{}, kW, kH);
    p.glassKind = kind;
    p.refraction = 7;
    p.dispersion = 0.15f;
    p.radius = 0.8f;
    p.veil = 0.0065f * (100 - 85);
    return p;
}

quil::RGBA render(const std::vector<quil::PreparedLayer>& layers, quil::CpuVariant variant) {
    quil::RGBA src = picture();
    quil::RGBA dst(kW, kH);
    quil::renderCPU(surfaceOf(src), surfaceOf(dst), {0, 0, kW, kH}, layers, variant);
    return dst;
}

void expectMatchesGolden(const std::string& name, const quil::RGBA& got) {
    const std::filesystem::path path = goldenDir() / (name + ".png");
    if (std::getenv("QUIL_UPDATE_GOLDEN")) {
        quil::test::writePng16(path.string(), got, kLo, kHi);
        GTEST_SKIP() << "wrote " << path;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; regenerate with QUIL_UPDATE_GOLDEN=1";
    const quil::RGBA want = quil::test::readPng16(path.string(), kLo, kHi);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    std::size_t over = 0, worstAt = 0;
    double worst = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        const double d = std::abs(double(got.pixels[i]) - want.pixels[i]);
        if (!(d <= kSoftDiff)) ++over;  // NaN counts as over
        if (!(d <= worst)) worst = d, worstAt = i;
    }
    const std::size_t pixel = worstAt / 4;
    EXPECT_LE(worst, kHardDiff) << "worst at x " << pixel % kW << ", row " << pixel / kW << " (from the top), channel "
                                << worstAt % 4 << ": " << got.pixels[worstAt] << " vs " << want.pixels[worstAt];
    EXPECT_LE(double(over), kSoftShare * got.pixels.size()) << over << " values differ by more than " << kSoftDiff;
}

// Every CPU variant this processor runs is held to the same frames.
class Golden : public testing::TestWithParam<quil::CpuVariant> {};

TEST_P(Golden, ThreeBlendedLayers) {
    const quil::SharedRGBA warm = disc(40, 1.0f, 0.8f, 0.1f, 0.9f, 0.1f, 0.3f);
    const quil::SharedRGBA cool = disc(32, 0.1f, 0.9f, 0.8f, 0.3f, 0.2f, 1.0f);
    const std::vector<quil::PreparedLayer> layers = {
        imageLayer(warm, 0.3, 0.45, 0.35, 15, quil::kBlendNormal),
        imageLayer(cool, 0.6, 0.5, 0.45, -20, quil::kBlendMultiply, 0.8, 0.5),
        imageLayer(warm, 0.55, 0.6, 0.6, 30, quil::kBlendSoftLight, 1, 0, true),
    };
    expectMatchesGolden("three_layers", render(layers, GetParam()));
}

// Glass above two image layers: it must refract their composite (layer by layer).
TEST_P(Golden, GlassOverBlendedLayers) {
    const quil::SharedRGBA stripes = bars(48, 30);
    const quil::SharedRGBA cool = disc(32, 0.1f, 0.9f, 0.8f, 0.3f, 0.2f, 1.0f);
    const std::vector<quil::PreparedLayer> layers = {
        imageLayer(stripes, 0.5, 0.5, 0.55, 8, quil::kBlendScreen),
        imageLayer(cool, 0.4, 0.4, 0.4, 0, quil::kBlendOverlay),
        glassLayer(7, 0, 0, 0, 0.5, 0.5, 0.45, 0),
    };
    expectMatchesGolden("glass_over_layers", render(layers, GetParam()));
}

// The tilted, softened drinking glass alone: one pass over the picture.
TEST_P(Golden, TiltedSoftenedTumbler) {
    expectMatchesGolden("tumbler", render({glassLayer(6, 20, 15, 3, 0.45, 0.5, 0.6, 0)}, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Variants, Golden, testing::ValuesIn(quiltest::cpuVariants()), quiltest::variantName);

}  // namespace

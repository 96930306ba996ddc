// CPU compositor at 4K: 3840 x 2160 float RGBA source and destination, as a host
// hands them over. Frames and layer images are allocated once and stay resident,
// as the host's buffers and the layer caches do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "compositing/prepare.h"
#include "compositing/render_cpu.h"
#include "image/rgba.h"

namespace {

constexpr int kW = 3840, kH = 2160;

// A picture with some structure, premultiplied, alpha `alpha`.
std::shared_ptr<quil::RGBA> picture(int w, int h, float alpha, int seed) {
    auto img = std::make_shared<quil::RGBA>(w, h, quil::noInit);
    for (int y = 0; y < h; ++y) {
        float* row = img->row(y);
        for (int x = 0; x < w; ++x) {
            const float r = 0.5f + 0.5f * std::sin(0.01f * float(x + seed * 97));
            const float g = 0.5f + 0.5f * std::cos(0.013f * float(y + seed * 31));
            const float b = float((x ^ y) & 255) / 255.0f;
            row[x * 4 + 0] = r * alpha;
            row[x * 4 + 1] = g * alpha;
            row[x * 4 + 2] = b * alpha;
            row[x * 4 + 3] = alpha;
        }
    }
    return img;
}

// A 768 x 768 reeded pane: vertical reeds, a soft coverage ramp at the border.
std::shared_ptr<quil::RGBA> reededMap() {
    const int n = 768;
    auto map = std::make_shared<quil::RGBA>(n, n, quil::noInit);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double u = (i + 0.5) / n, v = (j + 0.5) / n;
            const double d = std::min({u, v, 1 - u, 1 - v});
            const double s = std::clamp((d - 0.025) / 0.012, 0.0, 1.0);
            float* p = map->row(j) + i * 4;
            p[0] = float(0.5 + 0.5 * 0.55 * std::sin(18 * std::numbers::pi * u));
            p[1] = float(0.5 + 0.5 * 0.06 * std::sin(5 * std::numbers::pi * v + 2 * u));
            p[2] = 0.05f;
            p[3] = float(s * s * (3 - 2 * s));
        }
    return map;
}

struct Frames {
    quil::RGBA src{kW, kH, quil::noInit};
    quil::RGBA dst{kW, kH};
    std::shared_ptr<quil::RGBA> layerImages[3] = {picture(kW, kH, 1.0f, 1), picture(kW, kH, 0.8f, 2),
                                                  picture(kW, kH, 0.6f, 3)};
    std::shared_ptr<quil::RGBA> glassMap = reededMap();

    Frames() {
        const auto p = picture(kW, kH, 1.0f, 4);
        src.pixels = p->pixels;
    }
    quil::Surface surface(quil::RGBA& img) {
        quil::Surface s;
        s.data = img.pixels.data();
        s.x1 = img.width;
        s.y1 = img.height;
        s.rowBytes = img.width * 16;
        return s;
    }
};

Frames& frames() {
    static Frames* f = new Frames;
    return *f;
}

quil::PreparedLayer fullFrameLayer(quil::SharedRGBA img, double angle) {
    quil::Layer l;
    l.angle = angle;
    const int width = img->width;
    return quil::prepare(std::move(img), width, l, quil::Motion{}, kW, kH);
}

void run(benchmark::State& state, const std::vector<quil::PreparedLayer>& layers, quil::CpuVariant variant) {
    Frames& f = frames();
    const quil::Surface src = f.surface(f.src), dst = f.surface(f.dst);
    const quil::Window window{0, 0, kW, kH};
    quil::renderCPU(src, dst, window, layers, variant);  // warm caches and scratch frames
    for (auto _ : state) {
        quil::renderCPU(src, dst, window, layers, variant);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW) * kH * 16);
}

quil::CpuVariant variantArg(const benchmark::State& state) {
    return state.range(0) == 0 ? quil::cpuVariant() : quil::CpuVariant::baseline;
}

// The plain copy every compositor pass is measured against: one memcpy of the
// frame's bytes on one thread.
void BM_memcpyFrame(benchmark::State& state) {
    Frames& f = frames();
    const std::size_t bytes = f.src.pixels.size() * sizeof(float);
    for (auto _ : state) {
        std::memcpy(f.dst.pixels.data(), f.src.pixels.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}
BENCHMARK(BM_memcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// No layers, no conversions: a row-by-row block copy.
void BM_renderCPU_noLayers(benchmark::State& state) { run(state, {}, quil::cpuVariant()); }
BENCHMARK(BM_renderCPU_noLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three full-frame 4K layers at scale 1 turned by 10 degrees (no fast copy of any
// layer: every pixel is a bilinear sample), Normal blending. Argument 0: the
// widest instruction set available, 1: the x86-64-v2 baseline.
void BM_renderCPU_threeLayersRotated(benchmark::State& state) {
    Frames& f = frames();
    std::vector<quil::PreparedLayer> layers;
    for (int k = 0; k < 3; ++k) layers.push_back(fullFrameLayer(f.layerImages[k], 10));
    run(state, layers, variantArg(state));
}
BENCHMARK(BM_renderCPU_threeLayersRotated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three layers with Screen, Overlay and Soft Light.
void BM_renderCPU_threeLayersRotatedBlendModes(benchmark::State& state) {
    Frames& f = frames();
    std::vector<quil::PreparedLayer> layers;
    const int modes[3] = {2, 4, 5};
    for (int k = 0; k < 3; ++k) {
        layers.push_back(fullFrameLayer(f.layerImages[k], 10));
        layers.back().blendMode = modes[k];
    }
    run(state, layers, variantArg(state));
}
BENCHMARK(BM_renderCPU_threeLayersRotatedBlendModes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full-frame glass layer (768 x 768 map) with the glass settings the render
// action derives from the defaults at 4K: refraction 36 x 3840 / 1920, dispersion
// 0.08, clarity 80 (veil 0.13), no softening.
quil::PreparedLayer fullFrameGlass() {
    quil::PreparedLayer g = fullFrameLayer(frames().glassMap, 0);
    g.glassKind = 1;
    g.refraction = 72;
    g.dispersion = 0.08f;
    g.veil = 0.0065f * 20;
    return g;
}

// The glass over one full-frame 4K image layer turned by 10 degrees: layer-by-layer
// mode.
void BM_renderCPU_glassOverImage(benchmark::State& state) {
    run(state, {fullFrameLayer(frames().layerImages[0], 10), fullFrameGlass()}, variantArg(state));
}
BENCHMARK(BM_renderCPU_glassOverImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two passes of the case above on their own: the turned image layer alone,
// and the glass layer alone over the source (one pass).
void BM_renderCPU_oneLayerRotated(benchmark::State& state) {
    run(state, {fullFrameLayer(frames().layerImages[0], 10)}, variantArg(state));
}
BENCHMARK(BM_renderCPU_oneLayerRotated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_renderCPU_glassAlone(benchmark::State& state) { run(state, {fullFrameGlass()}, variantArg(state)); }
BENCHMARK(BM_renderCPU_glassAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

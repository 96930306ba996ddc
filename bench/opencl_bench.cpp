// The OpenCL compositor at 4K against the CPU compositor, on the first OpenCL
// device (PoCL here: a CPU device on the same cores, so the comparison shows the
// OpenCL path's overhead, not a speed-up). A frame on the device counts from the
// call to render until the queue has finished it; the host's frames stay on the
// device (no transfers are timed except layer uploads).
//
// Scenes:
//   threeImages      three 1920 x 1080 layer images over the frame, turned by
//                    10 degrees, Normal, Screen and Soft Light: one pass.
//   stillVideoGlass  a 2048 x 1152 still turned by 10 degrees, a 1920 x 1080
//                    video frame at 60 % size and a full-frame reeded glass
//                    pane over both: layer by layer, three passes.
// Each OpenCL case runs warm (the same layer images every frame: nothing is
// uploaded) and cold (every frame new images, as a video layer's next frame or
// a cache that lost them: each image layer is uploaded), which is the upload
// cache's saving on a second frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "compositing/glass.h"
#include "compositing/opencl_device.h"
#include "compositing/opencl_renderer.h"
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
            row[x * 4 + 0] = alpha * (0.5f + 0.5f * std::sin(0.01f * float(x + seed * 97)));
            row[x * 4 + 1] = alpha * (0.5f + 0.5f * std::cos(0.013f * float(y + seed * 31)));
            row[x * 4 + 2] = alpha * float((x ^ y) & 255) / 255.0f;
            row[x * 4 + 3] = alpha;
        }
    }
    return img;
}

quil::PreparedLayer placed(quil::SharedRGBA img, double size, double angle, int blend) {
    quil::Layer l;
    l.size = size;
    l.angle = angle;
    l.blendMode = blend;
    const int width = img->width;
    return quil::prepare(std::move(img), width, l, quil::Motion{}, kW, kH);
}

// Layer images: three sets, so that cycling through them never finds a set
// among the six images the renderer keeps.
constexpr int kSets = 3;

struct Scenes {
    quil::RGBA src{kW, kH, quil::noInit};
    std::vector<quil::PreparedLayer> threeImages[kSets], stillVideoGlass[kSets];

    Scenes() {
        src.pixels = picture(kW, kH, 1.0f, 9)->pixels;
        const quil::SharedRGBA glass = quil::glassMap(1, 0, 0, 0);
        for (int s = 0; s < kSets; ++s) {
            const int modes[3] = {0, 2, 5};
            for (int k = 0; k < 3; ++k)
                threeImages[s].push_back(placed(picture(1920, 1080, 0.9f - 0.2f * float(k), 3 * s + k), 1, 10, modes[k]));
            stillVideoGlass[s].push_back(placed(picture(2048, 1152, 1.0f, 10 + s), 1, 10, 0));
            stillVideoGlass[s].push_back(placed(picture(1920, 1080, 0.8f, 20 + s), 0.6, 0, 0));
            quil::PreparedLayer g = placed(glass, 1, 0, 0);
            g.glassKind = 1;
            g.refraction = 72;  // 36 at 1920 wide
            g.dispersion = 0.08f;
            g.veil = 0.13f;
            stillVideoGlass[s].push_back(g);
        }
    }
};

Scenes& scenes() {
    static Scenes* s = new Scenes;
    return *s;
}

quil::Surface hostSurface(float* data) {
    quil::Surface s;
    s.data = data;
    s.x1 = kW;
    s.y1 = kH;
    s.rowBytes = kW * 16;
    return s;
}

const std::vector<quil::PreparedLayer>* sceneSets(int which) {
    return which == 0 ? scenes().threeImages : scenes().stillVideoGlass;
}

// The CPU compositor on the same scene. Argument 1: scene (0 threeImages, 1
// stillVideoGlass); argument 2: 0 the widest instruction set, 1 the baseline.
void BM_cpu(benchmark::State& state) {
    const std::vector<quil::PreparedLayer>& layers = sceneSets(int(state.range(0)))[0];
    const quil::CpuVariant variant = state.range(1) == 0 ? quil::cpuVariant() : quil::CpuVariant::baseline;
    static quil::RGBA dst(kW, kH);
    const quil::Surface src = hostSurface(scenes().src.pixels.data()), out = hostSurface(dst.pixels.data());
    quil::renderCPU(src, out, {0, 0, kW, kH}, layers, variant);
    for (auto _ : state) {
        quil::renderCPU(src, out, {0, 0, kW, kH}, layers, variant);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_cpu)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The OpenCL compositor. Argument 1: scene; argument 2: 0 warm (the same images
// every frame), 1 cold (the next set of images every frame).
void BM_openCL(benchmark::State& state) {
    if (const auto why = quil::openCLUnavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    static quil::OpenCLDevice device;
    static quil::ClMem src = device.buffer(std::size_t(kW) * kH * 16, scenes().src.pixels.data());
    static quil::ClMem dst = device.buffer(std::size_t(kW) * kH * 16);
    const quil::Surface source = hostSurface(reinterpret_cast<float*>(src.get()));
    const quil::Surface destination = hostSurface(reinterpret_cast<float*>(dst.get()));
    const std::vector<quil::PreparedLayer>* sets = sceneSets(int(state.range(0)));
    const bool cold = state.range(1) != 0;

    quil::OpenCLRenderer renderer;
    renderer.render(device.queue(), source, destination, {0, 0, kW, kH}, sets[0]);  // build, upload
    device.finish();
    const std::int64_t uploadsBefore = renderer.counters().uploads;
    int frame = 0;
    for (auto _ : state) {
        const std::vector<quil::PreparedLayer>& layers = sets[cold ? ++frame % kSets : 0];
        renderer.render(device.queue(), source, destination, {0, 0, kW, kH}, layers);
        device.finish();
    }
    state.counters["uploads/frame"] =
        double(renderer.counters().uploads - uploadsBefore) / double(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_openCL)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

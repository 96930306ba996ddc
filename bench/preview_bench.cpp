// The studio's preview jobs over a 1280 x 720 shot frame with three layers: an
// included still with a soft blur, another with round bokeh, and a tilted
// drinking glass.
// - Full: every layer prepared from nothing (decode, reduce to 640 pixels,
//   defocus, a glass map of a tilt not seen before), then the composite: the
//   job after opening the studio or picking new media everywhere.
// - Slider: no layer prepared (an opacity or position slider moved), only the
//   composite: the job while the user drags.
// - Blur slider: layer 1 defocused again from its kept source (a blur slider),
//   the glass map from the cache, then the composite.
// The jobs run on the calling thread as a worker runs them; their loops use the
// shared worker pool. The included stills come from the build folder's bundle
// resources (QUIL_BENCH_RESOURCES names another folder).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "studio/preview_compositor.h"
#include "studio/preview_worker.h"

namespace {

namespace fs = std::filesystem;

std::string resources() {
    if (const char* env = std::getenv("QUIL_BENCH_RESOURCES")) return env;
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    return (fs::path(exe).parent_path().parent_path() / "Quillane.ofx.bundle" / "Contents" / "Resources").string();
}

// A 1280 x 720 shot frame (a colour ramp), in host row order.
quil::SharedRGBA plate() {
    quil::RGBA frame(1280, 720);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = frame.row(y) + 4 * x;
            p[0] = float(x) / frame.width;
            p[1] = float(y) / frame.height;
            p[2] = 0.4f;
            p[3] = 1;
        }
    return std::make_shared<const quil::RGBA>(quil::hostRowOrder(frame));
}

quil::PreviewJob firstJob() {
    quil::PreviewJob job;
    job.plate = plate();
    job.resources = resources();
    job.locked = true;
    quil::SceneLayers& l = job.layers;
    for (int i = 0; i < 3; ++i) {
        l[i].enabled = true;
        l[i].reference = i + 2;
        job.dirty[i] = true;
    }
    l[0].asset = 12;  // a 1920 x 1080 still
    l[0].blur = 48;
    l[0].placement = {.x = 0.3, .y = 0.5, .size = 0.6, .parallax = 2.5};
    l[1].asset = 4;
    l[1].blur = 24;
    l[1].blurStyle = 1;
    l[1].placement = {.x = 0.7, .y = 0.4, .size = 0.8, .parallax = 3, .opacity = 0.8, .blendMode = 2};
    l[2].glass = 6;
    l[2].blur = 18;
    l[2].placement = {.x = 0.5, .y = 0.6, .size = 0.35, .parallax = 4};
    if (!fs::is_regular_file(job.resources + "/steel-struts-landscape.png"))
        throw std::runtime_error("no included stills in " + job.resources);
    return job;
}

void run(benchmark::State& state, quil::PreviewJob& job, quil::PreviewCompositor& compositor) {
    quil::PreviewGeneration generation;
    quil::runPreviewJob(job, generation, compositor);
    if (!job.error.empty()) state.SkipWithError(job.error.c_str());
}

void BM_PreviewJob_Full(benchmark::State& state) {
    const quil::PreviewJob start = firstJob();
    quil::PreviewCompositor compositor;
    double tilt = 0;
    for (auto _ : state) {
        quil::PreviewJob job = start;
        // A tilt of its own each time, so the glass map is built, not cached.
        tilt += 0.01;
        job.layers[2].tiltX = tilt;
        run(state, job, compositor);
        benchmark::DoNotOptimize(job.composite.bytes.data());
    }
}
BENCHMARK(BM_PreviewJob_Full)->Unit(benchmark::kMillisecond)->UseRealTime();

// The state after one full job: images, sources and glass map held.
quil::PreviewJob preparedJob(quil::PreviewCompositor& compositor) {
    quil::PreviewJob job = firstJob();
    quil::PreviewGeneration generation;
    quil::runPreviewJob(job, generation, compositor);
    if (!job.error.empty()) throw std::runtime_error(job.error);
    job.dirty = {false, false, false};
    job.textures = {};
    job.composite = {};
    return job;
}

void BM_PreviewJob_Slider(benchmark::State& state) {
    quil::PreviewCompositor compositor;
    const quil::PreviewJob held = preparedJob(compositor);
    double opacity = 1;
    for (auto _ : state) {
        quil::PreviewJob job = held;
        opacity = opacity > 0.5 ? opacity - 0.01 : 1;
        job.layers[0].placement.opacity = opacity;
        run(state, job, compositor);
        benchmark::DoNotOptimize(job.composite.bytes.data());
    }
}
BENCHMARK(BM_PreviewJob_Slider)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewJob_BlurSlider(benchmark::State& state) {
    quil::PreviewCompositor compositor;
    const quil::PreviewJob held = preparedJob(compositor);
    double blur = 48;
    for (auto _ : state) {
        quil::PreviewJob job = held;
        blur = blur < 60 ? blur + 0.5 : 40;
        job.layers[0].blur = blur;
        job.dirty[0] = true;
        run(state, job, compositor);
        benchmark::DoNotOptimize(job.composite.bytes.data());
    }
}
BENCHMARK(BM_PreviewJob_BlurSlider)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

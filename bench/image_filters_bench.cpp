// Throughput of the image filters on 4K frames: quil::blur at growing sigma (the
// cost must stay flat), quil::defocus in every lens style at radius 40, and
// quil::resize down to a preview size and up from a quarter-size frame.
// Each result is released at the end of its iteration, so the next call gets its
// pixel blocks back from the pixel pool instead of faulting in fresh memory, as in
// a render whose cache replaces an older result. Run in a Release build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/blur.h"
#include "image/defocus.h"
#include "image/resize.h"

namespace {

// With --benchmark_repetitions: the fastest run, the figure least disturbed by other
// work on a shared machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const quil::RGBA& frame(int w, int h) {
    static quil::RGBA* img = nullptr;
    static int cw = 0, ch = 0;
    if (!img || cw != w || ch != h) {
        delete img;
        img = new quil::RGBA(w, h);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (float& v : img->pixels) v = u(rng);
        cw = w;
        ch = h;
    }
    return *img;
}

void BM_blur4K(benchmark::State& state) {
    const quil::RGBA& src = frame(3840, 2160);
    const double sigma = double(state.range(0));
    for (auto _ : state) {
        quil::RGBA out = quil::blur(src, sigma);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_blur4K)
    ->ArgName("sigma")
    ->Arg(2)
    ->Arg(10)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

void BM_defocus4K(benchmark::State& state) {
    const quil::RGBA& src = frame(3840, 2160);
    const auto style = quil::BlurStyle(state.range(0));
    for (auto _ : state) {
        quil::RGBA out = quil::defocus(src, 40, style);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_defocus4K)
    ->ArgName("style")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

void BM_resize4KTo1024x576(benchmark::State& state) {
    const quil::RGBA& src = frame(3840, 2160);
    for (auto _ : state) {
        quil::RGBA out = quil::resize(src, 1024, 576);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_resize4KTo1024x576)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

void BM_resize960x540To4K(benchmark::State& state) {
    const quil::RGBA& src = frame(960, 540);
    for (auto _ : state) {
        quil::RGBA out = quil::resize(src, 3840, 2160);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_resize960x540To4K)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace

// Camera motion analysis on 640 x 360 analysis frames (a 1920 x 1080 source reduced
// as the analysis does). Single-threaded: the tracker runs on the analysis thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/corners.h"
#include "motion/estimate.h"
#include "motion/pyramid.h"
#include "motion/spline.h"
#include "motion/tracker.h"

namespace {

// Analysis frames hold one float per pixel, stored row-major at index y * W + x.
constexpr int W = 640, H = 360;

// Textured luminance with detail at several scales (bilinear value noise, four
// octaves), seen with its content shifted by (dx, dy) pixels.
class Texture {
public:
    // The fixed seed gives every run the same lattice, so timings compare the same content;
    // lattice values lie in [-1, 1).
    Texture() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(-1, 1);
        for (auto& octave : lattice_)
            for (float& v : octave) v = unit(rng);
    }
    // Each pixel samples the texture at (x - dx, y - dy), so the content moves by +dx, +dy: with
    // dx = 2.3, pixel x = 10 shows what pixel 7.7 showed unshifted.
    quil::Gray frame(double dx, double dy) const {
        quil::Gray g(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) g.pixels[std::size_t(y) * W + std::size_t(x)] = value(x - dx, y - dy);
        return g;
    }

private:
    // A power of two, so masking with kSide - 1 wraps lattice indices and the texture tiles every
    // 256 cells.
    static constexpr int kSide = 256;
    float value(double x, double y) const {
        // Amplitudes run 0.25, 0.15, 0.09, 0.054 and periods 48, 19.2, 7.68, 3.072, so the sum
        // stays within 0.5 ± 0.544.
        double sum = 0.5, amplitude = 0.25, period = 48;
        for (const auto& octave : lattice_) {
            const double u = x / period + 64, v = y / period + 64;
            // Using floor instead of truncation keeps fu and fv in [0, 1) for negative sample
            // positions too.
            const int i = int(std::floor(u)), j = int(std::floor(v));
            const double fu = u - i, fv = v - j;
            const auto at = [&](int a, int b) { return double(octave[std::size_t((b & (kSide - 1)) * kSide + (a & (kSide - 1)))]); };
            sum += amplitude * ((at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) +
                                (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv);
            amplitude *= 0.6;
            period /= 2.5;
        }
        return float(sum);
    }
    // Four octaves, each a 256 x 256 lattice.
    std::vector<std::vector<float>> lattice_ = std::vector<std::vector<float>>(4, std::vector<float>(kSide * kSide));
};

// Eight frames of a pan of (2.3, -0.7) pixels a frame, played back and forth.
const std::vector<quil::Gray>& pan() {
    // Built once on first use and shared by every benchmark below.
    static const std::vector<quil::Gray> frames = [] {
        const Texture texture;
        std::vector<quil::Gray> f;
        for (int k = 0; k < 8; ++k) f.push_back(texture.frame(2.3 * k, -0.7 * k));
        return f;
    }();
    return frames;
}

// Maps steps to 0..7 and back through 6..1, so neighbouring steps always differ by one frame: step
// 9 gives phase 9 and frame 5.
int pingPong(std::int64_t step) {
    const int phase = int(step % 14);
    return phase < 8 ? phase : 14 - phase;
}

void BM_MotionTracker_next(benchmark::State& state) {
    const std::vector<quil::Gray>& frames = pan();
    quil::MotionTracker tracker(frames[0]);
    // Starting at 1 makes the first call to next see frame 1 after the tracker's frame 0.
    std::int64_t step = 1;
    double confidence = 1;
    for (auto _ : state) {
        // The copy stays untimed because next takes the frame by move.
        state.PauseTiming();
        quil::Gray frame = frames[std::size_t(pingPong(step++))];
        state.ResumeTiming();
        const quil::Motion m = tracker.next(std::move(frame), {0, 0, 1, 1});
        // Keeps the lowest confidence of the run, reported as a counter.
        confidence = std::min(confidence, m.confidence);
        benchmark::DoNotOptimize(m);
    }
    state.counters["minConfidence"] = confidence;
}
BENCHMARK(BM_MotionTracker_next)->Unit(benchmark::kMillisecond);

// Levels and spline coefficients, the coefficients written into the storage of the
// previous pyramid's, as the tracker does.
void BM_pyramid(benchmark::State& state) {
    const quil::Gray& frame = pan()[0];
    // Empty at first; later iterations hand back the previous pyramid's coefficients for reuse.
    quil::Gray storage;
    for (auto _ : state) {
        state.PauseTiming();
        quil::Gray copy = frame;
        state.ResumeTiming();
        quil::Pyramid p = quil::pyramid(std::move(copy), std::move(storage));
        benchmark::DoNotOptimize(p.levels.data());
        storage = std::move(p.coefficients);
    }
}
BENCHMARK(BM_pyramid)->Unit(benchmark::kMicrosecond);

void BM_splineCoefficients(benchmark::State& state) {
    const quil::Gray& frame = pan()[0];
    quil::Gray coefficients;
    for (auto _ : state) {
        // The same output buffer serves every iteration after the first.
        quil::splineCoefficients(frame, coefficients);
        benchmark::DoNotOptimize(coefficients.pixels.data());
    }
}
BENCHMARK(BM_splineCoefficients)->Unit(benchmark::kMicrosecond);

void BM_corners(benchmark::State& state) {
    const quil::Gray& frame = pan()[0];
    for (auto _ : state) benchmark::DoNotOptimize(quil::corners(frame, {0, 0, 1, 1}));
}
BENCHMARK(BM_corners)->Unit(benchmark::kMicrosecond);

void BM_estimatePyramids(benchmark::State& state) {
    // Two neighbouring pan frames, one step of (2.3, -0.7) apart; both pyramids are built before
    // timing starts.
    const quil::Pyramid a = quil::pyramid(pan()[0]), b = quil::pyramid(pan()[1]);
    for (auto _ : state) benchmark::DoNotOptimize(quil::estimatePyramids(a, b, {0, 0, 1, 1}));
}
BENCHMARK(BM_estimatePyramids)->Unit(benchmark::kMillisecond);

}  // namespace

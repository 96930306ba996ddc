// Glass-map generation. The caches of compositing/glass.h would turn every repeat
// into a lookup, so the build benchmarks call the uncached builders that the caches
// run on a miss (compositing/glass_maps.h): every iteration builds its maps anew.
#include <benchmark/benchmark.h>

#include "compositing/glass.h"
#include "compositing/glass_maps.h"
#include "compositing/glass_mesh.h"

namespace {

// All nine sharp maps, as the first use of every kind builds them
// (target: at most 150 ms on 8 cores).
void BM_sharpGlassMap_allNineBuilt(benchmark::State& state) {
    for (auto _ : state)
        for (int kind = 1; kind <= 9; ++kind) {
            quil::RGBA map = quil::buildGlassMap(kind, 0, 0);
            benchmark::DoNotOptimize(map.pixels.data());
        }
}
BENCHMARK(BM_sharpGlassMap_allNineBuilt)->Unit(benchmark::kMillisecond)->UseRealTime();

// One kind at a time: 1..5 and 7..9 from closed forms, 6 rasterised from its mesh.
void BM_sharpGlassMap_oneKindBuilt(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        quil::RGBA map = quil::buildGlassMap(kind, 10, 5);
        benchmark::DoNotOptimize(map.pixels.data());
    }
    state.SetLabel(quil::glassName(kind));
}
BENCHMARK(BM_sharpGlassMap_oneKindBuilt)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_drinkingGlassMesh(benchmark::State& state) {
    for (auto _ : state) {
        quil::GlassMesh mesh = quil::drinkingGlassMesh(10, 5);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
}
BENCHMARK(BM_drinkingGlassMesh)->Unit(benchmark::kMicrosecond);

void BM_edgeCatchlight(benchmark::State& state) {
    const quil::RGBA sharp = quil::buildGlassMap(7, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        quil::RGBA map = sharp;
        state.ResumeTiming();
        quil::edgeCatchlight(map);
        benchmark::DoNotOptimize(map.pixels.data());
    }
}
BENCHMARK(BM_edgeCatchlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// Softening a 768 x 768 map (a glassMap cache miss), by softness in map pixels.
void BM_glassMap_softenBuilt(benchmark::State& state) {
    const quil::SharedRGBA sharp = quil::sharpGlassMap(7, 0, 0);
    for (auto _ : state) {
        quil::RGBA soft = quil::softenGlassMap(*sharp, static_cast<double>(state.range(0)));
        benchmark::DoNotOptimize(soft.pixels.data());
    }
}
BENCHMARK(BM_glassMap_softenBuilt)->Arg(2)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every render pays once the map is cached: a locked lookup.
void BM_glassMap_cached(benchmark::State& state) {
    quil::glassMap(3, 0, 0, 4);
    for (auto _ : state) benchmark::DoNotOptimize(quil::glassMap(3, 0, 0, 4));
}
BENCHMARK(BM_glassMap_cached);

}  // namespace

/*
 * Finds which hot-loop variant the processor supports, caching the probe, and lets callers force
 * or release a choice through one atomic. cpuVariant reads the forced value and otherwise falls
 * back to the widest supported variant.
 */
#include "image/cpu_features.h"

#include <atomic>

namespace quil {
namespace {

CpuVariant widest() {
    // Probed once, on the first call, through the function-local static.
    static const CpuVariant variant = cpuRuns(CpuVariant::avx2) ? CpuVariant::avx2 : CpuVariant::baseline;
    return variant;
}

// -1: not forced; otherwise the forced CpuVariant.
std::atomic<int> forced{-1};

}  // namespace

CpuFeatures cpuFeatures() {
    static const CpuFeatures features{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("fma") != 0};
    return features;
}

bool cpuRuns(CpuVariant variant) {
    if (variant == CpuVariant::baseline) return true;
    const CpuFeatures f = cpuFeatures();
    return f.avx2 && f.fma;
}

CpuVariant cpuVariant() {
    // A negative value means nothing is forced. Relaxed ordering suffices only because forcing is
    // kept away from running loops.
    const int v = forced.load(std::memory_order_relaxed);
    return v < 0 ? widest() : CpuVariant(v);
}

void forceCpuVariant(CpuVariant variant) {
    // An unsupported request is stored as baseline, so cpuVariant never returns a variant the
    // processor lacks.
    if (!cpuRuns(variant)) variant = CpuVariant::baseline;
    forced.store(int(variant), std::memory_order_relaxed);
}

void unforceCpuVariant() { forced.store(-1, std::memory_order_relaxed); }

const char* cpuVariantName(CpuVariant variant) { return variant == CpuVariant::avx2 ? "avx2" : "baseline"; }

}  // namespace quil

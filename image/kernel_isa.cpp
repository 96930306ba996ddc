/*
 * Chooses the image-loop variant: the processor's best, detected once and cached, unless a relaxed
 * atomic holds a pinned choice.
 */
#include "image/kernel_isa.h"

#include <atomic>

namespace quil {
namespace {

KernelIsa best() {
    static const KernelIsa isa = __builtin_cpu_supports("avx2") ? KernelIsa::avx2 : KernelIsa::baseline;
    return isa;
}

// -1: not pinned; otherwise the pinned KernelIsa.
std::atomic<int> pinned{-1};

}  // namespace

KernelIsa kernelIsa() {
    const int p = pinned.load(std::memory_order_relaxed);
    return p < 0 ? best() : KernelIsa(p);
}

void pinKernelIsa(KernelIsa isa) {
    // Pinning avx2 where the processor lacks it pins baseline instead, so kernelIsa never returns
    // a variant this machine cannot run.
    if (isa == KernelIsa::avx2 && best() != KernelIsa::avx2) isa = KernelIsa::baseline;
    pinned.store(int(isa), std::memory_order_relaxed);
}

void unpinKernelIsa() { pinned.store(-1, std::memory_order_relaxed); }

}  // namespace quil

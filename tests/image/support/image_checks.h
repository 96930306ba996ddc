#pragma once
// Fixtures shared by the image filter tests: seeded noise pictures, exact
// comparison, and running a check on every kernel variant.
#include <gtest/gtest.h>

#include "image/kernel_isa.h"
#include "image/rgba.h"

namespace quil::test {

// A w x h picture of uniform random samples in [lo, hi), the same for the same seed.
RGBA noise(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f);

// Same size and the same bits in every sample (NaN payloads and signed zeros included).
bool sameBits(const RGBA& a, const RGBA& b);

// Runs `check` once on the processor's best kernels and once on the portable ones.
template <class Check>
void onEveryKernelIsa(Check check) {
    for (KernelIsa isa : {KernelIsa::avx2, KernelIsa::baseline}) {
        SCOPED_TRACE(isa == KernelIsa::avx2 ? "best kernels" : "baseline kernels");
        pinKernelIsa(isa);
        check();
    }
    unpinKernelIsa();
}

}  // namespace quil::test

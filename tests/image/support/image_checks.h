#pragma once
// Fixtures shared by the image filter tests: seeded noise pictures, exact
// comparison, and running a check on every kernel variant.
#include <gtest/gtest.h>

#include "image/cpu_features.h"
#include "image/rgba.h"

namespace quil::test {

// A w x h picture of uniform random samples in [lo, hi), the same for the same seed.
RGBA noise(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f);

// Same size and the same bits in every sample (NaN payloads and signed zeros included).
bool sameBits(const RGBA& a, const RGBA& b);

// Runs `check` once on the processor's widest kernels and once on the portable ones.
template <class Check>
void onEveryCpuVariant(Check check) {
    for (CpuVariant variant : {CpuVariant::avx2, CpuVariant::baseline}) {
        SCOPED_TRACE(variant == CpuVariant::avx2 ? "widest kernels" : "baseline kernels");
        forceCpuVariant(variant);
        check();
    }
    unforceCpuVariant();
}

}  // namespace quil::test

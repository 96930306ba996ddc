// The variant choice every hot loop asks: forcing, falling back, and returning to
// the processor's widest.
#include <gtest/gtest.h>

#include "image/cpu_features.h"

namespace {

using quil::CpuVariant;

TEST(CpuFeatures, ForcedVariantIsOneTheProcessorRunsAndUnforcingRestoresTheWidest) {
    const CpuVariant widest = quil::cpuRuns(CpuVariant::avx2) ? CpuVariant::avx2 : CpuVariant::baseline;
    EXPECT_EQ(quil::cpuVariant(), widest);
    EXPECT_TRUE(quil::cpuRuns(CpuVariant::baseline));
    EXPECT_EQ(quil::cpuRuns(CpuVariant::avx2), quil::cpuFeatures().avx2 && quil::cpuFeatures().fma);
    for (const CpuVariant v : {CpuVariant::baseline, CpuVariant::avx2}) {
        SCOPED_TRACE(quil::cpuVariantName(v));
        quil::forceCpuVariant(v);
        EXPECT_EQ(quil::cpuVariant(), quil::cpuRuns(v) ? v : CpuVariant::baseline);
    }
    quil::unforceCpuVariant();
    EXPECT_EQ(quil::cpuVariant(), widest);
}

}  // namespace

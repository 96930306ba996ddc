#pragma once
// The CPU compositor's instruction-set variants this processor runs, for tests that
// check the same known answers in each of them (the one cpuVariant() picks is one
// of these, so it is covered as well).
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compositing/render_cpu.h"

namespace quil {

// How failure messages name a variant.
inline void PrintTo(CpuVariant variant, std::ostream* os) { *os << cpuVariantName(variant); }

}  // namespace quil

namespace quiltest {

inline std::vector<quil::CpuVariant> cpuVariants() {
    std::vector<quil::CpuVariant> variants = {quil::CpuVariant::baseline};
    if (quil::cpuRuns(quil::CpuVariant::avx2)) variants.push_back(quil::CpuVariant::avx2);
    return variants;
}

// The variant's part of a parameterised test's name.
inline std::string variantName(const testing::TestParamInfo<quil::CpuVariant>& info) {
    return testing::PrintToString(info.param);
}

}  // namespace quiltest

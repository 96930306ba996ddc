#pragma once
// The processor the bundle needs, and the check the load action makes before
// anything else.
//
// The bundle is built for x86-64-v2 (CMakeLists.txt): x86-64 plus CMPXCHG16B,
// LAHF/SAHF, POPCNT, SSE3, SSSE3, SSE4.1 and SSE4.2. On an older processor its
// code would die of an illegal instruction and take the host with it. This
// check is built for plain x86-64 (host/CMakeLists.txt) and calls nothing but
// the C library, so it runs on any x86-64 processor and refuses the load
// cleanly there.
#include <cstddef>

#include "ofx/core.h"

namespace quil::host {

// What a processor offers of the extensions x86-64-v2 adds to x86-64.
struct CpuFeatures {
    bool cx16;      // CMPXCHG16B
    bool lahfSahf;  // LAHF and SAHF in 64-bit mode
    bool popcnt;
    bool sse3;
    bool ssse3;
    bool sse41;
    bool sse42;
};

// The features of the processor this runs on.
CpuFeatures detectCpuFeatures();

// Writes the names of the baseline features `cpu` lacks to `out`, in a fixed
// order and comma-separated ("SSE4.2, POPCNT"), NUL-terminated and cut to `size`
// bytes. Returns how many it lacks: 0 when the processor meets the baseline.
int missingBaseline(const CpuFeatures& cpu, char* out, std::size_t size);

// The first step of the load action. When `cpu` lacks part of the baseline, says
// why in a line a person can read, through the host's message suite (version 2,
// else 1; an error with no effect handle) when the host offers one, and always
// on stderr; then returns kOfxStatErrMissingHostFeature. Otherwise says nothing
// and returns kOfxStatOK. `host` may be null or offer no suites.
OfxStatus checkProcessor(const OfxHost* host, const CpuFeatures& cpu);

}  // namespace quil::host

// Built for plain x86-64 (host/CMakeLists.txt), and calling only the C library
// and the host: an inline function shared with code built for the baseline
// could end up linked from there, so none is used here.
#include "host/cpu_baseline.h"

#include <cpuid.h>

#include <cstdio>

#include "ofx/message.h"

namespace quil::host {

CpuFeatures detectCpuFeatures() {
    __builtin_cpu_init();
    CpuFeatures f;
    // CMPXCHG16B and LAHF/SAHF straight from CPUID (leaf 1 and leaf 0x80000001,
    // ECX): not every compiler's __builtin_cpu_supports knows their names.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    f.cx16 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_CMPXCHG16B);
    f.lahfSahf = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_LAHF_LM);
    f.popcnt = __builtin_cpu_supports("popcnt");
    f.sse3 = __builtin_cpu_supports("sse3");
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.sse42 = __builtin_cpu_supports("sse4.2");
    return f;
}

int missingBaseline(const CpuFeatures& cpu, char* out, std::size_t size) {
    const struct {
        bool present;
        const char* name;
    } features[] = {
        {cpu.sse3, "SSE3"},     {cpu.ssse3, "SSSE3"},       {cpu.sse41, "SSE4.1"},        {cpu.sse42, "SSE4.2"},
        {cpu.popcnt, "POPCNT"}, {cpu.cx16, "CMPXCHG16B"}, {cpu.lahfSahf, "LAHF/SAHF"},
    };
    int missing = 0;
    std::size_t used = 0;
    if (size > 0) out[0] = '\0';
    for (const auto& f : features) {
        if (f.present) continue;
        if (size > used) {
            const int n = std::snprintf(out + used, size - used, "%s%s", missing ? ", " : "", f.name);
            if (n > 0) used += std::size_t(n);
        }
        ++missing;
    }
    return missing;
}

OfxStatus checkProcessor(const OfxHost* host, const CpuFeatures& cpu) {
    char lacking[128];
    if (missingBaseline(cpu, lacking, sizeof lacking) == 0) return kOfxStatOK;
    char text[384];
    std::snprintf(text, sizeof text,
                  "Quillane cannot run on this processor. It needs an x86-64-v2 processor (SSE3, SSSE3, SSE4.1, "
                  "SSE4.2, POPCNT, CMPXCHG16B, LAHF/SAHF); this one lacks %s.",
                  lacking);
    std::fprintf(stderr, "quillane: %s\n", text);
    if (host && host->fetchSuite) {
        // Both versions begin with the same message function.
        auto suite = static_cast<const OfxMessageSuiteV1*>(host->fetchSuite(host->host, kOfxMessageSuite, 2));
        if (!suite) suite = static_cast<const OfxMessageSuiteV1*>(host->fetchSuite(host->host, kOfxMessageSuite, 1));
        if (suite && suite->message) suite->message(nullptr, kOfxMessageError, "quillane.processor", "%s", text);
    }
    return kOfxStatErrMissingHostFeature;
}

}  // namespace quil::host

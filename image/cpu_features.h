#pragma once
// The processor's instruction sets and the variant of the engine's hot loops that
// runs on them.
//
// The engine is built for a portable x86-64 baseline; its hot loops (blur, defocus,
// resize, the CPU compositor) also carry an AVX2 variant, chosen at run time when
// the processor has AVX2 and FMA. Each kernel states what the choice may change:
// the image filters perform the same floating-point operations in the same order in
// both (bit-identical results); the compositor fuses multiply-adds in its AVX2
// variant (results within float rounding).
namespace quil {

enum class CpuVariant { baseline, avx2 };

// What the processor supports, read once.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
};
CpuFeatures cpuFeatures();

// Whether the processor can run `variant` (avx2 needs AVX2 and FMA).
bool cpuRuns(CpuVariant variant);

// The variant the hot loops use now: the widest the processor runs, unless forced.
CpuVariant cpuVariant();

// Forces the variant (tests and benchmarks compare them); a variant the processor
// cannot run falls back to the baseline. Not to be called while engine loops run
// on other threads.
void forceCpuVariant(CpuVariant variant);
// Back to the widest the processor runs.
void unforceCpuVariant();

// "baseline" or "avx2", for test names and messages.
const char* cpuVariantName(CpuVariant variant);

}  // namespace quil

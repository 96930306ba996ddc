#pragma once
// Instruction-set choice for the hot image loops (blur, defocus, resize).
//
// The build targets a portable x86-64 baseline; a few loops also carry an AVX2
// variant that is chosen at run time when the processor has it. Every variant
// performs the same floating-point operations in the same order (no fused
// multiply-add, no reassociation), so results are bit-identical on every
// machine; the choice only changes speed.
namespace quil {

enum class KernelIsa { baseline, avx2 };

// The variant the image loops use now: the best the processor supports, unless
// pinned.
KernelIsa kernelIsa();

// Pins the variant (tests compare the two). Ignored for avx2 on a processor
// without it. Not to be called while image loops run on other threads.
void pinKernelIsa(KernelIsa isa);
// Back to the processor's best.
void unpinKernelIsa();

}  // namespace quil

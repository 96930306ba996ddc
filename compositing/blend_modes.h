#pragma once
// The arithmetic of quil::blendOver as an inline function, for pixel loops that
// blend millions of pixels (the CPU compositor). Always inlined, so that a loop
// compiled for a wider instruction set compiles it for that set as well. Same
// contract as quil::blendOver (compositing/blend.h).
#include <algorithm>
#include <cmath>

#include "compositing/layer.h"

namespace quil {

// B(Cb, Cs) of the separable modes 1..5 on straight colours; any other mode: Cs.
inline __attribute__((always_inline)) float separableBlend(int mode, float cb, float cs) {
    switch (mode) {
        case kBlendMultiply: return cb * cs;
        case kBlendScreen: return cb + cs - cb * cs;
        case kBlendAdd: return cb + cs;
        case kBlendOverlay: return cb <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
        case kBlendSoftLight: {
            if (cs <= 0.5f) return cb - (1.0f - 2.0f * cs) * cb * (1.0f - cb);
            const float d = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(std::max(cb, 0.0f));
            return cb + (2.0f * cs - 1.0f) * (d - cb);
        }
        default: return cs;
    }
}

inline __attribute__((always_inline)) void blendOverInline(const float* src, float* dst, int mode) {
    // Straight colours are taken only where alpha is above this; below it they are 0.
    constexpr float kMinAlpha = 1e-8f;
    const float as = std::clamp(src[3], 0.0f, 1.0f);
    const float ab = std::clamp(dst[3], 0.0f, 1.0f);
    if (mode == kBlendNormal) {
        for (int c = 0; c < 3; ++c) dst[c] = dst[c] * (1.0f - as) + src[c];
        dst[3] = ab * (1.0f - as) + as;
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const float cs = as > kMinAlpha ? src[c] / as : 0.0f;
        const float cb = ab > kMinAlpha ? dst[c] / ab : 0.0f;
        dst[c] = src[c] * (1.0f - ab) + dst[c] * (1.0f - as) + as * ab * separableBlend(mode, cb, cs);
    }
    dst[3] = as + ab * (1.0f - as);
}

}  // namespace quil

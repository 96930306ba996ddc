#include "image/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/kernel_isa.h"
#include "image/parallel.h"
#include "image/simd.h"

namespace quil {
namespace {

// Work items: the horizontal pass takes bands of this many rows, the vertical pass
// bands of this many columns (32 four-channel double accumulators per band, and
// 512 contiguous bytes read per row).
constexpr int kRowBand = 8;
constexpr int kColumnBand = 32;
// Rows ahead of the vertical pass's leading edge that are requested from memory
// early: a column band reads each row as one short strided run, which the
// hardware prefetchers do not follow.
constexpr int kPrefetchRows = PFR;

using simd::D4;
using simd::loadD4;
using simd::storeD4;

// Running box sums along two rows of W pixels each: out[x] = (sum of in[x-r..x+r]) / n,
// pixels outside the row counting as zero. Two rows at once keep two independent
// add chains in flight. The sum starts as pixels 0..r and, after each write, loses
// pixel x - r and gains pixel x + r + 1, in that order. Requires W > 2r + 1.
QUIL_SIMD_INLINE void boxRowsBody(const float* in0, float* out0, const float* in1, float* out1, int W, int r) {
    const D4 n = D4{} + double(2 * r + 1);
    D4 s0 = D4{}, s1 = D4{};
    for (int x = 0; x <= r; ++x) {
        s0 += loadD4(in0 + 4 * x);
        s1 += loadD4(in1 + 4 * x);
    }
    int x = 0;
    for (; x < r; ++x) {
        storeD4(out0 + 4 * x, s0 / n);
        storeD4(out1 + 4 * x, s1 / n);
        s0 += loadD4(in0 + 4 * (x + r + 1));
        s1 += loadD4(in1 + 4 * (x + r + 1));
    }
    for (; x < W - r - 1; ++x) {
        storeD4(out0 + 4 * x, s0 / n);
        storeD4(out1 + 4 * x, s1 / n);
        s0 -= loadD4(in0 + 4 * (x - r));
        s1 -= loadD4(in1 + 4 * (x - r));
        s0 += loadD4(in0 + 4 * (x + r + 1));
        s1 += loadD4(in1 + 4 * (x + r + 1));
    }
    for (; x < W; ++x) {
        storeD4(out0 + 4 * x, s0 / n);
        storeD4(out1 + 4 * x, s1 / n);
        s0 -= loadD4(in0 + 4 * (x - r));
        s1 -= loadD4(in1 + 4 * (x - r));
    }
}

// The same running sum down `count` (at most kColumnBand) adjacent columns starting
// at column x0, over H rows of `stride` floats. Requires H > 2r + 1.
QUIL_SIMD_INLINE void boxColumnsBody(const float* in, float* out, std::size_t stride, int H, int r, int x0,
                                     int count) {
    const D4 n = D4{} + double(2 * r + 1);
    D4 acc[kColumnBand];
    for (int c = 0; c < count; ++c) acc[c] = D4{};
    in += std::size_t(x0) * 4;
    out += std::size_t(x0) * 4;
    for (int y = 0; y <= r; ++y) {
        const float* p = in + std::size_t(y) * stride;
        for (int c = 0; c < count; ++c) acc[c] += loadD4(p + 4 * c);
    }
    int y = 0;
    for (; y < r; ++y) {
        float* o = out + std::size_t(y) * stride;
        const float* a = in + std::size_t(y + r + 1) * stride;
        for (int c = 0; c < count; ++c) {
            storeD4(o + 4 * c, acc[c] / n);
            acc[c] += loadD4(a + 4 * c);
        }
    }
    for (; y < H - r - 1; ++y) {
        float* o = out + std::size_t(y) * stride;
        const float* s = in + std::size_t(y - r) * stride;
        const float* a = in + std::size_t(y + r + 1) * stride;
        if (y + r + 1 + kPrefetchRows < H) {
            const float* ahead = a + std::size_t(kPrefetchRows) * stride;
            for (int c = 0; c < count; c += 4) __builtin_prefetch(ahead + 4 * c);
        }
        for (int c = 0; c < count; ++c) {
            storeD4(o + 4 * c, acc[c] / n);
            D4 v = acc[c] - loadD4(s + 4 * c);
            acc[c] = v + loadD4(a + 4 * c);
        }
    }
    for (; y < H; ++y) {
        float* o = out + std::size_t(y) * stride;
        const float* s = in + std::size_t(y - r) * stride;
        for (int c = 0; c < count; ++c) {
            storeD4(o + 4 * c, acc[c] / n);
            acc[c] -= loadD4(s + 4 * c);
        }
    }
}

void boxRowsBase(const float* in0, float* out0, const float* in1, float* out1, int W, int r) {
    boxRowsBody(in0, out0, in1, out1, W, r);
}
__attribute__((target("avx2"))) void boxRowsAvx2(const float* in0, float* out0, const float* in1, float* out1,
                                                 int W, int r) {
    boxRowsBody(in0, out0, in1, out1, W, r);
}
void boxColumnsBase(const float* in, float* out, std::size_t stride, int H, int r, int x0, int count) {
    boxColumnsBody(in, out, stride, H, r, x0, count);
}
__attribute__((target("avx2"))) void boxColumnsAvx2(const float* in, float* out, std::size_t stride, int H, int r,
                                                    int x0, int count) {
    boxColumnsBody(in, out, stride, H, r, x0, count);
}

// Horizontal pass over rows [y0, y1) of `in` (W x H, or the source placed at
// (pad, pad) when `src` is given) into `out`. A lone last row is paired with itself.
struct RowPass {
    const float* in = nullptr;  // padded input, or null when reading `src`
    const RGBA* src = nullptr;
    int pad = 0;
    float* out = nullptr;
    int W = 0, H = 0, r = 0;
    bool avx2 = false;

    // Row y of the padded input, materialised in `scratch` when it comes from src.
    const float* row(int y, std::vector<float>& scratch) const {
        if (in) return in + std::size_t(y) * std::size_t(W) * 4;
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        const int sy = y - pad;
        if (sy >= 0 && sy < src->height && src->width > 0)
            std::memcpy(scratch.data() + std::size_t(pad) * 4, src->row(sy), std::size_t(src->width) * 16);
        return scratch.data();
    }

    void operator()(int y0, int y1) const {
        std::vector<float> s0, s1;
        if (!in) {
            s0.resize(std::size_t(W) * 4);
            s1.resize(std::size_t(W) * 4);
        }
        for (int y = y0; y < y1; y += 2) {
            const int y2 = std::min(y + 1, y1 - 1);
            float* o0 = out + std::size_t(y) * std::size_t(W) * 4;
            float* o1 = out + std::size_t(y2) * std::size_t(W) * 4;
            if (!in && (y < pad || y >= pad + src->height) && (y2 < pad || y2 >= pad + src->height)) {
                // Rows of the margin: every sum is zero.
                std::fill(o0, o0 + std::size_t(W) * 4, 0.0f);
                std::fill(o1, o1 + std::size_t(W) * 4, 0.0f);
                continue;
            }
            const float* i0 = row(y, s0);
            const float* i1 = row(y2, s1);
            if (avx2)
                boxRowsAvx2(i0, o0, i1, o1, W, r);
            else
                boxRowsBase(i0, o0, i1, o1, W, r);
        }
    }
};

}  // namespace

int blurBoxRadius(double sigma) {
    const double r = std::round((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0);
    if (!(r < double(std::numeric_limits<int>::max()) / 8)) throw std::bad_alloc();
    return std::max(int(r), 1);
}

RGBA blur(const RGBA& src, double sigma) {
    if (!(sigma >= 0.3)) return src;
    const int r = blurBoxRadius(sigma);
    const int w = std::max(src.width, 0), h = std::max(src.height, 0);
    const long long Wl = (long long)w + 6LL * r, Hl = (long long)h + 6LL * r;
    if (Wl > std::numeric_limits<std::int32_t>::max() || Hl > std::numeric_limits<std::int32_t>::max() ||
        Wl * Hl > (long long)(std::numeric_limits<std::ptrdiff_t>::max() / 16))
        throw std::bad_alloc();
    const int W = int(Wl), H = int(Hl);
    const std::size_t stride = std::size_t(W) * 4;

    // Three horizontal + vertical pass pairs, ping-ponging between the result and
    // one work image. Every value of both is written before it is read, so neither
    // needs clearing; the first horizontal pass reads src through a zero margin.
    RGBA out(W, H, noInit);
    RGBA work(W, H, noInit);
    const bool parallel = worthParallel(Wl * Hl);
    const bool avx2 = kernelIsa() == KernelIsa::avx2;
    for (int pass = 0; pass < 3; ++pass) {
        RowPass rows;
        if (pass == 0) {
            rows.src = &src;
            rows.pad = 3 * r;
        } else {
            rows.in = out.pixels.data();
        }
        rows.out = work.pixels.data();
        rows.W = W;
        rows.H = H;
        rows.r = r;
        rows.avx2 = avx2;
        parallelBands(H, kRowBand, parallel, rows);

        const float* in = work.pixels.data();
        float* dst = out.pixels.data();
        parallelBands(W, kColumnBand, parallel, [&](int x0, int x1) {
            if (avx2)
                boxColumnsAvx2(in, dst, stride, H, r, x0, x1 - x0);
            else
                boxColumnsBase(in, dst, stride, H, r, x0, x1 - x0);
        });
    }
    return out;
}

}  // namespace quil

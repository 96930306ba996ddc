#include "image/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/cpu_features.h"
#include "image/parallel.h"
#include "image/detail/simd.h"

namespace quil {
namespace {

// Work items: the horizontal pass takes bands of this many rows, the vertical pass
// bands of this many columns (32 four-channel double accumulators per band, and
// 512 contiguous bytes read per row).
constexpr int kRowBand = 8;
constexpr int kColumnBand = 32;
// Rows ahead of the vertical pass's leading edge that are requested from memory
// early: a column band reads each row as one short strided run, which the
// hardware prefetchers do not follow well.
constexpr int kPrefetchRows = 8;
// Images larger than this (bytes) are written around the caches: a pass over them
// evicts its own output long before the next pass reads it back.
constexpr std::size_t kStreamBytes = std::size_t(32) << 20;

using simd::D4;
using simd::loadD4;

template <bool Stream>
QUIL_INLINE void put(float* p, const D4& v) {
    if constexpr (Stream)
        simd::streamD4(p, v);
    else
        simd::storeD4(p, v);
}

// Running box sums along two rows of W pixels each: out[x] = (sum of in[x-r..x+r]) / n,
// pixels outside the row counting as zero. Two rows at once keep two independent
// add chains in flight. The sum starts as pixels 0..r and, after each write, loses
// pixel x - r and gains pixel x + r + 1, in that order. Requires W > 2r + 1.
template <bool Stream>
QUIL_INLINE void boxRowsBody(const float* in0, float* out0, const float* in1, float* out1, int W, int r) {
    const D4 n = D4{} + double(2 * r + 1);
    D4 s0 = D4{}, s1 = D4{};
    for (int x = 0; x <= r; ++x) {
        s0 += loadD4(in0 + 4 * x);
        s1 += loadD4(in1 + 4 * x);
    }
    int x = 0;
    for (; x < r; ++x) {
        put<Stream>(out0 + 4 * x, s0 / n);
        put<Stream>(out1 + 4 * x, s1 / n);
        s0 += loadD4(in0 + 4 * (x + r + 1));
        s1 += loadD4(in1 + 4 * (x + r + 1));
    }
    for (; x < W - r - 1; ++x) {
        put<Stream>(out0 + 4 * x, s0 / n);
        put<Stream>(out1 + 4 * x, s1 / n);
        s0 -= loadD4(in0 + 4 * (x - r));
        s1 -= loadD4(in1 + 4 * (x - r));
        s0 += loadD4(in0 + 4 * (x + r + 1));
        s1 += loadD4(in1 + 4 * (x + r + 1));
    }
    for (; x < W; ++x) {
        put<Stream>(out0 + 4 * x, s0 / n);
        put<Stream>(out1 + 4 * x, s1 / n);
        s0 -= loadD4(in0 + 4 * (x - r));
        s1 -= loadD4(in1 + 4 * (x - r));
    }
}

// The same running sum down `count` (at most kColumnBand) adjacent columns starting
// at column x0, over H rows of `stride` floats. Requires H > 2r + 1.
template <bool Stream>
QUIL_INLINE void boxColumnsBody(const float* in, float* out, std::size_t stride, int H, int r, int x0,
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
            put<Stream>(o + 4 * c, acc[c] / n);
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
            put<Stream>(o + 4 * c, acc[c] / n);
            D4 v = acc[c] - loadD4(s + 4 * c);
            acc[c] = v + loadD4(a + 4 * c);
        }
    }
    for (; y < H; ++y) {
        float* o = out + std::size_t(y) * stride;
        const float* s = in + std::size_t(y - r) * stride;
        for (int c = 0; c < count; ++c) {
            put<Stream>(o + 4 * c, acc[c] / n);
            acc[c] -= loadD4(s + 4 * c);
        }
    }
}

template <bool Stream>
void boxRowsBase(const float* in0, float* out0, const float* in1, float* out1, int W, int r) {
    boxRowsBody<Stream>(in0, out0, in1, out1, W, r);
}
template <bool Stream>
__attribute__((target("avx2"))) void boxRowsAvx2(const float* in0, float* out0, const float* in1, float* out1,
                                                 int W, int r) {
    boxRowsBody<Stream>(in0, out0, in1, out1, W, r);
}
template <bool Stream>
void boxColumnsBase(const float* in, float* out, std::size_t stride, int H, int r, int x0, int count) {
    boxColumnsBody<Stream>(in, out, stride, H, r, x0, count);
}
template <bool Stream>
__attribute__((target("avx2"))) void boxColumnsAvx2(const float* in, float* out, std::size_t stride, int H, int r,
                                                    int x0, int count) {
    boxColumnsBody<Stream>(in, out, stride, H, r, x0, count);
}

// Which of the four kernel variants a blur uses.
struct Kernels {
    void (*rows)(const float*, float*, const float*, float*, int, int);
    void (*columns)(const float*, float*, std::size_t, int, int, int, int);
};

Kernels kernels(bool avx2, bool stream) {
    if (avx2) return stream ? Kernels{boxRowsAvx2<true>, boxColumnsAvx2<true>}
                            : Kernels{boxRowsAvx2<false>, boxColumnsAvx2<false>};
    return stream ? Kernels{boxRowsBase<true>, boxColumnsBase<true>}
                  : Kernels{boxRowsBase<false>, boxColumnsBase<false>};
}

// Where the work image starts, in floats past the start of its block, so that the
// passes' loads and stores stay apart modulo 4 KiB. Loads whose address matches a
// pending store in the low 12 bits wait for that store, and with image strides
// that are multiples of 512 bytes this happens on every row (a vertical pass then
// runs at half speed or less). Both images share one stride; the choice depends
// only on the stride, the radius and where the two blocks happen to lie.
std::size_t workOffset(const float* out, const float* block, std::size_t strideFloats, int r) {
    constexpr long kPage = 4096, kBand = kColumnBand * 16;
    const long S = long(strideFloats * 4 % kPage);
    // Distance from 0 (mod 4 KiB) of the nearest address difference in [lo, lo + len].
    auto clearance = [](long lo, long len) {
        lo = ((lo % kPage) + kPage) % kPage;
        if (lo + len >= kPage) return 0L;
        return std::min(lo, kPage - (lo + len));
    };
    const long base = long((reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(out)) % kPage);
    long best = -1, bestShift = 0;
    for (long shift = 0; shift < kPage; shift += 64) {
        const long D = base + shift;  // work minus result, mod 4 KiB
        long c = kPage;
        for (long row : {0L, 1L}) {  // stores of this row and of the one before
            // Vertical pass: loads r rows back and r + 1 rows ahead in the work
            // image, against stores of a 512-byte band of the result.
            c = std::min(c, clearance(D - r * S + row * S - kBand, 2 * kBand));
            c = std::min(c, clearance(D + (r + 1) * S + row * S - kBand, 2 * kBand));
            // Horizontal pass (two rows at once): loads r + 1 pixels ahead and r
            // behind in the result, against the last stores to the work image.
            c = std::min(c, clearance(-D + 16L * (r + 1) + row * S, kBand));
            c = std::min(c, clearance(-D - 16L * r + row * S, kBand));
        }
        if (c > best) {
            best = c;
            bestShift = shift;
        }
    }
    return std::size_t(bestShift / 4);
}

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
        Wl * Hl > (long long)(std::numeric_limits<std::ptrdiff_t>::max() / 32))
        throw std::bad_alloc();
    const int W = int(Wl), H = int(Hl);
    const int pad = 3 * r;

    // Three horizontal + vertical pass pairs, from the result to the work image and
    // back. Every value of both is written before it is read, so neither needs
    // clearing; the first horizontal pass reads src through a zero margin.
    RGBA out(W, H, noInit);
    const std::size_t stride = std::size_t(W) * 4;
    PixelBuffer work(stride * std::size_t(H) + 1024);  // + room for workOffset
    const bool parallel = worthParallel(Wl * Hl);
    const Kernels k = kernels(cpuVariant() == CpuVariant::avx2, stride * std::size_t(H) * 4 > kStreamBytes);
    float* res = out.pixels.data();
    float* tmp = work.data() + workOffset(res, work.data(), stride, r);

    for (int pass = 0; pass < 3; ++pass) {
        parallelBands(H, kRowBand, parallel, [&](int y0, int y1) {
            // First pass: rows of src with their zero margin, built per thread.
            static thread_local std::vector<float> padded[2];
            auto input = [&](int y, std::vector<float>& row) -> const float* {
                if (pass > 0) return res + std::size_t(y) * stride;
                row.resize(stride);
                float* p = row.data();
                std::fill(p, p + std::size_t(pad) * 4, 0.0f);
                std::fill(p + std::size_t(pad + w) * 4, p + stride, 0.0f);
                if (w > 0 && y >= pad && y < pad + h)
                    std::memcpy(p + std::size_t(pad) * 4, src.row(y - pad), std::size_t(w) * 16);
                else
                    std::fill(p + std::size_t(pad) * 4, p + std::size_t(pad + w) * 4, 0.0f);
                return p;
            };
            for (int y = y0; y < y1; y += 2) {
                const int y2 = std::min(y + 1, y1 - 1);  // a lone last row pairs with itself
                k.rows(input(y, padded[0]), tmp + std::size_t(y) * stride, input(y2, padded[1]),
                       tmp + std::size_t(y2) * stride, W, r);
            }
            simd::fence();
        });
        parallelBands(W, kColumnBand, parallel, [&](int x0, int x1) {
            k.columns(tmp, res, stride, H, r, x0, x1 - x0);
            simd::fence();
        });
    }
    return out;
}

}  // namespace quil

#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/cpu_features.h"
#include "image/parallel.h"
#include "image/detail/simd.h"

namespace quil {
namespace {

using simd::F4;
using simd::loadF4;
using simd::storeF4;

// Output rows per work item.
constexpr int kResizeRowBand = 8;
// Results larger than this (bytes) are written around the caches: they are read
// again only after much else has passed through.
constexpr std::size_t kStreamBytes = std::size_t(32) << 20;

// ---- Area averaging -------------------------------------------------------------

// The source span [start, start + count) covered by output cell j of size `step`
// (source pixels per output pixel), and the covered length of each of its pixels.
struct Spans {
    std::vector<int> start, count, offset;  // per output index; offset into `cover`
    std::vector<double> cover;              // min(l+1, (j+1)d) - max(l, j d) per (j, l)
};

Spans spans(int outCount, int inCount, double step) {
    Spans s;
    s.start.resize(outCount);
    s.count.resize(outCount);
    s.offset.resize(outCount);
    for (int j = 0; j < outCount; ++j) {
        const double lo = j * step, hi = (j + 1) * step;
        const int first = int(lo);  // trunc: lo >= 0
        const int last = int(std::min(std::ceil(hi), double(inCount))) - 1;
        s.start[j] = first;
        s.count[j] = std::max(last - first + 1, 0);
        s.offset[j] = int(s.cover.size());
        for (int l = first; l <= last; ++l) s.cover.push_back(std::min(l + 1.0, hi) - std::max(double(l), lo));
    }
    return s;
}

struct AreaJob {
    const RGBA* src;
    RGBA* dst;
    const Spans* cols;
    const Spans* rows;
    double cell;  // dx * dy
};

// Output rows [i0, i1). For every output pixel the terms are added rows k outer,
// columns l inner, each as pixel * float(cover_x * cover_y / cell).
QUIL_INLINE void areaRowsBody(const AreaJob& job, int i0, int i1, float* weights, float* acc) {
    const Spans& cols = *job.cols;
    const Spans& rows = *job.rows;
    const int width = job.dst->width;
    const int taps = int(cols.cover.size());
    const double* cover = cols.cover.data();
    for (int i = i0; i < i1; ++i) {
        std::fill(acc, acc + std::size_t(width) * 4, 0.0f);
        for (int t = 0; t < rows.count[i]; ++t) {
            const int k = rows.start[i] + t;
            const double cy = rows.cover[rows.offset[i] + t];
            const double cell = job.cell;
            for (int q = 0; q < taps; ++q) weights[q] = float(cover[q] * cy / cell);
            const float* s = job.src->row(k);
            for (int j = 0; j < width; ++j) {
                F4 sum = loadF4(acc + 4 * j);
                const float* wj = weights + cols.offset[j];
                const float* sj = s + std::size_t(cols.start[j]) * 4;
                for (int l = 0; l < cols.count[j]; ++l) sum += loadF4(sj + 4 * l) * wj[l];
                storeF4(acc + 4 * j, sum);
            }
        }
        std::copy(acc, acc + std::size_t(width) * 4, job.dst->row(i));
    }
}

void areaRowsBase(const AreaJob& job, int i0, int i1, float* weights, float* acc) {
    areaRowsBody(job, i0, i1, weights, acc);
}
__attribute__((target("avx2"))) void areaRowsAvx2(const AreaJob& job, int i0, int i1, float* weights, float* acc) {
    areaRowsBody(job, i0, i1, weights, acc);
}

RGBA areaAverage(const RGBA& src, int width, int height) {
    const double dx = double(src.width) / width, dy = double(src.height) / height;
    const Spans cols = spans(width, src.width, dx);
    const Spans rows = spans(height, src.height, dy);
    RGBA dst(width, height, noInit);
    const AreaJob job{&src, &dst, &cols, &rows, dx * dy};
    const bool avx2 = cpuVariant() == CpuVariant::avx2;
    const long long work = std::max((long long)src.width * src.height, (long long)width * height);
    parallelBands(height, kResizeRowBand, worthParallel(work), [&](int i0, int i1) {
        std::vector<float> weights(cols.cover.size());
        std::vector<float> acc(std::size_t(width) * 4);
        if (avx2)
            areaRowsAvx2(job, i0, i1, weights.data(), acc.data());
        else
            areaRowsBase(job, i0, i1, weights.data(), acc.data());
    });
    return dst;
}

// ---- Bilinear -------------------------------------------------------------------

// Sample position of output index j along an axis: (j + 0.5) * in / out - 0.5, split
// into its floor and fraction exactly as RGBA::sample does.
struct Taps {
    std::vector<double> pos;    // the sample coordinate
    std::vector<int> base;      // floor
    std::vector<double> frac;   // pos - floor
    int first = 0, last = 0;    // [first, last): both neighbours inside the source
};

Taps taps(int outCount, int inCount) {
    Taps t;
    t.pos.resize(outCount);
    t.base.resize(outCount);
    t.frac.resize(outCount);
    t.first = outCount;
    t.last = outCount;
    bool seen = false;
    for (int j = 0; j < outCount; ++j) {
        const double p = (j + 0.5) * inCount / outCount - 0.5;
        const double f = std::floor(p);
        t.pos[j] = p;
        t.base[j] = int(f);
        t.frac[j] = p - f;
        const bool inside = t.base[j] >= 0 && t.base[j] + 1 < inCount;
        if (inside && !seen) {
            t.first = j;
            seen = true;
        }
        if (inside) t.last = j + 1;
    }
    if (!seen) t.first = t.last = 0;
    return t;
}

struct BilinearJob {
    const RGBA* src;
    RGBA* dst;
    const Taps* xs;
    const Taps* ys;
};

// Output pixels whose four neighbours are all inside the source: the weights and
// the order of the four terms are those of RGBA::sample. `weights` holds 4 x width
// floats: the four weight rows of output row i.
template <bool Stream>
QUIL_INLINE void bilinearSpanBody(const BilinearJob& job, int i, float* weights) {
    const Taps& xs = *job.xs;
    const Taps& ys = *job.ys;
    const int width = job.dst->width;
    const double fy = ys.frac[i], gy = 1 - fy;
    float* w00 = weights;
    float* w10 = weights + width;
    float* w01 = weights + 2 * width;
    float* w11 = weights + 3 * width;
    for (int j = xs.first; j < xs.last; ++j) {
        const double fx = xs.frac[j], gx = 1 - fx;
        w00[j] = float(gy * gx);
        w10[j] = float(gy * fx);
        w01[j] = float(fy * gx);
        w11[j] = float(fy * fx);
    }
    const float* top = job.src->row(ys.base[i]);
    const float* bottom = job.src->row(ys.base[i] + 1);
    float* out = job.dst->row(i);
    for (int j = xs.first; j < xs.last; ++j) {
        const std::size_t x0 = std::size_t(xs.base[j]) * 4;
        F4 v = F4{};
        v += loadF4(top + x0) * w00[j];
        v += loadF4(top + x0 + 4) * w10[j];
        v += loadF4(bottom + x0) * w01[j];
        v += loadF4(bottom + x0 + 4) * w11[j];
        if constexpr (Stream)
            simd::streamF4(out + 4 * j, v);
        else
            storeF4(out + 4 * j, v);
    }
}

template <bool Stream>
void bilinearSpanBase(const BilinearJob& job, int i, float* weights) {
    bilinearSpanBody<Stream>(job, i, weights);
}
template <bool Stream>
__attribute__((target("avx2"))) void bilinearSpanAvx2(const BilinearJob& job, int i, float* weights) {
    bilinearSpanBody<Stream>(job, i, weights);
}

RGBA bilinear(const RGBA& src, int width, int height) {
    if (src.empty()) return RGBA(width, height);
    const Taps xs = taps(width, src.width);
    const Taps ys = taps(height, src.height);
    RGBA dst(width, height, noInit);
    const BilinearJob job{&src, &dst, &xs, &ys};
    const bool avx2 = cpuVariant() == CpuVariant::avx2;
    const bool stream = std::size_t(width) * std::size_t(height) * 16 > kStreamBytes;
    auto span = avx2 ? (stream ? bilinearSpanAvx2<true> : bilinearSpanAvx2<false>)
                     : (stream ? bilinearSpanBase<true> : bilinearSpanBase<false>);
    const long long work = std::max((long long)src.width * src.height, (long long)width * height);
    parallelBands(height, kResizeRowBand, worthParallel(work), [&](int i0, int i1) {
        std::vector<float> weights(std::size_t(width) * 4);
        for (int i = i0; i < i1; ++i) {
            const bool inner = ys.base[i] >= 0 && ys.base[i] + 1 < src.height;
            float* out = dst.row(i);
            // Pixels with a neighbour outside the source take the sampler itself.
            const int first = inner ? xs.first : width, last = inner ? xs.last : width;
            for (int j = 0; j < width; ++j) {
                if (j == first) j = last;
                if (j >= width) break;
                src.sample(xs.pos[j], ys.pos[i], out + 4 * j);
            }
            if (first < last) span(job, i, weights.data());
        }
        simd::fence();
    });
    return dst;
}

}  // namespace

RGBA resize(const RGBA& source, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width < 1 || height < 1) return RGBA(width, height);
    if (width < source.width && height < source.height) return areaAverage(source, width, height);
    return bilinear(source, width, height);
}

}  // namespace quil

#include "motion/spline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <xmmintrin.h>

#include "image/detail/simd.h"

namespace quil {
namespace {

constexpr float kPole = -0.26794919243112270f;  // sqrt(3) - 2
constexpr float kGain = 6;                        // (1 - z)(1 - 1/z): the filter's gain at z = sqrt(3) - 2
// Samples summed for the causal filter's starting value (mirror boundary): the
// pole's 14th power is about 1e-8, below float resolution.
constexpr int kHorizon = 14;
// Signals filtered side by side, four to a vector: blocks of this many rows
// (transposed, since the recursion runs along a row) and strips of this many
// columns. A block or strip of a 640 x 360 frame (40 or 46 KB) stays in cache through
// all the sweeps along it; these sizes measured fastest (0.14 ms a frame).
constexpr int kBlockRows = 16;
constexpr int kStripColumns = 32;
static_assert(kBlockRows % 4 == 0 && kStripColumns % 4 == 0, "whole four-lane groups");
static_assert(kStripColumns <= 64, "a remainder strip has fewer single lanes than filterLanes carries");
using BlockGroups = std::integral_constant<int, kBlockRows / 4>;
using StripGroups = std::integral_constant<int, kStripColumns / 4>;

// One lane (float) or four side by side (simd::F4), read and written in place.
inline float load(const float* p, float) { return *p; }
inline simd::F4 load(const float* p, simd::F4) { return simd::loadF4(p); }
inline void store(float* p, float v) { *p = v; }
inline void store(float* p, simd::F4 v) { simd::storeF4(p, v); }

// Prefilters signals of n samples in place, the filter's gain included: `groups`
// groups of lanes, each one T wide (a float or four floats), at most 64 groups;
// sample k of lane l is data[k * step + l], the lanes side by side. An
// integral_constant count makes every loop over the groups fixed-length, so the
// running values stay in registers.
template <class T, class Count>
void filterLanes(float* data, Count groups, std::ptrdiff_t step, int n) {
    if (n < 2) return;  // one sample: the mirrored spline already passes through it
    constexpr int width = sizeof(T) / sizeof(float);
    const auto at = [&](int k, int g) { return data + std::ptrdiff_t(k) * step + std::ptrdiff_t(g) * width; };
    T carry[64];
    // Causal, gain included: c+(0) = gain * sum of z^k x(k) over the mirrored signal,
    // c+(k) = gain * x(k) + z c+(k - 1).
    for (int g = 0; g < groups; ++g) carry[g] = load(at(0, g), T());
    if (n > kHorizon) {
        float power = kPole;
        for (int k = 1; k < kHorizon; ++k, power *= kPole)
            for (int g = 0; g < groups; ++g) carry[g] += power * load(at(k, g), T());
        for (int g = 0; g < groups; ++g) carry[g] *= kGain;
    } else {
        // Short signals: the mirrored signal repeats every 2n - 2 samples; sum one
        // period exactly and divide by 1 - z^(2n - 2).
        float forward = kPole, backward = std::pow(kPole, float(n - 1));
        for (int g = 0; g < groups; ++g) carry[g] += backward * load(at(n - 1, g), T());
        backward *= backward / kPole;
        for (int k = 1; k < n - 1; ++k, forward *= kPole, backward /= kPole)
            for (int g = 0; g < groups; ++g) carry[g] += (forward + backward) * load(at(k, g), T());
        const float scale = kGain / (1 - forward * forward);
        for (int g = 0; g < groups; ++g) carry[g] *= scale;
    }
    for (int g = 0; g < groups; ++g) store(at(0, g), carry[g]);
    for (int k = 1; k < n; ++k)
        for (int g = 0; g < groups; ++g) {
            carry[g] = kGain * load(at(k, g), T()) + kPole * carry[g];
            store(at(k, g), carry[g]);
        }
    // Anticausal: c(n - 1) = z / (z^2 - 1) (c+(n - 1) + z c+(n - 2)),
    // c(k) = z (c(k + 1) - c+(k)).
    constexpr float start = kPole / (kPole * kPole - 1);
    for (int g = 0; g < groups; ++g) {
        carry[g] = start * (carry[g] + kPole * load(at(n - 2, g), T()));
        store(at(n - 1, g), carry[g]);
    }
    for (int k = n - 2; k >= 0; --k)
        for (int g = 0; g < groups; ++g) {
            carry[g] = kPole * (carry[g] - load(at(k, g), T()));
            store(at(k, g), carry[g]);
        }
}

// block[x * kBlockRows + r] = rows[r * stride + x] for r < kBlockRows, x < w: the
// block's rows become lanes. Four by four, in registers, where a whole tile fits.
void intoBlock(const float* rows, std::size_t stride, int w, float* block) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        for (int r = 0; r < kBlockRows; r += 4) {
            __m128 a = _mm_loadu_ps(rows + std::size_t(r) * stride + std::size_t(x));
            __m128 b = _mm_loadu_ps(rows + std::size_t(r + 1) * stride + std::size_t(x));
            __m128 c = _mm_loadu_ps(rows + std::size_t(r + 2) * stride + std::size_t(x));
            __m128 d = _mm_loadu_ps(rows + std::size_t(r + 3) * stride + std::size_t(x));
            _MM_TRANSPOSE4_PS(a, b, c, d);
            float* out = block + std::size_t(x) * kBlockRows + std::size_t(r);
            _mm_storeu_ps(out, a);
            _mm_storeu_ps(out + kBlockRows, b);
            _mm_storeu_ps(out + 2 * kBlockRows, c);
            _mm_storeu_ps(out + 3 * kBlockRows, d);
        }
    }
    for (; x < w; ++x)
        for (int r = 0; r < kBlockRows; ++r) block[std::size_t(x) * kBlockRows + std::size_t(r)] = rows[std::size_t(r) * stride + std::size_t(x)];
}

// The way back: rows[r * stride + x] = block[x * kBlockRows + r].
void outOfBlock(const float* block, int w, float* rows, std::size_t stride) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        for (int r = 0; r < kBlockRows; r += 4) {
            const float* in = block + std::size_t(x) * kBlockRows + std::size_t(r);
            __m128 a = _mm_loadu_ps(in);
            __m128 b = _mm_loadu_ps(in + kBlockRows);
            __m128 c = _mm_loadu_ps(in + 2 * kBlockRows);
            __m128 d = _mm_loadu_ps(in + 3 * kBlockRows);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(rows + std::size_t(r) * stride + std::size_t(x), a);
            _mm_storeu_ps(rows + std::size_t(r + 1) * stride + std::size_t(x), b);
            _mm_storeu_ps(rows + std::size_t(r + 2) * stride + std::size_t(x), c);
            _mm_storeu_ps(rows + std::size_t(r + 3) * stride + std::size_t(x), d);
        }
    }
    for (; x < w; ++x)
        for (int r = 0; r < kBlockRows; ++r) rows[std::size_t(r) * stride + std::size_t(x)] = block[std::size_t(x) * kBlockRows + std::size_t(r)];
}

}  // namespace

Gray splineCoefficients(const Gray& image) {
    Gray c;
    splineCoefficients(image, c);
    return c;
}

void splineCoefficients(const Gray& image, Gray& out) {
    if (image.empty()) {
        out = Gray();
        return;
    }
    const int w = image.width, h = image.height;
    if (out.width != w || out.height != h || out.pixels.size() != image.pixels.size()) out = Gray(w, h);
    const float* in = image.pixels.data();
    float* pixels = out.pixels.data();

    // Along the rows, a block of rows at a time, transposed so that the rows are the
    // lanes. A last, partial block goes through a padded copy of its rows.
    std::vector<float> block(std::size_t(w) * kBlockRows);
    std::vector<float> partial;
    for (int y0 = 0; y0 < h; y0 += kBlockRows) {
        const int rows = std::min(kBlockRows, h - y0);
        const std::size_t first = std::size_t(y0) * std::size_t(w);
        if (rows == kBlockRows) {
            intoBlock(in + first, std::size_t(w), w, block.data());
            filterLanes<simd::F4>(block.data(), BlockGroups{}, kBlockRows, w);
            outOfBlock(block.data(), w, pixels + first, std::size_t(w));
        } else {
            partial.assign(std::size_t(w) * kBlockRows, 0.0f);
            std::copy(in + first, in + first + std::size_t(rows) * std::size_t(w), partial.begin());
            intoBlock(partial.data(), std::size_t(w), w, block.data());
            filterLanes<simd::F4>(block.data(), BlockGroups{}, kBlockRows, w);
            outOfBlock(block.data(), w, partial.data(), std::size_t(w));
            std::copy(partial.begin(), partial.begin() + std::ptrdiff_t(std::size_t(rows) * std::size_t(w)), pixels + first);
        }
    }
    // Along the columns, in strips: the columns are the lanes of the image as stored.
    int x0 = 0;
    for (; x0 + kStripColumns <= w; x0 += kStripColumns) filterLanes<simd::F4>(pixels + x0, StripGroups{}, w, h);
    if (x0 < w) filterLanes<float>(pixels + x0, w - x0, w, h);
}

float splineSample(const Gray& coefficients, double x, double y) {
    const int w = coefficients.width, h = coefficients.height;
    // Coordinates clamp to the image; a NaN counts as 0.
    x = std::isnan(x) ? 0 : std::clamp(x, 0.0, double(w - 1));
    y = std::isnan(y) ? 0 : std::clamp(y, 0.0, double(h - 1));
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    float wx[4], wy[4];
    splineWeights(float(x - fx0), wx);
    splineWeights(float(y - fy0), wy);
    const int x0 = int(fx0) - 1, y0 = int(fy0) - 1;
    int columns[4];
    for (int i = 0; i < 4; ++i) columns[i] = mirroredIndex(x0 + i, w);
    float across[4];
    for (int j = 0; j < 4; ++j) {
        const float* row = coefficients.pixels.data() + std::size_t(mirroredIndex(y0 + j, h)) * std::size_t(w);
        across[j] = wx[0] * row[columns[0]] + wx[1] * row[columns[1]] + wx[2] * row[columns[2]] +
                    wx[3] * row[columns[3]];
    }
    return wy[0] * across[0] + wy[1] * across[1] + wy[2] * across[2] + wy[3] * across[3];
}

}  // namespace quil

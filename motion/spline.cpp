#include "motion/spline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <xmmintrin.h>

namespace quil {
namespace {

constexpr float kPole = -0.26794919243112270f;  // sqrt(3) - 2
constexpr float kGain = 6;                        // (1 - z)(1 - 1/z): the filter's gain at z = sqrt(3) - 2
// Samples summed for the causal filter's starting value (mirror boundary): the
// pole's 14th power is about 1e-8, below float resolution.
constexpr int kHorizon = 14;
// Signals filtered side by side: blocks of this many rows (transposed, since the
// recursion runs along a row) and strips of this many columns. A block or strip of
// a 640 x 360 frame stays in cache through all the sweeps along it.
constexpr int kBlockRows = 16;
constexpr int kStripColumns = 64;
using BlockLanes = std::integral_constant<int, kBlockRows>;
using StripLanes = std::integral_constant<int, kStripColumns>;
static_assert(kBlockRows <= kStripColumns, "filterLanes carries at most kStripColumns lanes");

// x[i] += s * y[i] for i < n (rows of different samples never overlap).
template <class Count>
inline void addScaled(float* __restrict x, const float* __restrict y, Count n, float s) {
    for (int i = 0; i < n; ++i) x[i] += s * y[i];
}

// Prefilters `lanes` (at most kStripColumns) signals of n samples in place, the
// filter's gain included; sample k of lane l is data[k * step + l] with step >= lanes
// (lanes side by side, so every loop over them vectorises; an integral_constant count
// makes them fixed-length).
template <class Count>
void filterLanes(float* data, Count lanes, std::ptrdiff_t step, int n) {
    if (n < 2) return;  // one sample: the clamped spline already passes through it
    const auto lane = [&](int k) { return data + std::ptrdiff_t(k) * step; };
    // Causal, gain included: c+(0) = gain * sum of z^k x(k) over the mirrored signal,
    // c+(k) = gain * x(k) + z c+(k - 1).
    float* x0 = lane(0);
    if (n > kHorizon) {
        float power = kPole;
        for (int k = 1; k < kHorizon; ++k, power *= kPole) addScaled(x0, lane(k), lanes, power);
        for (int l = 0; l < lanes; ++l) x0[l] *= kGain;
    } else {
        // Short signals: the mirrored signal repeats every 2n - 2 samples; sum one
        // period exactly and divide by 1 - z^(2n - 2).
        float forward = kPole, backward = std::pow(kPole, float(n - 1));
        addScaled(x0, lane(n - 1), lanes, backward);
        backward *= backward / kPole;
        for (int k = 1; k < n - 1; ++k, forward *= kPole, backward /= kPole)
            addScaled(x0, lane(k), lanes, forward + backward);
        const float scale = kGain / (1 - forward * forward);
        for (int l = 0; l < lanes; ++l) x0[l] *= scale;
    }
    // The running value of each lane is carried in `carry` (registers, for a fixed
    // count), not read back from the row just written.
    float carry[kStripColumns];
    for (int l = 0; l < lanes; ++l) carry[l] = x0[l];
    for (int k = 1; k < n; ++k) {
        float* __restrict x = lane(k);
        for (int l = 0; l < lanes; ++l) x[l] = carry[l] = kGain * x[l] + kPole * carry[l];
    }
    // Anticausal: c(n - 1) = z / (z^2 - 1) (c+(n - 1) + z c+(n - 2)),
    // c(k) = z (c(k + 1) - c+(k)).
    {
        float* __restrict last = lane(n - 1);
        const float* __restrict before = lane(n - 2);
        constexpr float start = kPole / (kPole * kPole - 1);
        for (int l = 0; l < lanes; ++l) last[l] = carry[l] = start * (last[l] + kPole * before[l]);
    }
    for (int k = n - 2; k >= 0; --k) {
        float* __restrict x = lane(k);
        for (int l = 0; l < lanes; ++l) x[l] = carry[l] = kPole * (carry[l] - x[l]);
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
            filterLanes(block.data(), BlockLanes{}, kBlockRows, w);
            outOfBlock(block.data(), w, pixels + first, std::size_t(w));
        } else {
            partial.assign(std::size_t(w) * kBlockRows, 0.0f);
            std::copy(in + first, in + first + std::size_t(rows) * std::size_t(w), partial.begin());
            intoBlock(partial.data(), std::size_t(w), w, block.data());
            filterLanes(block.data(), BlockLanes{}, kBlockRows, w);
            outOfBlock(block.data(), w, partial.data(), std::size_t(w));
            std::copy(partial.begin(), partial.begin() + std::ptrdiff_t(std::size_t(rows) * std::size_t(w)), pixels + first);
        }
    }
    // Along the columns, in strips: the columns are the lanes of the image as stored.
    int x0 = 0;
    for (; x0 + kStripColumns <= w; x0 += kStripColumns) filterLanes(pixels + x0, StripLanes{}, w, h);
    if (x0 < w) filterLanes(pixels + x0, w - x0, w, h);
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

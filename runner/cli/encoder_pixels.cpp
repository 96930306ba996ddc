#include "runner/cli/encoder_pixels.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstring>

#include "image/parallel.h"

namespace quil::runner {

namespace {

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN becomes 0

// BT.709 luma weights; Cb and Cr are (B - Y') / 1.8556 and (R - Y') / 1.5748,
// both -0.5..0.5.
constexpr float kR = 0.2126f, kG = 0.7152f, kB = 0.0722f;
constexpr float kCb = 1.0f / 1.8556f, kCr = 1.0f / 1.5748f;

// Limited range: Y' 0..1 over 219 (8-bit) or 876 (10-bit) codes from 16 / 64;
// chroma -0.5..0.5 over 224 / 896 codes around 128 / 512.
constexpr float kY8 = 219, kY8Zero = 16, kC8 = 224, kC8Zero = 128;
constexpr float kY10 = 876, kY10Zero = 64, kC10 = 896, kC10Zero = 512;

// Four pixels' channels side by side, colour clamped to 0..1 (NaN becomes 0:
// maxps answers its second operand when one is NaN); alpha as given.
struct Four {
    __m128 r, g, b, a;
};
inline Four loadFour(const float* p) {
    __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8), a = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    return {r, g, b, a};
}
inline __m128 clamp01(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }
inline __m128 mulAdd(__m128 v, float k, float add) { return _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(k)), _mm_set1_ps(add)); }
inline __m128 luma(__m128 r, __m128 g, __m128 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(kR)), _mm_mul_ps(g, _mm_set1_ps(kG))),
                      _mm_mul_ps(b, _mm_set1_ps(kB)));
}

// Rows per work item: a few, so that bands balance over the pool at any height.
constexpr int kBand = 8;

// Chroma samples per chunk of a row in toYuv420 (2 x 256 columns).
constexpr int kChunk = 256;

}  // namespace

void toYuv420(const float* top, std::ptrdiff_t stride, int width, int height, const Planes& out,
              std::vector<float>& scratch) {
    if (width <= 0 || height <= 0) return;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::size_t need = std::size_t(2) * std::size_t(cw) * std::size_t(height);
    if (scratch.size() < need) scratch.resize(need);
    float* const rowsCb = scratch.data();
    float* const rowsCr = scratch.data() + std::size_t(cw) * std::size_t(height);
    const bool parallel = worthParallel((long long)width * height);

    // Luma, and each row's chroma filtered across (1-3-3-1 over the columns
    // 2i - 1 .. 2i + 2), in chunks of columns so that the unfiltered chroma
    // stays in a small array on the stack (plain loops the compiler
    // vectorises). Chroma is linear in the colour, so filtering it is the
    // same as filtering the (clamped) colour first.
    parallelBands(height, kBand, parallel, [&](int y0, int y1) {
        float cbAt[2 * kChunk + 2], crAt[2 * kChunk + 2];  // columns 2 * i0 - 1 .. 2 * i1
        for (int y = y0; y < y1; ++y) {
            const float* in = top + stride * y;
            std::uint8_t* lumaRow = out.data[0] + std::ptrdiff_t(y) * out.linesize[0];
            float* cb = rowsCb + std::size_t(cw) * std::size_t(y);
            float* cr = rowsCr + std::size_t(cw) * std::size_t(y);
            for (int i0 = 0; i0 < cw; i0 += kChunk) {
                const int i1 = std::min(cw, i0 + kChunk);
                const int x0 = 2 * i0, x1 = std::min(width, 2 * i1);  // the chunk's own columns
                const int n = x1 - x0;
                const float* p = in + 4 * std::ptrdiff_t(x0);
                int k = 0;
                for (; k + 4 <= n; k += 4) {
                    const Four v = loadFour(p + 4 * k);
                    const __m128 r = clamp01(v.r), g = clamp01(v.g), b = clamp01(v.b);
                    const __m128 l = luma(r, g, b);
                    // Truncating after + 0.5 rounds (all values are positive).
                    const __m128i codes = _mm_cvttps_epi32(mulAdd(l, kY8, kY8Zero + 0.5f));
                    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(codes, codes), _mm_setzero_si128());
                    const int four = _mm_cvtsi128_si32(bytes);
                    std::memcpy(lumaRow + x0 + k, &four, 4);
                    _mm_storeu_ps(cbAt + k + 1, _mm_mul_ps(_mm_sub_ps(b, l), _mm_set1_ps(kCb)));
                    _mm_storeu_ps(crAt + k + 1, _mm_mul_ps(_mm_sub_ps(r, l), _mm_set1_ps(kCr)));
                }
                for (; k < n; ++k) {
                    const float r = clamp01(p[4 * k]), g = clamp01(p[4 * k + 1]), b = clamp01(p[4 * k + 2]);
                    const float l = kR * r + kG * g + kB * b;
                    lumaRow[x0 + k] = std::uint8_t(l * kY8 + (kY8Zero + 0.5f));
                    cbAt[k + 1] = (b - l) * kCb;
                    crAt[k + 1] = (r - l) * kCr;
                }
                // The neighbours beyond the chunk: the next chunk's first
                // column or the previous chunk's last one, the edge pixel
                // repeated at the picture's edges.
                const auto chromaOf = [&](int x, float* cbOut, float* crOut) {
                    const float* q = in + 4 * std::ptrdiff_t(x);
                    const float r = clamp01(q[0]), g = clamp01(q[1]), b = clamp01(q[2]);
                    const float l = kR * r + kG * g + kB * b;
                    *cbOut = (b - l) * kCb;
                    *crOut = (r - l) * kCr;
                };
                chromaOf(std::max(x0 - 1, 0), &cbAt[0], &crAt[0]);
                for (int k = n; k < 2 * (i1 - i0) + 1; ++k) {
                    // Past an odd width's last column, and the right neighbour.
                    chromaOf(std::min(x0 + k, width - 1), &cbAt[k + 1], &crAt[k + 1]);
                }
                for (int i = 0; i < i1 - i0; ++i) {
                    const float* b = cbAt + 2 * i;
                    const float* r = crAt + 2 * i;
                    cb[i0 + i] = 0.125f * (b[0] + b[3]) + 0.375f * (b[1] + b[2]);
                    cr[i0 + i] = 0.125f * (r[0] + r[3]) + 0.375f * (r[1] + r[2]);
                }
            }
        }
    });

    // Chroma rows: the same filter down the rows 2j - 1 .. 2j + 2.
    const int lastRow = height - 1;
    parallelBands(ch, kBand, worthParallel((long long)cw * ch * 4), [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            const int ys[4] = {std::max(2 * j - 1, 0), std::min(2 * j, lastRow), std::min(2 * j + 1, lastRow),
                               std::min(2 * j + 2, lastRow)};
            for (int plane = 0; plane < 2; ++plane) {
                const float* src = plane == 0 ? rowsCb : rowsCr;
                const float* r0 = src + std::size_t(cw) * std::size_t(ys[0]);
                const float* r1 = src + std::size_t(cw) * std::size_t(ys[1]);
                const float* r2 = src + std::size_t(cw) * std::size_t(ys[2]);
                const float* r3 = src + std::size_t(cw) * std::size_t(ys[3]);
                std::uint8_t* dst = out.data[1 + plane] + std::ptrdiff_t(j) * out.linesize[1 + plane];
                for (int i = 0; i < cw; ++i) {
                    const float c = 0.125f * (r0[i] + r3[i]) + 0.375f * (r1[i] + r2[i]);
                    dst[i] = std::uint8_t(c * kC8 + (kC8Zero + 0.5f));
                }
            }
        }
    });
}

void toYuva444p10(const float* top, std::ptrdiff_t stride, int width, int height, const Planes& out) {
    if (width <= 0 || height <= 0) return;
    parallelBands(height, kBand, worthParallel((long long)width * height), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = top + stride * y;
            auto row = [&](int plane) {
                return reinterpret_cast<std::uint16_t*>(out.data[plane] + std::ptrdiff_t(y) * out.linesize[plane]);
            };
            std::uint16_t *py = row(0), *pb = row(1), *pr = row(2), *pa = row(3);
            int x = 0;
            const auto store = [](std::uint16_t* to, __m128 v) {
                const __m128i codes = _mm_cvttps_epi32(v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi32(codes, codes));
            };
            for (; x + 4 <= width; x += 4, in += 16) {
                const Four v = loadFour(in);
                const __m128 a = clamp01(v.a);
                // 1 / alpha where alpha > 0 (the raw alpha, so above 1 still
                // divides), else 0; NaN alpha compares false.
                const __m128 k = _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), v.a));
                const __m128 r = clamp01(_mm_mul_ps(v.r, k)), g = clamp01(_mm_mul_ps(v.g, k)),
                             b = clamp01(_mm_mul_ps(v.b, k));
                const __m128 l = luma(r, g, b);
                store(py + x, mulAdd(l, kY10, kY10Zero + 0.5f));
                store(pb + x, mulAdd(_mm_sub_ps(b, l), kCb * kC10, kC10Zero + 0.5f));
                store(pr + x, mulAdd(_mm_sub_ps(r, l), kCr * kC10, kC10Zero + 0.5f));
                store(pa + x, mulAdd(a, 1023.0f, 0.5f));
            }
            for (; x < width; ++x, in += 4) {
                const float a = clamp01(in[3]);
                const float k = a > 0 ? 1.0f / in[3] : 0.0f;  // alpha above 1 still divides
                const float r = clamp01(in[0] * k), g = clamp01(in[1] * k), b = clamp01(in[2] * k);
                const float l = kR * r + kG * g + kB * b;
                py[x] = std::uint16_t(l * kY10 + (kY10Zero + 0.5f));
                pb[x] = std::uint16_t((b - l) * kCb * kC10 + (kC10Zero + 0.5f));
                pr[x] = std::uint16_t((r - l) * kCr * kC10 + (kC10Zero + 0.5f));
                pa[x] = std::uint16_t(a * 1023.0f + 0.5f);
            }
        }
    });
}

}  // namespace quil::runner

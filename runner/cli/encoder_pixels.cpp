#include "runner/cli/encoder_pixels.h"

#include <algorithm>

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

// Rows per work item: a few, so that bands balance over the pool at any height.
constexpr int kBand = 8;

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
    const int last = width - 1;

    // Luma, and each row's chroma filtered across (1-3-3-1 over the columns
    // 2i - 1 .. 2i + 2): colour is clamped first, then filtered, then turned
    // into Cb / Cr (linear, so the order of the last two does not matter).
    parallelBands(height, kBand, parallel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = top + stride * y;
            std::uint8_t* luma = out.data[0] + std::ptrdiff_t(y) * out.linesize[0];
            for (int x = 0; x < width; ++x) {
                const float* p = in + 4 * x;
                const float v = kR * clamp01(p[0]) + kG * clamp01(p[1]) + kB * clamp01(p[2]);
                luma[x] = std::uint8_t(v * kY8 + (kY8Zero + 0.5f));
            }
            float* cb = rowsCb + std::size_t(cw) * std::size_t(y);
            float* cr = rowsCr + std::size_t(cw) * std::size_t(y);
            for (int i = 0; i < cw; ++i) {
                const int xs[4] = {std::max(2 * i - 1, 0), std::min(2 * i, last), std::min(2 * i + 1, last),
                                   std::min(2 * i + 2, last)};
                constexpr float w[4] = {0.125f, 0.375f, 0.375f, 0.125f};
                float r = 0, g = 0, b = 0;
                for (int k = 0; k < 4; ++k) {
                    const float* p = in + 4 * xs[k];
                    r += w[k] * clamp01(p[0]);
                    g += w[k] * clamp01(p[1]);
                    b += w[k] * clamp01(p[2]);
                }
                const float l = kR * r + kG * g + kB * b;
                cb[i] = (b - l) * kCb;
                cr[i] = (r - l) * kCr;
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
            for (int x = 0; x < width; ++x, in += 4) {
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

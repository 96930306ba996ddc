#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runner/cli/encoder_pixels.h"

// Rendered float frames converted straight into the encoders' pixel formats
// must match what the writer used to hand the encoders: the frame quantised to
// 8-bit RGBA (H.264) or 16-bit straight RGBA (ProRes) and converted by
// libswscale (bilinear, accurate rounding, full chroma input, BT.709 limited
// range), within one code. Two known differences are allowed for:
//  - libswscale takes 16-bit input as 255 x 256 at full scale, so its 10-bit
//    white is 943, not 940 (and every code sits 65535 / 65280 too far from
//    black or grey): its codes are scaled back before comparing;
//  - at odd sizes libswscale spreads the chroma samples over the whole width
//    (7 columns to 4 samples, 1.75 apart) and one-sample chroma planes come out
//    wrong; the H.264 writer takes even sizes only, so those are compared
//    against a flat picture instead;
//  - below 8 columns or rows its chroma filter is shorter than 1-3-3-1.
namespace {

using quil::runner::Planes;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Picture {
    int w = 0, h = 0;
    std::vector<float> px;  // premultiplied RGBA, top row first
    float* at(int x, int y) { return px.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4; }
};

// Patterns that show chroma siting and filtering (edges, single pixels, noise),
// the matrix (saturated primaries) and the clamps (values outside 0..1, NaN,
// alpha 0 and above 1).
enum class Pattern { Ramp, Checker, Impulse, Noise, OutOfRange, Alpha };

Picture pattern(Pattern kind, int w, int h) {
    Picture p{w, h, std::vector<float>(std::size_t(w) * std::size_t(h) * 4)};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* q = p.at(x, y);
            switch (kind) {
            case Pattern::Ramp:
                q[0] = float(x) / float(w), q[1] = float(y) / float(h), q[2] = 0.5f, q[3] = 1;
                break;
            case Pattern::Checker: {
                const bool on = ((x / 3) + (y / 2)) % 2 != 0;
                q[0] = on ? 1.f : 0.f, q[1] = on ? 0.f : 0.2f, q[2] = on ? 0.1f : 1.f, q[3] = 1;
                break;
            }
            case Pattern::Impulse:
                q[0] = q[1] = q[2] = 0.5f, q[3] = 1;
                if (x == w / 2 && y == h / 2) q[0] = 1, q[1] = 0, q[2] = 0;
                if (x == w - 1 && y == h - 1) q[0] = 0, q[1] = 0, q[2] = 1;
                if (x == 0 && y == 0) q[0] = 0, q[1] = 1, q[2] = 0;
                break;
            case Pattern::Noise:
                q[0] = unit(rng), q[1] = unit(rng), q[2] = unit(rng), q[3] = 1;
                break;
            case Pattern::OutOfRange: {
                const float values[] = {-0.5f, 1.5f, kNaN, kInf, -kInf, 0.25f, 1.0f, 0.0f};
                q[0] = values[(x + y) % 8], q[1] = values[(x * 3 + y) % 8], q[2] = values[(x + 5 * y) % 8];
                q[3] = 1;
                break;
            }
            case Pattern::Alpha: {
                // Premultiplied: colour at most alpha, except where alpha is 0
                // (nothing shows), above 1 or NaN.
                const float alphas[] = {0.0f, 0.5f, 1.0f, 0.1f, 1.25f, kNaN, 0.75f};
                const float a = alphas[(x + 2 * y) % 7];
                const float base = std::isnan(a) ? 0.3f : std::min(a, 1.0f);
                q[0] = base * unit(rng), q[1] = base * unit(rng), q[2] = base, q[3] = a;
                if (a == 0) q[0] = 0.2f;  // colour without coverage
                break;
            }
            }
        }
    return p;
}

struct Frame {
    AVFrame* f = av_frame_alloc();
    Frame(int format, int w, int h) {
        f->format = format, f->width = w, f->height = h;
        if (av_frame_get_buffer(f, 0) < 0) throw std::runtime_error("no frame");
    }
    ~Frame() { av_frame_free(&f); }
    Planes planes() const {
        Planes p;
        for (int i = 0; i < 4; ++i) p.data[i] = f->data[i], p.linesize[i] = f->linesize[i];
        return p;
    }
};

void scale(const Frame& from, const Frame& to) {
    SwsContext* s = sws_alloc_context();
    av_opt_set_int(s, "srcw", from.f->width, 0);
    av_opt_set_int(s, "srch", from.f->height, 0);
    av_opt_set_int(s, "src_format", from.f->format, 0);
    av_opt_set_int(s, "dstw", to.f->width, 0);
    av_opt_set_int(s, "dsth", to.f->height, 0);
    av_opt_set_int(s, "dst_format", to.f->format, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
    ASSERT_GE(sws_init_context(s, nullptr, nullptr), 0);
    sws_setColorspaceDetails(s, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    ASSERT_GE(sws_scale_frame(s, to.f, from.f), 0);
    sws_freeContext(s);
}

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Largest difference between two planes of `bytes`-byte samples, with where it is.
// `fix` maps the reference's code to the one expected.
template <class Fix>
std::string worst(const Frame& a, const Frame& b, int plane, int w, int h, int bytes, int* diff, Fix fix) {
    *diff = 0;
    std::string where;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* pa = a.f->data[plane] + std::ptrdiff_t(y) * a.f->linesize[plane] + x * bytes;
            const std::uint8_t* pb = b.f->data[plane] + std::ptrdiff_t(y) * b.f->linesize[plane] + x * bytes;
            const int va = bytes == 1 ? *pa : *reinterpret_cast<const std::uint16_t*>(pa);
            const int vb = fix(bytes == 1 ? *pb : *reinterpret_cast<const std::uint16_t*>(pb));
            if (std::abs(va - vb) > *diff) {
                *diff = std::abs(va - vb);
                where = "plane " + std::to_string(plane) + " at " + std::to_string(x) + ", " + std::to_string(y) +
                        ": " + std::to_string(va) + " vs " + std::to_string(vb);
            }
        }
    return where;
}

struct Size {
    int w, h;
};
// From the smallest size libswscale filters as it does a video's.
const Size kEvenSizes[] = {{8, 8}, {16, 10}, {34, 20}, {300, 260}, {1030, 12}};  // the last in chunks of columns
// Odd sizes have a last chroma column / row over one luma pixel.
const Size kOddSizes[] = {{1, 1}, {7, 5}, {33, 19}, {1031, 3}};
const auto same = [](int v) { return v; };
const Pattern kPatterns[] = {Pattern::Ramp, Pattern::Checker, Pattern::Impulse, Pattern::Noise, Pattern::OutOfRange,
                             Pattern::Alpha};

TEST(EncoderPixels, Yuv420MatchesTheQuantisedScalerPath) {
    std::vector<float> scratch;  // shared by every call, as the writer keeps it
    for (const Size s : kEvenSizes)
        for (const Pattern kind : kPatterns) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", pattern " + std::to_string(int(kind)));
            Picture p = pattern(kind, s.w, s.h);
            // The former path: premultiplied colour over black as 8-bit RGBA.
            Frame rgba(AV_PIX_FMT_RGBA, s.w, s.h);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const float v = p.at(x, y)[c] * 255.0f + 0.5f;
                        rgba.f->data[0][std::ptrdiff_t(y) * rgba.f->linesize[0] + x * 4 + c] =
                            std::uint8_t(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
                    }
            Frame want(AV_PIX_FMT_YUV420P, s.w, s.h), got(AV_PIX_FMT_YUV420P, s.w, s.h);
            scale(rgba, want);
            quil::runner::toYuv420(p.px.data(), std::ptrdiff_t(s.w) * 4, s.w, s.h, got.planes(), scratch);
            const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
            for (int plane = 0; plane < 3; ++plane) {
                int diff = 0;
                const std::string where =
                    worst(got, want, plane, plane ? cw : s.w, plane ? ch : s.h, 1, &diff, same);
                EXPECT_LE(diff, 1) << where;
            }
        }
}

TEST(EncoderPixels, Yuv420AtOddSizesCoversTheLastColumnAndRow) {
    // A flat colour: every sample, the last half-covered column and row
    // included, is the colour's own code (BT.709 limited range).
    std::vector<float> scratch;
    for (const Size s : kOddSizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        Picture p{s.w, s.h, {}};
        for (int i = 0; i < s.w * s.h; ++i) p.px.insert(p.px.end(), {0.25f, 0.5f, 1.0f, 1.0f});
        Frame got(AV_PIX_FMT_YUV420P, s.w, s.h);
        quil::runner::toYuv420(p.px.data(), std::ptrdiff_t(s.w) * 4, s.w, s.h, got.planes(), scratch);
        const double y = 0.2126 * 0.25 + 0.7152 * 0.5 + 0.0722;
        const int want[3] = {int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * (1 - y) / 1.8556)),
                             int(std::lround(128 + 224 * (0.25 - y) / 1.5748))};
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? (s.w + 1) / 2 : s.w, h = plane ? (s.h + 1) / 2 : s.h;
            for (int yy = 0; yy < h; ++yy)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(got.f->data[plane][std::ptrdiff_t(yy) * got.f->linesize[plane] + x], want[plane])
                        << "plane " << plane << " at " << x << ", " << yy;
        }
    }
}

TEST(EncoderPixels, Yuva444p10MatchesTheQuantisedScalerPath) {
    for (const Size s : kEvenSizes)
        for (const Pattern kind : kPatterns) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", pattern " + std::to_string(int(kind)));
            Picture p = pattern(kind, s.w, s.h);
            // The former path: straight colour as 16-bit RGBA.
            Frame rgba(AV_PIX_FMT_RGBA64LE, s.w, s.h);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    const float* in = p.at(x, y);
                    auto* out = reinterpret_cast<std::uint16_t*>(rgba.f->data[0] + std::ptrdiff_t(y) * rgba.f->linesize[0]) + x * 4;
                    const float a = clamp01(in[3]);
                    const float k = a > 0 ? 1.0f / in[3] : 0.0f;
                    for (int c = 0; c < 3; ++c) out[c] = std::uint16_t(clamp01(in[c] * k) * 65535.0f + 0.5f);
                    out[3] = std::uint16_t(a * 65535.0f + 0.5f);
                }
            Frame want(AV_PIX_FMT_YUVA444P10LE, s.w, s.h), got(AV_PIX_FMT_YUVA444P10LE, s.w, s.h);
            scale(rgba, want);
            quil::runner::toYuva444p10(p.px.data(), std::ptrdiff_t(s.w) * 4, s.w, s.h, got.planes());
            for (int plane = 0; plane < 4; ++plane) {
                int diff = 0;
                // Back from libswscale's 16-bit full scale to 1.0 (alpha has
                // no offset and is right as it is).
                const double zero = plane == 0 ? 64 : 512;
                const auto fix = [&](int v) {
                    return plane == 3 ? v : int(std::lround(zero + (v - zero) * 65280.0 / 65535.0));
                };
                const std::string where = worst(got, want, plane, s.w, s.h, 2, &diff, fix);
                EXPECT_LE(diff, 1) << where;
            }
        }
}

}  // namespace

#include "compositing/detail/render_cpu_avx2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "compositing/blend_modes.h"

namespace quil::pixels {
namespace {

// The glass loop for AVX2: the per-pixel arithmetic after the map sample runs in
// eight lanes, one pixel per lane, and only the reads of the light behind the glass
// go pixel by pixel. Each pixel's arithmetic is the same whichever block it falls
// in, so results do not depend on where a window starts.

// The sum of four channel vectors: not finite in a lane where one of them is not
// (nor where finite values overflow, which only costs a second look). The loops add
// up these sums for a block and look once whether they came out finite.
QUIL_INLINE_AVX2 __m256 channelSum(__m256 r, __m256 g, __m256 b, __m256 a) {
    return _mm256_add_ps(_mm256_add_ps(r, g), _mm256_add_ps(b, a));
}
QUIL_INLINE_AVX2 bool anyNonFinite(__m256 sum) {
    const __m256 z = _mm256_sub_ps(sum, sum);  // 0 where finite, NaN elsewhere
    return _mm256_movemask_ps(_mm256_cmp_ps(z, z, _CMP_UNORD_Q)) != 0;
}

// The source as eight-lane constants for locating light.
struct Grid8 {
    const char* data;
    std::ptrdiff_t rowBytes;
    __m256 fx0, fx1, fy0, fy1;   // clamping range of positions
    __m256i x0, y0, xLast, yLast, stepUp;
};

QUIL_INLINE_AVX2 Grid8 grid8(const Surface& s) {
    return {reinterpret_cast<const char*>(s.data),
            std::ptrdiff_t(s.rowBytes),
            _mm256_set1_ps(float(s.x0)),
            _mm256_set1_ps(float(s.x1 - 1)),
            _mm256_set1_ps(float(s.y0)),
            _mm256_set1_ps(float(s.y1 - 1)),
            _mm256_set1_epi32(s.x0),
            _mm256_set1_epi32(s.y0),
            _mm256_set1_epi32(s.x1 - 1),
            _mm256_set1_epi32(s.y1 - 1),
            _mm256_set1_epi32(s.rowBytes)};
}

// Eight positions of light, each clamped into the source (NaN to its low end) and
// split into the top-left neighbour (a byte offset from the data, which fits 32
// bits), the byte steps to the right-hand and upper neighbours (0 at the last
// column or row) and the fractions.
struct Taps8 {
    alignas(32) std::int32_t off[8];
    alignas(32) std::int32_t right[8];
    alignas(32) std::int32_t up[8];
    alignas(32) float ax[8];
    alignas(32) float ay[8];
    bool inner;  // every lane steps 16 bytes right and one row up
};

QUIL_INLINE_AVX2 void locate(const Grid8& g, __m256 x, __m256 y, Taps8& t) {
    x = _mm256_min_ps(_mm256_max_ps(x, g.fx0), g.fx1);  // max gives its second operand for NaN
    y = _mm256_min_ps(_mm256_max_ps(y, g.fy0), g.fy1);
    const __m256 xf = _mm256_floor_ps(x), yf = _mm256_floor_ps(y);
    _mm256_store_ps(t.ax, _mm256_sub_ps(x, xf));
    _mm256_store_ps(t.ay, _mm256_sub_ps(y, yf));
    const __m256i xa = _mm256_cvttps_epi32(xf), ya = _mm256_cvttps_epi32(yf);
    const __m256i rightOk = _mm256_cmpgt_epi32(g.xLast, xa), upOk = _mm256_cmpgt_epi32(g.yLast, ya);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.right), _mm256_and_si256(rightOk, _mm256_set1_epi32(16)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.up), _mm256_and_si256(upOk, g.stepUp));
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(ya, g.y0), g.stepUp),
                                         _mm256_slli_epi32(_mm256_sub_epi32(xa, g.x0), 4));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.off), off);
    t.inner = _mm256_testc_si256(_mm256_and_si256(rightOk, upOk), _mm256_set1_epi32(-1));
}

// Two neighbouring source pixels as read: alpha forced to 1 if opaque, then colour
// multiplied by alpha if stored unpremultiplied (rounded on its own, see
// roundedHere).
QUIL_INLINE_AVX2 __m256 convertPair(__m256 p, const Surface& s) {
    const __m256 one = _mm256_set1_ps(1.0f);
    if (s.opaque) p = _mm256_blend_ps(p, one, 0x88);
    if (s.unpremultiplied) p = _mm256_mul_ps(p, _mm256_blend_ps(_mm256_permute_ps(p, 0xFF), one, 0x88));
    roundedHere(p);
    return p;
}

// Two neighbouring source pixels as stored, each cleaned by finiteSourcePixel.
QUIL_INLINE_AVX2 __m256 finiteSourcePair(__m256 p, const Surface& s, int channels) {
    const V4 left = finiteSourcePixel(V4(_mm256_castps256_ps128(p)), s, channels);
    const V4 right = finiteSourcePixel(V4(_mm256_extractf128_ps(p, 1)), s, channels);
    return _mm256_set_m128(__m128(right), __m128(left));
}

// Light of lane k mixed towards the upper row: both columns of each row in one
// register (left column low, right column high). kClean: source pixels where one of
// kChannels is not finite count as zeros.
template <bool kInner, bool kPlain, bool kClean, int kChannels>
QUIL_INLINE_AVX2 __m256 lightDown(const Grid8& g, const Surface& s, const Taps8& t, int k) {
    const char* p = g.data + t.off[k];
    __m256 row0, row1;
    if constexpr (kInner) {
        row0 = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
        row1 = _mm256_loadu_ps(reinterpret_cast<const float*>(p + g.rowBytes));
    } else {
        const char* q = p + t.up[k];
        row0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(p))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(p + t.right[k])), 1);
        row1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(q))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(q + t.right[k])), 1);
    }
    if constexpr (kClean) {
        row0 = finiteSourcePair(row0, s, kChannels);
        row1 = finiteSourcePair(row1, s, kChannels);
    }
    if constexpr (!kPlain) {
        row0 = convertPair(row0, s);
        row1 = convertPair(row1, s);
    }
    return _mm256_fmadd_ps(_mm256_sub_ps(row1, row0), _mm256_set1_ps(t.ay[k]), row0);
}

// Bilinear light of the eight lanes as channel vectors: down first, then across.
// kClean, kChannels: as for lightDown.
template <bool kPlain, bool kClean, int kChannels = kAllChannels>
QUIL_INLINE_AVX2 void lightBlockAs(const Grid8& g, const Surface& s, const Taps8& t, __m256& r, __m256& gr,
                                   __m256& b, __m256& a) {
    __m256 down[8];
    if (t.inner) {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<true, kPlain, kClean, kChannels>(g, s, t, k);
    } else {
        for (int k = 0; k < 8; ++k) down[k] = lightDown<false, kPlain, kClean, kChannels>(g, s, t, k);
    }
    acrossToChannels(down, _mm256_load_ps(t.ax), r, gr, b, a);
}

}  // namespace

namespace {

// A glass layer over one row, as the eight-lane loop takes it.
struct GlassRow {
    Grid8 g;
    float uy, vy;
    // The map's normal turned by the layer's rotation and flips, not its scale, in
    // output pixels.
    __m256 pixelsPerUnit, ux, vx, uyN, vyN;
    bool disperse;
    __m256 kr, kb, keepVeil, addVeil, expose, opacity, hy;
    bool normal;
    ImageLanes<8> lanes;
    Lanes<8>::F iota;

    QUIL_INLINE_AVX2 GlassRow(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py)
        : g(grid8(pass.src)), uy(layer.u.y * py), vy(layer.v.y * py), lanes(*layer.asset) {
        const float norm = std::sqrt(layer.u.x * layer.u.x + layer.u.y * layer.u.y);
        pixelsPerUnit = _mm256_set1_ps(layer.refraction / norm);
        ux = _mm256_set1_ps(layer.u.x), vx = _mm256_set1_ps(layer.v.x);
        uyN = _mm256_set1_ps(layer.u.y), vyN = _mm256_set1_ps(layer.v.y);
        const float exposure = layer.opacity > 0.0f ? layer.gain / layer.opacity : 1.0f;
        const float veil = clamp01(layer.veil);
        disperse = layer.dispersion > 0.0f;
        kr = _mm256_set1_ps(1.0f + layer.dispersion), kb = _mm256_set1_ps(1.0f - layer.dispersion);
        keepVeil = _mm256_set1_ps(1.0f - veil), addVeil = _mm256_set1_ps(veil);
        expose = _mm256_set1_ps(exposure), opacity = _mm256_set1_ps(layer.opacity);
        hy = _mm256_set1_ps(float(j));
        normal = layer.blendMode == kBlendNormal;
        laneIndices(iota);
    }
};

// The glass over the block of host columns [i, i + n), n <= 8, of its row: the
// backdrop read from `below`, the result written to `out`. Without kClean, a map
// sample or light that comes out non-finite stops the block before any result is
// written (returns false; `out` may already hold the backdrop); with it,
// non-finite pixels count as transparent black. kPlain: the source is read
// without conversions.
template <bool kPlain, bool kClean>
QUIL_INLINE_AVX2 bool glassBlock(const Pass& pass, const PreparedLayer& layer, GlassRow& glassRow, std::int64_t i, int n,
                                 float* out, const float* below) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256 maxReflect = _mm256_set1_ps(kMaxReflection), minAlpha = _mm256_set1_ps(kMinAlpha);
    const __m256 tintR = _mm256_set1_ps(kReflectR), tintG = _mm256_set1_ps(kReflectG),
                 tintB = _mm256_set1_ps(kReflectB);
    const float first = float(i - pass.src.x0);  // exact: column offsets stay far below 2^24
    const Lanes<8>::F px = (first + glassRow.iota) + 0.5f;
    glassRow.lanes.setBlock(layer.u.x * px + glassRow.uy + layer.u.z, layer.v.x * px + glassRow.vy + layer.v.z);
    const Channels<simd::F8> map = sampleChannels<kClean>(glassRow.lanes, n);
    const __m256 mr = __m256(map.r), mg = __m256(map.g), mb = __m256(map.b), ma = __m256(map.a);
    if constexpr (!kClean)
        if (anyNonFinite(channelSum(mr, mg, mb, ma))) return false;
    // Pixels the map leaves clear (alpha <= 0) are left alone.
    const __m256 keep = _mm256_cmp_ps(ma, zero, _CMP_NLE_UQ);
    const int kept = _mm256_movemask_ps(keep) & ((1 << n) - 1);
    if (kept != 0xFF && below != out) std::memcpy(out, below, std::size_t(n) * 16);
    if (kept == 0) return true;

    const __m256 nx = _mm256_fmsub_ps(two, mr, one), ny = _mm256_fmsub_ps(two, mg, one);
    const __m256 dx = _mm256_mul_ps(_mm256_fmadd_ps(glassRow.ux, nx, _mm256_mul_ps(glassRow.vx, ny)), glassRow.pixelsPerUnit);
    const __m256 dy = _mm256_mul_ps(_mm256_fmadd_ps(glassRow.uyN, nx, _mm256_mul_ps(glassRow.vyN, ny)), glassRow.pixelsPerUnit);
    // Host position of each pixel; layer space points down, host rows up.
    const __m256 hx = _mm256_set1_ps(float(i)) + __m256(glassRow.iota), hy = glassRow.hy;
    Taps8 taps;
    locate(glassRow.g, _mm256_add_ps(hx, dx), _mm256_sub_ps(hy, dy), taps);
    __m256 cr, cg, cb, ca;
    lightBlockAs<kPlain, kClean>(glassRow.g, pass.src, taps, cr, cg, cb, ca);
    __m256 sums = channelSum(cr, cg, cb, ca);
    if (glassRow.disperse) {
        __m256 rr, rg, rb, ra, br, bg, bb, ba;
        locate(glassRow.g, _mm256_fmadd_ps(dx, glassRow.kr, hx), _mm256_fnmadd_ps(dy, glassRow.kr, hy), taps);
        lightBlockAs<kPlain, kClean, kRedAlpha>(glassRow.g, pass.src, taps, rr, rg, rb, ra);
        locate(glassRow.g, _mm256_fmadd_ps(dx, glassRow.kb, hx), _mm256_fnmadd_ps(dy, glassRow.kb, hy), taps);
        lightBlockAs<kPlain, kClean, kBlueAlpha>(glassRow.g, pass.src, taps, br, bg, bb, ba);
        if constexpr (!kClean) sums = _mm256_add_ps(sums, channelSum(rr, ra, bb, ba));  // the channels used
        // red = red.r / red.a * a and blue = blue.b / blue.a * a, 0 where that
        // alpha is not above 1e-8.
        cr = _mm256_and_ps(_mm256_cmp_ps(ra, minAlpha, _CMP_GT_OQ), _mm256_mul_ps(_mm256_div_ps(rr, ra), ca));
        cb = _mm256_and_ps(_mm256_cmp_ps(ba, minAlpha, _CMP_GT_OQ), _mm256_mul_ps(_mm256_div_ps(bb, ba), ca));
    }
    if constexpr (!kClean)
        if (anyNonFinite(sums)) return false;
    // Milky veil, then reflected light (both premultiplied by the light's alpha),
    // then exposure.
    const __m256 veilAdd = _mm256_mul_ps(ca, glassRow.addVeil);
    cr = _mm256_fmadd_ps(cr, glassRow.keepVeil, veilAdd);
    cg = _mm256_fmadd_ps(cg, glassRow.keepVeil, veilAdd);
    cb = _mm256_fmadd_ps(cb, glassRow.keepVeil, veilAdd);
    const __m256 reflect = _mm256_min_ps(_mm256_max_ps(mb, zero), maxReflect);
    const __m256 keepReflect = _mm256_sub_ps(one, reflect), reflected = _mm256_mul_ps(ca, reflect);
    cr = _mm256_mul_ps(_mm256_fmadd_ps(cr, keepReflect, _mm256_mul_ps(reflected, tintR)), glassRow.expose);
    cg = _mm256_mul_ps(_mm256_fmadd_ps(cg, keepReflect, _mm256_mul_ps(reflected, tintG)), glassRow.expose);
    cb = _mm256_mul_ps(_mm256_fmadd_ps(cb, keepReflect, _mm256_mul_ps(reflected, tintB)), glassRow.expose);
    // Coverage, then the colour scaled by it.
    const __m256 alpha =
        _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(ma, glassRow.opacity), zero), one), keep);
    V4 s[8];
    simd::Lanes8::toPixels({simd::F8(_mm256_mul_ps(cr, alpha)), simd::F8(_mm256_mul_ps(cg, alpha)),
                            simd::F8(_mm256_mul_ps(cb, alpha)), simd::F8(_mm256_mul_ps(ca, alpha))},
                           s);
    alignas(32) float al[8];
    _mm256_store_ps(al, alpha);
    if (glassRow.normal && kept == 0xFF) {
        for (int k = 0; k < 8; ++k)
            store(out + k * 4,
                  V4(_mm_fmadd_ps(__m128(load(below + k * 4)), _mm_set1_ps(1.0f - al[k]), __m128(s[k]))));
        return true;
    }
    for (int k = 0; k < n; ++k) {
        if (!(kept >> k & 1)) continue;
        float* d = out + k * 4;
        if (glassRow.normal)
            store(d, V4(_mm_fmadd_ps(__m128(load(d)), _mm_set1_ps(1.0f - al[k]), __m128(s[k]))));
        else
            blendPixel(d, s[k], al[k], layer.blendMode);
    }
    return true;
}

// glassBlock<kPlain, true>, out of line: the rare second take of a block.
template <bool kPlain>
QUIL_CLEAN_AVX2 void cleanGlassBlock(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                     std::int64_t i, int n, float* out, const float* below) {
    GlassRow glassRow(pass, layer, j, py);
    glassBlock<kPlain, true>(pass, layer, glassRow, i, n, out, below);
}

// glassLanesAvx2 for a source read with (kPlain false) or without conversions.
template <bool kPlain>
__attribute__((target("avx2,fma"))) void glassLanes(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                                     std::int64_t i0, std::int64_t i1, float* row,
                                                     const float* under) {
    GlassRow glassRow(pass, layer, j, py);
    float* out = row + (i0 - pass.win.x0) * 4;
    const float* below = under ? under + (i0 - pass.win.x0) * 4 : out;
    for (std::int64_t i = i0; i < i1; i += 8, out += 32, below += 32) {
        const int n = int(std::min<std::int64_t>(8, i1 - i));
        if (!glassBlock<kPlain, false>(pass, layer, glassRow, i, n, out, below)) [[unlikely]]
            cleanGlassBlock<kPlain>(pass, layer, j, py, i, n, out, below);
    }
}

}  // namespace

bool glassInLanes(const Pass& pass, const PreparedLayer& layer) {
    return !pass.srcEmpty && !(layer.radius >= 0.01f) && sourceGrid(pass.src).offsets32;
}

__attribute__((target("avx2,fma"))) void glassLanesAvx2(const Pass& pass, const PreparedLayer& layer, std::int64_t j,
                                                         float py, std::int64_t i0, std::int64_t i1, float* row,
                                                         const float* under) {
    if (!pass.src.opaque && !pass.src.unpremultiplied)
        glassLanes<true>(pass, layer, j, py, i0, i1, row, under);
    else
        glassLanes<false>(pass, layer, j, py, i0, i1, row, under);
}

}  // namespace quil::pixels

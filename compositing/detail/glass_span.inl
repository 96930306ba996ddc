// Glass layers over a row, written once over the lane operations of a loop of
// kLanes lanes (see image/detail/simd.h), one pixel per lane and one vector per
// channel. Included once per instruction set next to normal_span.inl, with the same
// QUIL_LANES_INLINE and QUIL_LANES_CLEAN. Internal to compositing/render_cpu.cpp.
//
// A glass layer bends the light of the source behind it. Per output pixel at host
// column x, row y (pixel centres at x + 0.5, rows upwards):
//   map      the layer's glass map sampled at the pixel's layer-space position:
//            r, g the surface normal mapped from [-1, 1] to [0, 1] along the map's
//            image axes (rows down), b the share of reflected light, a coverage
//   normal   n = 2 * map.rg - 1
//   offset   d = (u.x * n.x + v.x * n.y, u.y * n.x + v.y * n.y) / |u.xy| * refraction,
//            in output pixels along layer-space x (right) and y (down): the normal
//            turned by the layer's rotation and flips, not its scale
//   light    T at host (x + d.x, y - d.y): the source's bilinear light, softened
//            by five taps when radius >= 0.01
//   spread   with dispersion k: red and blue from T at the offset scaled by 1 + k
//            and 1 - k, each as straight colour times the light's alpha
//   shade    milky veil, then reflected light (both premultiplied by the light's
//            alpha), then exposure (gain / opacity)
//   cover    alpha = clamp(map.a * opacity, 0, 1); the shaded light times alpha,
//            over the backdrop with the layer's blend mode
// Pixels the map leaves clear (map.a <= 0) are left as they are.

// One channel of softened light: the centre tap c and the four around it.
template <class Ops>
QUIL_LANES_INLINE typename Ops::F soften(typename Ops::F c, typename Ops::F s0, typename Ops::F s1,
                                         typename Ops::F s2, typename Ops::F s3) {
    return Ops::madd(c, typename Ops::F{} + kSoftCentre, (((s0 + s1) + s2) + s3) * kSoftSide);
}

// One colour channel of light shaded: the milky veil (veilAdd = light.a * veil),
// then reflected light (reflected = light.a * reflect) tinted, then exposure.
template <class Ops>
QUIL_LANES_INLINE typename Ops::F shade(typename Ops::F c, typename Ops::F keepVeil, typename Ops::F veilAdd,
                                        typename Ops::F keepReflect, typename Ops::F reflected, float tint,
                                        typename Ops::F expose) {
    c = Ops::madd(c, keepVeil, veilAdd);
    return Ops::madd(c, keepReflect, reflected * tint) * expose;
}

// Normal blending of one pixel: below * rest + s, with the rounding of the loop's
// madd (fused in eight lanes, the product rounded first in four).
template <int kLanes>
QUIL_LANES_INLINE V4 overPixel(V4 below, float rest, V4 s) {
    if constexpr (kLanes == 8)
        return V4(_mm_fmadd_ps(__m128(below), _mm_set1_ps(rest), __m128(s)));
    else
        return Lanes<4>::madd(below, V4{} + rest, s);
}

// The source's bounds in lanes, set once per row so that locating light in a block
// neither reads the surface nor spreads its values over lanes again.
template <class Ops>
struct LightBounds {
    typename Ops::F fx0, fx1, fy0, fy1;        // clamping range of positions
    typename Ops::I x0, y0, xLast, yLast, up;  // bounds, last column and row; row bytes

    QUIL_LANES_INLINE explicit LightBounds(const SourceGrid& g) {
        const Surface& s = *g.s;
        fx0 = typename Ops::F{} + g.fx0;
        fx1 = typename Ops::F{} + g.fx1;
        fy0 = typename Ops::F{} + g.fy0;
        fy1 = typename Ops::F{} + g.fy1;
        x0 = typename Ops::I{} + s.x0;
        y0 = typename Ops::I{} + s.y0;
        xLast = typename Ops::I{} + (s.x1 - 1);
        yLast = typename Ops::I{} + (s.y1 - 1);
        up = typename Ops::I{} + s.rowBytes;
    }
};

// The light's positions (x, y) for a block of lanes, host pixel coordinates, as
// taps for per-pixel reads: each clamped into the source (NaN to its low end) and
// split into the top-left neighbour and fractions (see LightTaps).
template <class Ops, bool kOffsets32>
QUIL_LANES_INLINE void locateLight(const LightBounds<Ops>& b, typename Ops::F xIn, typename Ops::F yIn,
                                   LightTaps<Ops::kCount, kOffsets32>& t) {
    using F = typename Ops::F;
    using I = typename Ops::I;
    const F x = Ops::min(Ops::max(xIn, b.fx0), b.fx1);  // max gives fx0 for NaN
    const F y = Ops::min(Ops::max(yIn, b.fy0), b.fy1);
    const F xf = Ops::floor(x), yf = Ops::floor(y);
    t.put(t.ax, x - xf);
    t.put(t.ay, y - yf);
    const I x0 = b.x0, y0 = b.y0, xLast = b.xLast, yLast = b.yLast;
    I xa = __builtin_convertvector(xf, I), ya = __builtin_convertvector(yf, I);
    if constexpr (!kOffsets32) {
        // Bounds far from the origin are not exact as floats, so clamped positions
        // may floor past the last column or row; the integer clamps keep the
        // neighbours inside. (With kOffsets32 the float clamps already do.)
        xa = xa < x0 ? x0 : (xa > xLast ? xLast : xa);
        ya = ya < y0 ? y0 : (ya > yLast ? yLast : ya);
    }
    const I right = xa < xLast, up = ya < yLast;
    t.put(t.dx, right & 16);
    t.put(t.dy, up & b.up);
    if constexpr (kOffsets32) {
        t.put(t.off, (ya - y0) * b.up + (xa - x0) * 16);
    } else {
        t.put(t.xa, xa);
        t.put(t.ya, ya);
    }
    t.steady = Ops::laneBits(right & up) == (1 << Ops::kCount) - 1;
}

// The light for a block of lanes at host positions (x, y), of which kChannels are
// used: one bilinear read, or five softened (the centre, then +-radius along host
// x, then host y). kOffsets32: as for LightTaps.
template <class Ops, bool kPlain, bool kClean, bool kOffsets32, int kChannels>
QUIL_LANES_INLINE Channels<typename Ops::F> transmitted(const SourceGrid& grid, const LightBounds<Ops>& bounds,
                                                        typename Ops::F x, typename Ops::F y, float radius) {
    using F = typename Ops::F;
    LightTaps<Ops::kCount, kOffsets32> taps;
    locateLight<Ops>(bounds, x, y, taps);
    const Channels<F> centre = lightChannels<kPlain, kClean, kChannels>(grid, taps);
    if (!(radius >= 0.01f)) return centre;
    Channels<F> side[4];
    const F ox[4] = {x + radius, x - radius, x, x}, oy[4] = {y, y, y + radius, y - radius};
    for (int t = 0; t < 4; ++t) {
        locateLight<Ops>(bounds, ox[t], oy[t], taps);
        side[t] = lightChannels<kPlain, kClean, kChannels>(grid, taps);
    }
    return {soften<Ops>(centre.r, side[0].r, side[1].r, side[2].r, side[3].r),
            soften<Ops>(centre.g, side[0].g, side[1].g, side[2].g, side[3].g),
            soften<Ops>(centre.b, side[0].b, side[1].b, side[2].b, side[3].b),
            soften<Ops>(centre.a, side[0].a, side[1].a, side[2].a, side[3].a)};
}

// A glass layer over one row, as the loop of kLanes lanes takes it.
template <int kLanes>
struct GlassRow {
    using F = typename Lanes<kLanes>::F;
    SourceGrid grid;
    LightBounds<Lanes<kLanes>> bounds;
    ImageLanes<kLanes> map;
    // The map's share of the layer-space row (u.y * py, v.y * py).
    float uy, vy;
    // |u.xy|: the length that turns the map's normal by the layer's rotation and
    // flips without its scale.
    float norm;
    bool disperse;
    F kr, kb;  // offset scales of red (1 + dispersion) and blue (1 - dispersion)
    F keepVeil, addVeil, expose, opacity;
    F iota, hy;  // lane indices; the host row

    QUIL_LANES_INLINE GlassRow(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py)
        : grid(sourceGrid(pass.src)),
          bounds(grid),
          map(*layer.asset),
          uy(layer.u.y * py),
          vy(layer.v.y * py),
          norm(std::sqrt(layer.u.x * layer.u.x + layer.u.y * layer.u.y)),
          disperse(layer.dispersion > 0.0f) {
        const float exposure = layer.opacity > 0.0f ? layer.gain / layer.opacity : 1.0f;
        const float veil = clamp01(layer.veil);
        kr = F{} + (1.0f + layer.dispersion);
        kb = F{} + (1.0f - layer.dispersion);
        keepVeil = F{} + (1.0f - veil);
        addVeil = F{} + veil;
        expose = F{} + exposure;
        opacity = F{} + layer.opacity;
        laneIndices(iota);
        hy = F{} + float(j);
    }
};

// The glass over the block of host columns [i, i + n), n <= kLanes, of its row: the
// backdrop read from `below`, the result written to `out`. Without kClean, a map
// sample or light that comes out non-finite stops the block before any result is
// written (returns false; `out` may already hold the backdrop); with it, non-finite
// pixels count as transparent black (zeros for light). kPlain: the source is read
// without conversions; kOffsets32: every source pixel's byte offset from its data
// fits in 32 bits.
template <int kLanes, bool kPlain, bool kOffsets32, bool kClean>
QUIL_LANES_INLINE bool glassBlock(const Pass& pass, const PreparedLayer& layer, GlassRow<kLanes>& glass,
                                  std::int64_t i, int n, float* out, const float* below) {
    using Ops = Lanes<kLanes>;
    using F = typename Ops::F;
    using I = typename Ops::I;
    const F zero = {}, one = zero + 1.0f;

    // map: sampled at the layer-space position of each pixel centre.
    const float first = float(i - pass.src.x0);  // exact: column offsets stay far below 2^24
    const F px = (first + glass.iota) + 0.5f;
    glass.map.setBlock(layer.u.x * px + glass.uy + layer.u.z, layer.v.x * px + glass.vy + layer.v.z);
    const Channels<F> map = sampleChannels<kClean>(glass.map, n);
    if constexpr (!kClean)
        if (Ops::anyNonFinite((map.r + map.g) + (map.b + map.a))) return false;
    const int kept = Ops::laneBits(Ops::notAtMost(map.a, zero)) & ((1 << n) - 1);
    if (kept != (1 << n) - 1 && below != out) std::memcpy(out, below, std::size_t(n) * 16);
    if (kept == 0) return true;

    // light (zeros where there is no source).
    Channels<F> light = {};
    if (!pass.srcEmpty) {
        // normal and offset, in output pixels.
        const F nx = Ops::msub(zero + 2.0f, map.r, one), ny = Ops::msub(zero + 2.0f, map.g, one);
        const F dx = Ops::divMul(Ops::madd(zero + layer.u.x, nx, layer.v.x * ny), glass.norm, layer.refraction);
        const F dy = Ops::divMul(Ops::madd(zero + layer.u.y, nx, layer.v.y * ny), glass.norm, layer.refraction);
        // Host position of each pixel; layer space points down, host rows up.
        const F hx = float(i) + glass.iota, hy = glass.hy;
        light = transmitted<Ops, kPlain, kClean, kOffsets32, kAllChannels>(glass.grid, glass.bounds, hx + dx, hy - dy, layer.radius);
        F sums = (light.r + light.g) + (light.b + light.a);
        if (glass.disperse) {
            // spread: red = red.r / red.a * a and blue = blue.b / blue.a * a, 0 where
            // that alpha is not above kMinAlpha. Where no covered pixel of the block
            // is displaced, the scaled offsets land on the light's own positions
            // (h + 0 * k is h exactly), so its samples stand in for both reads.
            Channels<F> red = light, blue = light;
            const int still = Ops::laneBits((dx == zero) & (dy == zero));
            if ((still & kept) != kept) {
                red = transmitted<Ops, kPlain, kClean, kOffsets32, kRedAlpha>(
                    glass.grid, glass.bounds, Ops::madd(dx, glass.kr, hx), Ops::nmadd(dy, glass.kr, hy), layer.radius);
                blue = transmitted<Ops, kPlain, kClean, kOffsets32, kBlueAlpha>(
                    glass.grid, glass.bounds, Ops::madd(dx, glass.kb, hx), Ops::nmadd(dy, glass.kb, hy), layer.radius);
                if constexpr (!kClean) sums += (red.r + red.a) + (blue.b + blue.a);  // the channels used
            }
            light.r = F(I((red.r / red.a) * light.a) & (red.a > kMinAlpha));
            light.b = F(I((blue.b / blue.a) * light.a) & (blue.a > kMinAlpha));
        }
        if constexpr (!kClean)
            if (Ops::anyNonFinite(sums)) return false;
    }

    // shade: veil, reflection, exposure; alpha stays the light's.
    const F veilAdd = light.a * glass.addVeil;
    const F reflect = Ops::min(zero + kMaxReflection, Ops::max(zero, map.b));
    const F keepReflect = one - reflect, reflected = light.a * reflect;
    const F r = shade<Ops>(light.r, glass.keepVeil, veilAdd, keepReflect, reflected, kReflectR, glass.expose);
    const F g = shade<Ops>(light.g, glass.keepVeil, veilAdd, keepReflect, reflected, kReflectG, glass.expose);
    const F b = shade<Ops>(light.b, glass.keepVeil, veilAdd, keepReflect, reflected, kReflectB, glass.expose);

    // cover.
    const F alpha = Ops::min(one, Ops::max(zero, map.a * glass.opacity));
    const Channels<F> shaded = {r * alpha, g * alpha, b * alpha, light.a * alpha};
    V4 pixels[kLanes];
    Ops::toPixels(shaded, pixels);
    if (layer.blendMode == kBlendNormal) {
        // Pixel by pixel in its own layout: the backdrop is not turned into channel
        // vectors and back, and each value takes the loop's madd as before. The
        // backdrop's weights are read from memory, one broadcast load per pixel.
        alignas(32) float rest[kLanes];
        const F keepBelow = one - alpha;
        std::memcpy(rest, &keepBelow, sizeof rest);
        if (kept == (1 << kLanes) - 1) {  // a whole block, every pixel covered
            for (int k = 0; k < kLanes; ++k) store(out + k * 4, overPixel<kLanes>(load(below + k * 4), rest[k], pixels[k]));
            return true;
        }
        for (int k = 0; k < n; ++k)
            if (kept >> k & 1) store(out + k * 4, overPixel<kLanes>(load(below + k * 4), rest[k], pixels[k]));
        return true;
    }
    for (int k = 0; k < n; ++k)
        if (kept >> k & 1) blendPixel(out + k * 4, pixels[k], alpha[k], layer.blendMode);
    return true;
}

// glassBlock<kLanes, kPlain, kOffsets32, true>, out of line: the rare second take
// of a block.
template <int kLanes, bool kPlain, bool kOffsets32>
QUIL_LANES_CLEAN void cleanGlassBlock(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                      std::int64_t i, int n, float* out, const float* below) {
    GlassRow<kLanes> glass(pass, layer, j, py);
    glassBlock<kLanes, kPlain, kOffsets32, true>(pass, layer, glass, i, n, out, below);
}

template <int kLanes, bool kPlain, bool kOffsets32>
QUIL_LANES_INLINE void glassSpanAs(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                   std::int64_t i0, std::int64_t i1, float* row, const float* under) {
    GlassRow<kLanes> glass(pass, layer, j, py);
    float* out = row + (i0 - pass.win.x0) * 4;
    const float* below = under ? under + (i0 - pass.win.x0) * 4 : out;
    for (std::int64_t i = i0; i < i1; i += kLanes, out += 4 * kLanes, below += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, i1 - i));
        if (!glassBlock<kLanes, kPlain, kOffsets32, false>(pass, layer, glass, i, n, out, below)) [[unlikely]]
            cleanGlassBlock<kLanes, kPlain, kOffsets32>(pass, layer, j, py, i, n, out, below);
    }
}

// A glass layer over columns [i0, i1) of host row j (layer-space row py): row is the
// composed row of the window; a Normal layer reads its backdrop from `under` (the
// row itself when null).
template <int kLanes>
QUIL_LANES_INLINE void glassSpan(const Pass& pass, const PreparedLayer& layer, std::int64_t j, float py,
                                 std::int64_t i0, std::int64_t i1, float* row, const float* under = nullptr) {
    // The source's kind chosen once per row, so that its blocks test nothing of it.
    const SourceGrid grid = sourceGrid(pass.src);
    if (grid.plain && grid.offsets32)
        glassSpanAs<kLanes, true, true>(pass, layer, j, py, i0, i1, row, under);
    else if (grid.offsets32)
        glassSpanAs<kLanes, false, true>(pass, layer, j, py, i0, i1, row, under);
    else
        glassSpanAs<kLanes, false, false>(pass, layer, j, py, i0, i1, row, under);
}

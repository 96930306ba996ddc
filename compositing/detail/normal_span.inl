// Normal image layers over a row, written once over the lane operations of a loop
// of kLanes lanes (see image/detail/simd.h). Included once per instruction set,
// each time in its own namespace, with
//   QUIL_LANES_INLINE  the always-inline attribute for that instruction set, and
//   QUIL_LANES_CLEAN   the out-of-line, rarely run attribute for it,
//   QUIL_LANES_ENTRY   the attribute of the span loop that the row loop calls,
// so that every function here is compiled for the instruction set of its loop.
// Internal to compositing/render_cpu.cpp.

// Normal, for one layer over a block of pixels in channel vectors (colour
// premultiplied; gain = 2^exposure * opacity):
//   alpha  = clamp(sample.a * opacity, 0, 1)
//   colour = sample.rgb * gain
//   out    = (colour, alpha) + backdrop * (1 - alpha)
// Where sample.a <= 0 the layer adds nothing (colour and alpha taken as 0, so the
// backdrop is kept). Ops: the lane operations (madd fused or not, see simd.h).
template <class Ops>
QUIL_LANES_INLINE void normalOver(Channels<typename Ops::F>& backdrop, const Channels<typename Ops::F>& sample,
                            typename Ops::F gain, typename Ops::F opacity) {
    using F = typename Ops::F;
    using I = typename Ops::I;
    const F zero = {}, one = zero + 1.0f;
    const I covered = Ops::notAtMost(sample.a, zero);  // NaN counts as covered
    const F alpha = F(I(Ops::min(Ops::max(sample.a * opacity, zero), one)) & covered);
    const F rest = one - alpha;
    backdrop.r = Ops::madd(backdrop.r, rest, F(I(sample.r * gain) & covered));
    backdrop.g = Ops::madd(backdrop.g, rest, F(I(sample.g * gain) & covered));
    backdrop.b = Ops::madd(backdrop.b, rest, F(I(sample.b * gain) & covered));
    backdrop.a = Ops::madd(backdrop.a, rest, alpha);
}

// A run of kCount Normal image layers (bottom first, kCount <= kMaxFused) over one
// row, as the loop of kLanes lanes takes it.
template <int kLanes, int kCount>
struct NormalRun {
    using F = typename Lanes<kLanes>::F;
    const PreparedLayer* const* group;
    ImageLanes<kLanes> lanes[kCount];
    F gain[kCount], opacity[kCount];
    // Per layer, in every lane: the terms of the image coordinates u = u.x * x +
    // u.y * y + u.z (and v alike) at layer-space (x, y), y this row's (uy = u.y * y);
    // and the step to the pixel kPrefetchRows rows ahead.
    F ux[kCount], uy[kCount], uz[kCount], vx[kCount], vy[kCount], vz[kCount];
    float aheadU[kCount], aheadV[kCount];
    F iota;

    QUIL_LANES_INLINE NormalRun(const PreparedLayer* const* layers, float py) : group(layers) {
        for (int l = 0; l < kCount; ++l) {
            const PreparedLayer& layer = *group[l];
            lanes[l].init(*layer.asset);
            gain[l] = F{} + layer.gain;
            opacity[l] = F{} + layer.opacity;
            ux[l] = F{} + layer.u.x;
            uy[l] = F{} + layer.u.y * py;
            uz[l] = F{} + layer.u.z;
            vx[l] = F{} + layer.v.x;
            vy[l] = F{} + layer.v.y * py;
            vz[l] = F{} + layer.v.z;
            aheadU[l] = -layer.u.y * float(kPrefetchRows);
            aheadV[l] = -layer.v.y * float(kPrefetchRows);
        }
        laneIndices(iota);
    }
};

// The run's layers over the first n pixels of a block, once their image positions
// are set: the backdrop read from `below`, the result written to `out`. kInside:
// as for RunSamples (n is kLanes then). Without kClean, a sample that comes out
// non-finite stops the block before anything is written (returns false); with it,
// non-finite pixels count as transparent black.
template <int kLanes, int kCount, bool kClean, bool kInside>
QUIL_LANES_INLINE bool normalLayers(const NormalRun<kLanes, kCount>& run, int n, float* out, const float* below) {
    using Ops = Lanes<kLanes>;
    using F = typename Ops::F;
    if constexpr (kInside) n = kLanes;
    const RunSamples<kLanes, kCount, kClean, kInside> samples(run.lanes, n);
    V4 pixels[kLanes];
    for (int k = 0; k < kLanes; ++k) pixels[k] = k < n ? load(below + k * 4) : V4{};
    Channels<F> result = Ops::toChannels(pixels);
    F sums = {};
    for (int l = 0; l < kCount; ++l) {
        const Channels<F> sample = samples.layer(l);
        if constexpr (!kClean) {
            const F sum = (sample.r + sample.g) + (sample.b + sample.a);
            sums = l == 0 ? sum : sums + sum;  // the first not added to 0: one add less
        }
        normalOver<Ops>(result, sample, run.gain[l], run.opacity[l]);
    }
    if constexpr (!kClean)
        if (Ops::anyNonFinite(sums)) return false;
    Ops::toPixels(result, pixels);
    for (int k = 0; k < n; ++k) store(out + k * 4, pixels[k]);
    return true;
}

// The run over the block of host columns [i, i + n), n <= kLanes: as normalLayers.
template <int kLanes, int kCount, bool kClean>
QUIL_LANES_INLINE bool normalBlock(const Pass& pass, NormalRun<kLanes, kCount>& run, std::int64_t i, int n,
                                   float* out, const float* below) {
    using F = typename Lanes<kLanes>::F;
    const float first = float(i - pass.src.x0);  // exact: column offsets stay far below 2^24
    const F px = (first + run.iota) + 0.5f;     // layer-space x of the pixel centres
    // Every layer's image positions first, so that one test tells whether all of
    // them are inside (see RunSamples).
    bool inside = n == kLanes;
    for (int l = 0; l < kCount; ++l) {
        ImageLanes<kLanes>& lane = run.lanes[l];
        lane.setBlock(run.ux[l] * px + run.uy[l] + run.uz[l], run.vx[l] * px + run.vy[l] + run.vz[l]);
        lane.prefetch(run.aheadU[l], run.aheadV[l]);
        inside = inside && lane.allInside();
    }
    if (inside) return normalLayers<kLanes, kCount, kClean, true>(run, n, out, below);
    return normalLayers<kLanes, kCount, kClean, false>(run, n, out, below);
}

// normalBlock<kLanes, kCount, true>, out of line: the rare second take of a block.
template <int kLanes, int kCount>
QUIL_LANES_CLEAN void cleanNormalBlock(const Pass& pass, const PreparedLayer* const* group, float py,
                                       std::int64_t i, int n, float* out, const float* below) {
    NormalRun<kLanes, kCount> run(group, py);
    normalBlock<kLanes, kCount, true>(pass, run, i, n, out, below);
}

// normalSpan for a run of kCount layers.
template <int kLanes, int kCount>
QUIL_LANES_INLINE void normalRunSpan(const Pass& pass, const PreparedLayer* const* group, float py,
                                     std::int64_t c0, std::int64_t c1, float* row, const float* under) {
    NormalRun<kLanes, kCount> run(group, py);
    float* out = row + (c0 - pass.win.x0) * 4;
    const float* below = (under ? under : row) + (c0 - pass.win.x0) * 4;
    for (std::int64_t i = c0; i < c1; i += kLanes, out += 4 * kLanes, below += 4 * kLanes) {
        const int n = int(std::min<std::int64_t>(kLanes, c1 - i));
        if (!normalBlock<kLanes, kCount, false>(pass, run, i, n, out, below)) [[unlikely]]
            cleanNormalBlock<kLanes, kCount>(pass, group, py, i, n, out, below);
    }
}

// Up to kMaxFused Normal image layers (`group`, bottom first) over columns [c0, c1)
// of a row (layer-space row py): each output pixel is read and written once for all
// of them, the layers applied bottom first in registers. row is the composed row of
// the window; its backdrop is read from `under` (the row itself when null). Every
// pixel takes the same arithmetic whatever block it falls in and however many
// layers share the call, so drawing layers together or one at a time gives the same
// bits.
template <int kLanes>
QUIL_LANES_ENTRY void normalSpan(const Pass& pass, const PreparedLayer* const* group, int count, float py,
                            std::int64_t c0, std::int64_t c1, float* row, const float* under = nullptr) {
    static_assert(kMaxFused == 4);  // count is 1 to kMaxFused
    switch (count) {
    case 1: normalRunSpan<kLanes, 1>(pass, group, py, c0, c1, row, under); return;
    case 2: normalRunSpan<kLanes, 2>(pass, group, py, c0, c1, row, under); return;
    case 3: normalRunSpan<kLanes, 3>(pass, group, py, c0, c1, row, under); return;
    default: normalRunSpan<kLanes, 4>(pass, group, py, c0, c1, row, under); return;
    }
}

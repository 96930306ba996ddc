/*
 * Filters prepared layers whose settings are NaN or infinite: a layer with non-finite opacity,
 * gain or placement is dropped, and non-finite glass fields are zeroed in a copy.
 */
#include "compositing/finite_layers.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace quil {
namespace {

bool allFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Whether the layer can draw at all: its opacity, gain and placement are finite.
bool drawable(const PreparedLayer& l) {
    return allFinite({l.opacity, l.gain, l.u.x, l.u.y, l.u.z, l.v.x, l.v.y, l.v.z});
}

}  // namespace

bool finiteSettings(const PreparedLayer& l) {
    return drawable(l) && allFinite({l.refraction, l.dispersion, l.radius, l.veil});
}

std::vector<PreparedLayer> withFiniteSettings(const std::vector<PreparedLayer>& layers) {
    std::vector<PreparedLayer> kept;
    kept.reserve(layers.size());
    for (const PreparedLayer& l : layers) {
        // Kept layers stay in input order. The caller's vector is never changed, since zeroing
        // happens on the emplaced copy.
        if (!drawable(l)) continue;
        PreparedLayer& k = kept.emplace_back(l);
        // A layer with a NaN veil still draws, with veil 0.
        for (float* v : {&k.refraction, &k.dispersion, &k.radius, &k.veil})
            if (!std::isfinite(*v)) *v = 0;
    }
    return kept;
}

}  // namespace quil

#pragma once
// The two parameter records the foreground kernel (compositing/foreground.cl)
// reads, laid out exactly as its Config and Layer structs: every field 32 bits,
// grouped in four-component vectors of 16 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compositing/prepare.h"
#include "compositing/surface.h"

namespace quil::gpu {

struct alignas(16) Int4 {
    std::int32_t x = 0, y = 0, z = 0, w = 0;
};
struct alignas(16) Float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// One pass of the kernel.
struct Config {
    Int4 window;  // x0, y0, x1, y1 of the render window clipped to the destination
    Int4 source;  // x0, y0, x1, y1 of the source bounds
    Int4 output;  // x0, y0, x1, y1 of the destination bounds
    Int4 stride;  // source and destination row strides in pixels (rowBytes / 16, signed), 0, 0
    Int4 flags;   // source unpremultiplied, source opaque, destination unpremultiplied, layer count
};

// One prepared layer.
struct Layer {
    Float4 u;        // u.x, u.y, u.z, opacity
    Float4 v;        // v.x, v.y, v.z, gain
    Int4 size;       // image width, image height, blend mode, 0
    Int4 rect;       // layer-space rectangle x0, y0, x1, y1
    Float4 optical;  // refraction, dispersion, radius, glass kind as a float (above 0: glass)
    Float4 coating;  // veil, 0, 0, 0
};

// The kernel takes four layer records, those beyond the count zero.
inline constexpr int kLayersPerPass = 4;
struct Layers {
    Layer layer[kLayersPerPass];
};

static_assert(sizeof(Config) == 80 && alignof(Config) == 16);
static_assert(offsetof(Config, window) == 0 && offsetof(Config, source) == 16 && offsetof(Config, output) == 32 &&
              offsetof(Config, stride) == 48 && offsetof(Config, flags) == 64);
static_assert(sizeof(Layer) == 96 && alignof(Layer) == 16);
static_assert(offsetof(Layer, u) == 0 && offsetof(Layer, v) == 16 && offsetof(Layer, size) == 32 &&
              offsetof(Layer, rect) == 48 && offsetof(Layer, optical) == 64 && offsetof(Layer, coating) == 80);
static_assert(sizeof(Layers) == 384);

// The record of one pass: `window` already clipped to the destination (not
// empty); `layers` of them are drawn. Row bytes must be multiples of 16.
Config configFor(const Surface& source, const Surface& destination, Window window, int layers);

// The record of a prepared layer (its image size from its image).
Layer layerFor(const PreparedLayer& layer);

}  // namespace quil::gpu

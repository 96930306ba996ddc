#pragma once
// Lens defocus of a foreground layer's image in one of four lens styles.
#include <cstdint>
#include <vector>

#include "image/rgba.h"

namespace quil {

// Lens styles, in the order of the effect's "Blur type" choice.
enum class BlurStyle : std::int32_t {
    gaussian = 0,    // "Soft / Gaussian" ("Soft blur"): a near-Gaussian blur (quil::blur)
    round = 1,       // "Bokeh / round" ("Round bokeh"): circular aperture
    sixBlade = 2,    // "Bokeh / 6 blades" ("6-blade bokeh"): hexagon, corners left and right
    anamorphic = 3,  // "Anamorphic / oval" ("Anamorphic bokeh"): ellipse twice as wide as high
};

// One integer offset of a bokeh kernel, in working pixels.
struct BokehTap {
    int dx = 0;
    int dy = 0;
};

// The aperture of a bokeh style at radius g (working pixels): every offset inside
// the shape, rows dy from -ceil(g) to ceil(g), within a row dx from -ceil(s*g) to
// ceil(s*g), where s = 2 for the anamorphic style and 1 otherwise.
// - round, anamorphic: (dx/s)^2 + dy^2 <= g^2
// - sixBlade: |dy| <= 0.8660254 g and |dx|/s + |dy|/1.7320508 <= g
// g from 0 to 8 (defocus reduces larger radii to that); outside that range, and for
// the gaussian style, which has no aperture, the list is empty.
std::vector<BokehTap> bokehTaps(BlurStyle style, double g);

// Defocuses premultiplied `image` (w x h) with `radius` in pixels of the image.
// - radius below 0.3 (or not a number): an exact copy.
// - gaussian: quil::blur(image, radius), radius as the standard deviation.
// - bokeh styles: the mean over the aperture (a uniform kernel, so highlights keep
//   the aperture's shape), computed on a copy reduced by k = min(8 / radius, 1) so
//   that the kernel radius g = radius * k is at most 8, and enlarged back. The result
//   is larger than the image by a symmetric margin of ceil(M / k) columns and
//   ceil(L / k) rows per side (L = ceil(g), M = ceil(s * g)); callers centre it where
//   the image was.
// A style value outside 0..3 is clamped into that range.
// Throws std::bad_alloc when the result would not fit in memory (absurd radius).
RGBA defocus(const RGBA& image, double radius, BlurStyle style);

}  // namespace quil

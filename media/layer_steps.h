#pragma once
// Steps of layer preparation that every path turning a layer's settings into a
// prepared layer takes alike: the render action's layer media
// (media/layer_media.h) and the studio's preview (studio/preview_layer.h). Each
// path picks its own working image size; these steps then give the same defocus,
// glass map and glass optics for the same settings.
//
// Units: blur and refraction are in reference pixels, pixels of a frame
// kReferenceWidth (1920) pixels wide, measured across a layer of the given size
// (a fraction of the frame width).
#include "compositing/prepare.h"
#include "image/rgba.h"

namespace quil {

// Blur and refraction settings are in pixels of a frame this wide.
inline constexpr double kReferenceWidth = 1920;

// Reference pixels across a layer `size` frame widths wide. Sizes below 0.02
// count as 0.02, so a blur scaled to a vanishing layer stays finite.
double referencePixelsAcross(double size);

// A blur of `blur` reference pixels on a layer `size` frame widths wide, in
// pixels of an image `imageWidth` pixels wide stretched across that layer:
// blur * imageWidth / referencePixelsAcross(size). Neither capped nor quantised.
double layerDefocusPixels(double blur, double size, double imageWidth);

// The glass kind a layer's material value selects: clamped into 0..9 (0: not glass).
int glassKindOf(int material);

// The map of glass `kind` (glassKindOf applied; at least 1) softened by a blur of
// `blur` reference pixels on a layer `size` frame widths wide: the softening in
// map pixels is layerDefocusPixels(blur, size, side of the map), so 512 / 1920 of
// the blur per frame width for the drinking glass and 768 / 1920 for every other
// kind. Tilts in degrees, as quil::glassMap takes them. Shared, cached maps.
SharedRGBA layerGlassMap(int kind, double tiltX, double tiltY, double blur, double size);

// Fills the glass fields of `prepared`, a glass layer prepared for a frame
// `frameWidth` pixels wide at `proximity` times its set size
// (quil::proximityScale): its kind (glassKindOf), the refraction of `refraction`
// reference pixels per unit normal in output pixels, scaled with the layer;
// `dispersion` as is; a milky veil of 0.65 % per step of `clarity` below 100 (a
// negative clarity counts as 0); `softening` output pixels of softening of the
// transmitted light.
void setGlassOptics(PreparedLayer& prepared, int material, double refraction, double dispersion, double clarity,
                    int frameWidth, double proximity, double softening = 0);

}  // namespace quil

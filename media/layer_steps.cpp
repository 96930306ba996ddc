#include "media/layer_steps.h"

#include <algorithm>

#include "compositing/glass.h"

namespace quil {

namespace {

// A layer narrower than this fraction of the frame counts as this wide when a
// blur is scaled to its width.
constexpr double kMinBlurWidth = 0.02;

}  // namespace

double referencePixelsAcross(double size) { return std::max(size, kMinBlurWidth) * kReferenceWidth; }

double layerDefocusPixels(double blur, double size, double imageWidth) {
    return blur * imageWidth / referencePixelsAcross(size);
}

int glassKindOf(int material) { return std::clamp(material, 0, 9); }

SharedRGBA layerGlassMap(int kind, double tiltX, double tiltY, double blur, double size) {
    kind = std::max(glassKindOf(kind), 1);
    return glassMap(kind, tiltX, tiltY, layerDefocusPixels(blur, size, glassMapSize(kind)));
}

void setGlassOptics(PreparedLayer& prepared, int material, double refraction, double dispersion, double clarity,
                    int frameWidth, double proximity, double softening) {
    prepared.glassKind = glassKindOf(material);
    prepared.refraction = float(refraction * frameWidth / kReferenceWidth * proximity);
    prepared.dispersion = float(dispersion);
    prepared.radius = float(softening);
    // Clarity 100 is clear glass; every step below adds 0.65 % of milky veil.
    prepared.veil = float(clarity < 0 ? 0.65 : (100 - std::min(clarity, 100.0)) * 0.0065);
}

}  // namespace quil

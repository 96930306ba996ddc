#pragma once
// What passes between the effect's parameters and the studio's layer records,
// without the host: the backdrop made from the host's source image, the values
// the effect derives for each layer (name, frame rate, preview image), and the
// parameter writes that carry an applied studio back into the effect.
//
// Parameter names are the effect's: "layer" + N + suffix for layer N = 1, 2, 3.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/rgba.h"
#include "motion/motion.h"
#include "studio/scene_layer.h"

namespace quil {

// Longest width of the studio's backdrop, pixels.
inline constexpr int kBackdropMaxWidth = 1280;
// Longest side of a layer image shown in the studio, pixels.
inline constexpr int kScenePreviewMaxSide = 640;
// Frame rate assumed when the source clip reports none (or 0, or a non-finite value).
inline constexpr double kFallbackFps = 24;
// Effect refraction (reference pixels) = studio refraction x this.
inline constexpr double kRefractionScale = 1920;

// A host image as the host lays it out: `data` is the address of the bottom-left
// pixel, rows run bottom to top, `rowBytes` apart (may be negative). Pixels are
// float R, G, B, A.
struct HostPixels {
    const void* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowBytes = 0;
    bool opaque = false;         // the host says alpha is 1 everywhere, whatever it holds
    bool straightAlpha = false;  // colour is not multiplied by alpha
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Size of the backdrop of a width x height source: width min(width, 1280),
// height max(1, round(height x that width / width)). A side below 1 gives 0 x 0.
PixelSize backdropSize(int width, int height);

// The backdrop: the source at backdropSize, top row first, by nearest-neighbour
// sampling (column floor(c x W / W'), row floor(r x H / H') from the top),
// alpha 1 for an opaque image, colour multiplied by alpha for straight alpha.
// Empty for an empty source or null data.
RGBA sceneBackdrop(const HostPixels& source);

// `reported` when it is finite and positive, else 24.
double sceneFps(double reported);

// The name a layer shows in the studio: a glass layer (glass clamped into 0..9
// not 0) its glass kind's name; else the file-name part of `file` when it is not
// empty; else the included asset's catalogue name (asset clamped).
std::string sceneLayerName(const std::string& file, std::int64_t asset, std::int64_t glass);

// Softness in map pixels of the glass map a layer of `kind` shows in the studio
// for a blur of `blur` reference pixels at size `size` (frame widths):
// K x blur / (max(size, 0.02) x 1920), K being the map's side (512 for the
// drinking glass, 768 otherwise).
double sceneGlassSoftness(int kind, double blur, double size);

// `image` reduced so that its longer side is at most 640 pixels (factor
// m = 640 / longer side, to max(1, floor(width m)) x max(1, floor(height m))),
// or `image` itself when it is small enough or null.
SharedRGBA scenePreviewImage(SharedRGBA image);

// What the studio opens with: the shot frame, the three layers, the folder of
// the included assets, the layer selected first (0: layer 1), the tracking region
// (fractions of the frame, y down) and whether its frame is shown.
struct SceneRequest {
    RGBA backdrop;
    SceneLayers layers{};
    std::string resourceFolder;
    int editLayer = 0;
    ROI region;
    bool showRegion = false;
};

// One parameter write of an applied studio: booleans and choices as integers.
struct SceneEdit {
    std::string param;
    std::variant<int, double, std::string> value;
    bool operator==(const SceneEdit&) const = default;
};

// The writes that carry `result` back into the effect, `before` being the
// records the studio opened with: for layers 1, 2, 3 in turn every setting whose
// value differs exactly (placement values from result.placements, the others
// from result.layers), in the order "DepthZoom", "Parallax", "X", "Y", "Size",
// "BlendMode", "Opacity", "Exposure", "Loop", "VideoStart", "VideoOffset",
// "BlurStyle", "Rotation", "FlipH", "FlipV", "Enabled", "TiltX", "TiltY", "Blur",
// "Clarity", "Refraction" (x 1920), "Dispersion"; then, when the layer's source
// changed in the studio (mediaChanged), "Asset", "File" and "Material" whatever
// their values. The tracking-area toggle ("showROI") is not among them: it is
// always written, from result.showRegion.
std::vector<SceneEdit> sceneEdits(const SceneLayers& before, const SceneResult& result);

}  // namespace quil

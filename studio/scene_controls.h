#pragma once
// The values behind the studio's layer controls, apart from any widget: the
// defaults a double click restores, the layer reset, the texts that describe
// the selected layer, and the range of the video preview's time slider.
#include <span>
#include <string>

#include "studio/scene_layer.h"

namespace quil {

// "Blur" default: 18 for a glass layer, 48 otherwise.
double blurDefault(const SceneLayer& layer);

// Defaults of the other resettable sliders, on the sliders' own scales.
inline constexpr double kScaleDefault = 1;
inline constexpr double kRotationDefault = 0;
inline constexpr double kOpacityDefault = 1;
inline constexpr double kRefractionDefault = 36;  // effect scale: studio refraction x 1920
inline constexpr double kClarityDefault = 80;
inline constexpr double kDispersionDefault = 0.08;
inline constexpr double kTiltDefault = 0;

// Placement, lens and orientation back to their defaults (centred, size 1,
// unrotated, proximity = reference, no flips or depth-aware zoom, blend mode
// Normal, opacity 1, exposure 0, soft blur of blurDefault, glass optics at their
// defaults, no tilt). The source, the video timing, loop, enabled and roughness
// stay.
void resetLayer(SceneLayer& layer);

// Whether the layer's source (its file, or the catalogue file of its asset) is
// a video; a glass layer never is.
bool sourceIsVideo(const SceneLayer& layer);

// Whether the layer moves in the video preview: enabled, not glass, a video.
bool playsInPreview(const SceneLayer& layer);

// Seconds of a video of `duration` seconds left to play from the shot frame:
// max(0, duration - s0) with s0 = 0 for a looping layer, else
// max(0, (timelineFrame - videoStart) / fps + videoOffset).
double remainingSeconds(const SceneLayer& layer, double duration);

// The time slider's maximum: max(0.1, the largest of `remaining`).
double playbackMaximum(std::span<const double> remaining);

// The note under the view for the selected layer.
std::string mediaNote(const SceneLayer& layer);

// "%.2f× depth scale · %.2f× parallax": max(parallax, 0.25) / reference, parallax.
std::string depthDetail(const SceneLayer& layer);

}  // namespace quil

#pragma once
// Layer presets: the creative settings of all three foreground layers as a
// small JSON text, so a set of layers can be saved under a name and applied
// later. A preset never holds tracking data or media: an included asset is
// its catalogue index, a glass object its kind, a user file its path.
//
// Text: compact UTF-8 JSON {"version": 1, "layers": [three layer objects]},
// layer 1 first. A layer object has 26 members; "file" and "name" are strings,
// "enabled", "depthZoom", "loop", "flipH" and "flipV" booleans, "asset",
// "glass", "blendMode" and "blurStyle" integers, the rest numbers. The reader
// accepts members in any order, any JSON white space, and any JSON number or
// boolean for every numeric or boolean member (true = 1, false = 0).
//
// Member        field                 range accepted       absent
// "asset"       asset                 0..60                refused
// "file"        file                  <= 4096 UTF-16 units refused
// "name"        name                  <= 4096 UTF-16 units refused
// "enabled"     enabled               0..1                 refused
// "glass"       glass                 0..9                 refused
// "x", "y"      placement.x, .y       -2..3                refused
// "scale"       placement.size        0.02..3              refused
// "rotation"    placement.angle       -360..360 degrees    refused
// "near"        placement.parallax    0..8                 refused
// "depthZoom"   placement.depthZoom   0..1                 false
// "loop"        loop                  0..1                 true
// "videoStart"  videoStart            -1e6..1e6 frames     0
// "videoOffset" videoOffset           0..1e5 seconds       0
// "opacity"     placement.opacity     0..1                 refused
// "blendMode"   placement.blendMode   0..5                 0
// "exposure"    placement.exposure    -6..6 stops          refused
// "flipH"       placement.flipH       0..1                 refused
// "flipV"       placement.flipV       0..1                 refused
// "blur"        blur                  0..160               refused
// "blurStyle"   blurStyle             0..3                 refused
// "tiltX/Y"     tiltX, tiltY          -180..180 degrees    refused
// "refraction"  refraction            0..1/12              refused
// "dispersion"  dispersion            0..0.5               refused
// "clarity"     clarity               0..100               80
//
// Integer members are truncated toward zero before the range check (60.7 is
// asset 60, -0.5 is 0, 61 is refused); a boolean member is true when its
// number is not zero.
#include <string>
#include <string_view>

#include "studio/scene_layer.h"

namespace quil {

// The longest preset text the reader accepts, in bytes.
inline constexpr std::size_t kMaxPresetBytes = 65536;
// The longest "file" or "name" the reader accepts, in UTF-16 code units.
inline constexpr std::size_t kMaxPresetStringUnits = 4096;

// The preset text of `layers`: every stored field as it is (no clamping or
// rounding). Throws std::runtime_error("Cannot save preset.") when the layers
// cannot be written as JSON (a number that is not finite, text that is not
// valid UTF-8).
std::string encodePreset(const SceneLayers& layers);

// The layers a preset text describes, built on a copy of `current`: fields a
// preset does not store (images, the video decoder and its path, the slot's
// reference proximity, motion, mix, timing of the clip, ...) keep the values
// of `current`. Every returned layer has mediaChanged set and no image or
// unblurred image, so that its media is loaded again. `current` is never
// changed; a refusal returns nothing. Throws std::runtime_error with:
//   "Preset is too large."          more than kMaxPresetBytes bytes;
//   "Unsupported preset."           not JSON, not an object, "version" not 1,
//                                   "layers" not an array of three;
//   "Invalid layer preset."         a "layers" element that is not an object;
//   "Invalid preset value."         a numeric or boolean member missing (when
//                                   required) or of another JSON kind;
//   "Preset value out of range."    a number outside its range;
//   "Invalid preset path/name."     "file" or "name" missing, not a string or
//                                   longer than kMaxPresetStringUnits.
// Layers are read in order and members in the order of the table above; the
// first failure is the one reported.
SceneLayers decodePreset(std::string_view text, const SceneLayers& current);

}  // namespace quil

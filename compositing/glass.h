#pragma once
// Glass layers: the maps the compositors read to bend the light behind a glass
// object, generated procedurally for nine kinds and cached for the whole process.
//
// A glass map is a square quil::RGBA whose channels are not colour and are straight
// (not premultiplied):
// - R = 0.5 + k * nx, G = 0.5 + k * ny: the surface normal's horizontal and vertical
//   components, ny positive downwards (image rows); k = 0.5 for the procedural kinds,
//   0.38 for the drinking glass. The compositor decodes n = 2 * (R, G) - 1.
// - B: reflection strength (the compositor clamps it to [0, 0.4]).
// - A: coverage, 0 outside the glass, 1 inside, a narrow ramp at the edge.
//
// Kinds (a layer's material choice; 0 means not glass):
//   1 "Reeded glass"   2 "Wavy glass"       3 "Frosted glass"   4 "Prism panel"
//   5 "Handheld prism" 6 "Drinking glass"   7 "Glass sphere"    8 "Half diopter"
//   9 "Faceted crystal"
// Maps are 768 x 768, except the drinking glass (512 x 512), which is a rasterised
// tumbler that can be tilted.
//
// Threads: every function here may be called from any thread at once. Each cache
// has its own mutex, held while a missing map is built, so concurrent callers asking
// for the same map build it once. Returned maps are immutable and stay valid for as
// long as the caller holds them, whatever the caches evict.
#include <cstdint>
#include <string>

#include "image/rgba.h"

namespace quil {

inline constexpr int kDrinkingGlass = 6;
inline constexpr int kGlassMapSize = 768;          // side of the procedural maps
inline constexpr int kDrinkingGlassMapSize = 512;  // side of the drinking-glass map

// The name shown to the user for glass kind 1..9; "" for 0 and any other value.
std::string glassName(int kind);

// Side in map pixels of the map of `kind` (512 for the drinking glass, 768 for
// every other value). Callers scale softness by it so that softening looks the same
// on screen whatever the layer's size.
int glassMapSize(int kind);

// The unsoftened map of `kind`. Kinds other than 6 are clamped into 1..9. Tilts in
// degrees turn the drinking glass (first about the horizontal axis by tiltX, then
// about the vertical axis by tiltY) and are ignored for the other kinds.
// Procedural maps are built once per process; drinking-glass maps are cached per
// (tiltX, tiltY), exact equality, the six most recently built (first in, first out).
SharedRGBA sharpGlassMap(int kind, double tiltX, double tiltY);

// The map of `kind` softened by a Gaussian of `softness` map pixels (capped at 128),
// or the sharp map itself (the same shared object each time) when softness is below
// 0.3 or not finite. Softened maps are cached per (kind as passed, tiltX, tiltY,
// capped softness), exact equality, the eight most recently built (first in, first
// out). Where the softened coverage vanishes (alpha not above 1e-7) the map holds a
// flat normal and no reflection: R = G = 0.5, B = 0.
SharedRGBA glassMap(int kind, double tiltX, double tiltY, double softness);

// Diagnostics: how many maps (sharp or softened) the caches have built in this
// process so far. Lets tests and tools see whether a request was served from a cache.
std::uint64_t glassMapBuildCount();

}  // namespace quil

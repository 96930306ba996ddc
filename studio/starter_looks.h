#pragma once
// Starter looks: eight ready-made scenes that seed the studio from one
// foreground on layer 1, the other two layers switched off.
//   0 "Near leaves"        1 "Soft chain-link"    2 "Close prism"
//   3 "Sheer linen"        4 "Open doorway"       5 "Event guest"
//   6 "Passing edge wipe"  7 "String-light bokeh"
#include <string>
#include <vector>

#include "studio/scene_layer.h"

namespace quil {

inline constexpr int kStarterLookCount = 8;

// The look names, in index order.
std::vector<std::string> starterLooks();

// The layers of look `index`, built on a copy of `current` (never changed):
// - every layer loses its images, its video decoder and its video path;
// - layers 2 and 3 are disabled and otherwise kept;
// - layer 1 is enabled, marked mediaChanged and reset to the look's base (no
//   file, no glass, centred at full frame width, proximity at the slot's own
//   reference, blur 48 Gaussian, glass optics 0.0125 / 0.045 / clarity 88,
//   video from the clip's current frame, looping), then given the look's
//   source, placement and lens. Its asset, when the look does not set one,
//   and the fields the base does not name (mix, motion, anchor, ...) are kept.
// Throws std::runtime_error("Unknown starter look.") for an index outside
// 0..kStarterLookCount - 1.
SceneLayers starterLook(int index, const SceneLayers& current);

}  // namespace quil

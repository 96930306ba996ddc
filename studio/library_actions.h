#pragma once
// What picking a library item, a favourite file or an imported file does to
// the selected layer. Each returns the new three layers built on a copy (the
// input is never changed); only layer `selected` (0..2) differs. The chosen
// layer is enabled and marked mediaChanged.
//
// The caller, around each call: stops video playback first; afterwards drops
// the layer's undefocused preview source (its `raw` image) so the media is
// loaded again, marks the layer for a new preview and refreshes. When any of
// that fails it puts back the layers and the `raw` image it had before and
// reports the failure.
#include <string>
#include <string_view>

#include "studio/scene_layer.h"

namespace quil {

// Item `id` of the library (studio/library_listing.h) for layer `selected`:
// - an included asset (0..60): asset = id, glass 0, name its catalogue name;
// - a glass object (kGlassItemBase + 1..9): glass = kind, name its glass
//   name; a layer that was not glass gets blur 18 (glass looks best nearly
//   sharp); asset is kept behind the glass object.
// The file is emptied either way; blur is otherwise kept.
// Throws std::runtime_error("Unknown library item.") for any other id, and
// std::out_of_range for a `selected` outside 0..2.
SceneLayers chooseLibraryItem(const SceneLayers& layers, int selected, int id);

// A user file (imported, or a favourite file card) for layer `selected`:
// file = path, name = its last path component, glass 0; asset, blur and the
// rest kept. A missing or undecodable file is found by the preview, not here.
// Throws std::out_of_range for a `selected` outside 0..2.
SceneLayers chooseFile(const SceneLayers& layers, int selected, const std::string& path);

// The file kinds the import offers: PNG, JPEG, TIFF stills, QuickTime and
// MPEG-4 movies. Lower-case extensions with their dot.
inline constexpr const char* kImportExtensions[] = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".mov", ".mp4", ".m4v"};

// Whether the extension of the last path component of `path`, lower-cased, is
// one of kImportExtensions.
bool isImportable(std::string_view path);

}  // namespace quil

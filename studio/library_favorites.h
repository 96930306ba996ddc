#pragma once
// Favourites: the library items a user marked, as keys in the library store's
// "favorites" list (studio/library_store.h), oldest first:
//   "asset:" + catalogue index (0..60)   an included asset
//   "glass:" + glass kind (1..9)         a glass object
//   "file:" + absolute path              a user file
// Numbers in decimal.
#include <string>
#include <string_view>
#include <vector>

#include "studio/library_store.h"
#include "studio/scene_layer.h"

namespace quil {

// The key of what `layer` shows: its file when it has one (even on a glass
// layer), else its glass kind when it is glass, else its asset.
std::string favoriteKey(const SceneLayer& layer);

// Whether `key` is in `favorites`.
bool isFavorite(const std::vector<std::string>& favorites, std::string_view key);

// `favorites` with `key` toggled: every occurrence removed when it is there
// (a key stored twice goes in one toggle), else appended at the end.
std::vector<std::string> toggledFavorites(std::vector<std::string> favorites, const std::string& key);

// Toggles `key` in the store at `path` as one read-modify-write under the
// store's lock, so toggles made by other processes meanwhile are kept.
// Returns the library as now stored; throws as changeLibrary does.
LibraryRead toggleFavorite(const std::string& path, const std::string& key);

}  // namespace quil

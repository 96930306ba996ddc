/*
 * Builds a favourite key from what a layer shows, tests and toggles keys in a list, and applies a
 * toggle to the store through changeLibrary so the read, edit and write share one hold of the
 * lock.
 */
#include "studio/library_favorites.h"

#include <algorithm>

namespace quil {

std::string favoriteKey(const SceneLayer& layer) {
    if (!layer.file.empty()) return "file:" + layer.file;
    if (layer.glass != 0) return "glass:" + std::to_string(layer.glass);
    return "asset:" + std::to_string(layer.asset);
}

bool isFavorite(const std::vector<std::string>& favorites, std::string_view key) {
    return std::find(favorites.begin(), favorites.end(), key) != favorites.end();
}

std::vector<std::string> toggledFavorites(std::vector<std::string> favorites, const std::string& key) {
    // std::remove moves every other key to the front in order and returns end() only when no copy
    // of `key` was there, which picks appending or erasing the tail.
    const auto removed = std::remove(favorites.begin(), favorites.end(), key);
    if (removed == favorites.end()) {
        favorites.push_back(key);
    } else {
        favorites.erase(removed, favorites.end());
    }
    return favorites;
}

LibraryRead toggleFavorite(const std::string& path, const std::string& key) {
    return changeLibrary(path, [&](LibraryContents& c) { c.favorites = toggledFavorites(std::move(c.favorites), key); });
}

}  // namespace quil

/*
 * Keeps saved presets as name-to-text entries in library.presets: presetName trims a typed name
 * and rejects one that is empty or too long, savePreset and deletePreset edit the map by key, and
 * presetNames lists its keys in menu order.
 */
#include "studio/preset_store.h"

#include <algorithm>

#include "studio/library_text.h"

namespace quil {

std::optional<std::string> presetName(std::string_view typed) {
    std::string name = trimWhiteSpace(typed);
    const std::size_t units = utf16Length(name);
    if (units < 1 || units > kMaxPresetNameUnits) return std::nullopt;
    return name;
}

void savePreset(LibraryContents& library, const std::string& name, const std::string& text) {
    library.presets[name] = text;
}

void deletePreset(LibraryContents& library, const std::string& name) { library.presets.erase(name); }

std::vector<std::string> presetNames(const LibraryContents& library) {
    std::vector<std::string> names;
    for (const auto& entry : library.presets) names.push_back(entry.first);
    // stable_sort leaves names that are equal after lowerAscii in the order the store iterates
    // them.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lowerAscii(a) < lowerAscii(b);
    });
    return names;
}

}  // namespace quil

#pragma once
// Saved presets as the library store keeps them (studio/library_store.h):
// preset name -> preset text (studio/preset.h). Names are what the user typed
// without leading and trailing white space and line breaks, 1 to 80 UTF-16
// code units long.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/library_store.h"

namespace quil {

inline constexpr std::size_t kMaxPresetNameUnits = 80;

// The store name for `typed`: trimmed, or nothing when the trimmed text is
// empty or longer than kMaxPresetNameUnits (such a name is ignored).
std::optional<std::string> presetName(std::string_view typed);

// Stores `text` under `name` (a presetName result), replacing any preset of
// that name.
void savePreset(LibraryContents& library, const std::string& name, const std::string& text);

// Removes the preset `name`; nothing happens when there is none.
void deletePreset(LibraryContents& library, const std::string& name);

// The preset names in menu order: case-insensitive for the letters A..Z
// ("apple" before "Banana"), names that differ only in case in byte order.
std::vector<std::string> presetNames(const LibraryContents& library);

}  // namespace quil

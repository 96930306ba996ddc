#pragma once
// The included asset catalogue: the fixed table of foreground images and movies
// shipped in the bundle's resource folder, and the rule that classes any
// foreground path as a movie or a still.
//
// A row's index is its identity everywhere (parameter values, presets,
// favourites, starter looks). Values that select a row are clamped into 0..60
// before use, so no stored value can address outside the table.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quil {

// How an included picture is framed.
enum CatalogLayout : std::int64_t {
    kLayoutCutout = 0,     // free-form cut-out on a transparent surround
    kLayoutLandscape = 1,  // 16:9 plate (1920 x 1080 for stills)
    kLayoutPortrait = 2,   // 9:16 plate (1080 x 1920 for stills)
};

struct CatalogEntry {
    const char* name;      // display name; also the option label of the included-asset choice
    const char* file;      // file name inside the resource folder
    const char* category;  // "Cutouts", "Botanical", "Architectural", "Urban" or "Motion"
    std::int64_t layout;   // CatalogLayout code
    // The point that stays fixed on screen when the layer is rescaled for its
    // camera proximity; normalised image coordinates (0..1 across width and
    // height, y down).
    double anchorX;
    double anchorY;
};

inline constexpr int kCatalogSize = 61;

extern const std::array<CatalogEntry, kCatalogSize> catalog;

// `value` clamped into 0..kCatalogSize - 1.
int catalogIndex(long long value);

// The row selected by `value` after clamping.
const CatalogEntry& catalogEntry(long long value);

// resourceFolder + "/" + the file of the row selected by `value` (clamped).
// The folder is used as given (it is empty when the bundle could not be found).
std::string includedAssetPath(std::string_view resourceFolder, long long value);

// The poster still beside an included movie: `path` with its extension replaced
// by ".png" (".png" appended when the last path component has no extension).
std::string posterPath(std::string_view path);

// True when the extension of the last path component, lower-cased, is ".mov",
// ".mp4" or ".m4v". The extension runs from the component's last dot; a leading
// dot (a hidden file name such as ".mov") is not an extension.
bool isVideo(std::string_view path);

}  // namespace quil

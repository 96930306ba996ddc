#pragma once
// What the studio's library lists: the collections, which included assets,
// glass objects and favourite files each shows and in which order, the search,
// and where the cards of the two-column grid sit. No drawing here.
//
// Item identifiers: an included asset is its catalogue index (0..60), a glass
// object kGlassItemBase + its kind (1001..1009), a favourite file its path.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "image/point.h"

namespace quil {

// Collection pop-up indices, in menu order.
enum LibraryCollection : int {
    kAllForegrounds = 0,     // "All foregrounds": listable assets and all glass objects
    kImages = 1,             // "Images": listable stills (category other than "Motion")
    kVideos = 2,             // "Videos": listable movies ("Motion")
    kGlassObjects = 3,       // "Glass objects"
    kUrbanArchitecture = 4,  // "Urban / architecture": "Urban" or "Architectural" assets
    kBotanical = 5,          // "Botanical"
    kFavorites = 6,          // "Favorites": favourite assets, glass objects and files
};
inline constexpr int kLibraryCollectionCount = 7;
inline constexpr int kGlassItemBase = 1000;

// The pop-up title of collection `c`; "" outside 0..6.
std::string libraryCollectionTitle(int c);

// Whether catalogue row `index` appears in the studio library: rows 45 to 60
// and 23 chosen rows of 0 to 44 (39 in all). The others stay reachable through
// the effect's own asset choice only.
bool isListedInLibrary(int index);

struct LibraryItem {
    int id = -1;          // catalogue index or kGlassItemBase + kind; -1 for a file
    std::string path;     // a file item's path; empty otherwise
    std::string title;    // asset or glass name; a file's last path component
    std::string tooltip;  // the name; a file's full path
    bool isFile() const { return id < 0; }
};

// The items of collection `c` (none outside 0..6) in display order: included
// assets from row 45 round to row 44 (45..60, then 0..44), then glass objects
// (kinds 5, 6, 7, 8, 9, 1, 2, 3, 4), then favourite files in stored order.
// Favourites are the "asset:", "glass:" and "file:" keys of `favorites`
// (studio/library_favorites.h). A non-empty `search` keeps the items whose
// name (a file's last path component) contains it, both with A..Z lower-cased.
std::vector<LibraryItem> listLibrary(int c, std::string_view search, const std::vector<std::string>& favorites);

// Grid geometry, in points. Cards are kLibraryCardSide square, two columns at
// x = 0 and x = kLibraryColumnPitch, rows kLibraryRowPitch apart.
inline constexpr double kLibraryGridWidth = 244;
inline constexpr double kLibraryGridMinHeight = 425;  // fills the visible library
inline constexpr double kLibraryCardSide = 116;
inline constexpr double kLibraryColumnPitch = 122;
inline constexpr double kLibraryRowPitch = 124;
// Shown alone near the top of an empty grid (12-point text).
inline constexpr const char* kLibraryEmptyText = "No matching foregrounds";

struct LibraryGrid {
    double width = kLibraryGridWidth;
    double height = kLibraryGridMinHeight;  // max(425, ceil(n / 2) * 124)
    // Lower-left corner of card k, y measured upwards from the grid's bottom:
    // x = 122 * (k mod 2), y = height - 124 * (k / 2 + 1) + 4. Empty for no items.
    std::vector<Point> cards;
};

LibraryGrid libraryGrid(std::size_t itemCount);

}  // namespace quil

/*
 * Decides which library items each collection lists and in what order, filters them by a
 * lower-cased search, and places the cards of the two-column grid. listLibrary walks the catalogue
 * from row 45 round to row 44, then adds glass kinds and favourite files for the collections that
 * show them, with admitsAsset and isFavorite deciding membership.
 */
#include "studio/library_listing.h"

#include <algorithm>
#include <array>

#include "compositing/glass.h"
#include "media/catalog.h"
#include "studio/library_favorites.h"
#include "studio/library_text.h"

namespace quil {

namespace {

constexpr std::array<const char*, kLibraryCollectionCount> kTitles = {
    "All foregrounds", "Images", "Videos", "Glass objects", "Urban / architecture", "Botanical", "Favorites"};

// The rows below 45 shown in the library.
constexpr std::array<int, 23> kListedEarlyRows = {1,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 18,
                                                  19, 20, 21, 22, 23, 27, 28, 31, 32, 38, 44};

constexpr std::array<int, 9> kGlassOrder = {5, 6, 7, 8, 9, 1, 2, 3, 4};

// `search` must already be lower-cased; an empty one matches every name.
bool contains(std::string_view text, std::string_view search) {
    return search.empty() || lowerAscii(text).find(search) != std::string::npos;
}

bool admitsAsset(int c, int index, const std::vector<std::string>& favorites) {
    const std::string category = catalog[index].category;
    switch (c) {
        case kAllForegrounds: return true;
        case kImages: return category != "Motion";
        case kVideos: return category == "Motion";
        case kUrbanArchitecture: return category == "Urban" || category == "Architectural";
        case kBotanical: return category == "Botanical";
        // Only asset keys count here; glass and file favourites are added later in listLibrary.
        case kFavorites: return isFavorite(favorites, "asset:" + std::to_string(index));
        default: return false;
    }
}

}  // namespace

std::string libraryCollectionTitle(int c) { return c >= 0 && c < kLibraryCollectionCount ? kTitles[c] : ""; }

bool isListedInLibrary(int index) {
    if (index >= 45 && index < kCatalogSize) return true;
    return std::find(kListedEarlyRows.begin(), kListedEarlyRows.end(), index) != kListedEarlyRows.end();
}

std::vector<LibraryItem> listLibrary(int c, std::string_view search, const std::vector<std::string>& favorites) {
    std::vector<LibraryItem> items;
    if (c < 0 || c >= kLibraryCollectionCount) return items;
    const std::string s = lowerAscii(search);
    for (int step = 0; step < kCatalogSize; ++step) {
        // For a catalogue of 61 rows (0..60): step 0 gives 45, step 15 gives 60, step 16 wraps to
        // 0, and step 60 ends at 44.
        const int index = (45 + step) % kCatalogSize;
        if (!isListedInLibrary(index) || !admitsAsset(c, index, favorites)) continue;
        const std::string name = catalog[index].name;
        if (!contains(name, s)) continue;
        items.push_back({index, "", name, name});
    }
    // Only these three collections add glass objects; in Favorites a kind stays only when its
    // "glass:" key is stored.
    if (c == kAllForegrounds || c == kGlassObjects || c == kFavorites) {
        for (int kind : kGlassOrder) {
            const std::string name = glassName(kind);
            if (!contains(name, s)) continue;
            if (c == kFavorites && !isFavorite(favorites, "glass:" + std::to_string(kind))) continue;
            items.push_back({kGlassItemBase + kind, "", name, name});
        }
    }
    if (c == kFavorites) {
        for (const std::string& key : favorites) {
            // rfind at position 0 is a prefix test; the path is what follows the five characters
            // of "file:", and a file key stored twice is listed twice.
            if (key.rfind("file:", 0) != 0) continue;
            const std::string path = key.substr(5);
            const std::string title = lastPathComponent(path);
            if (!contains(title, s)) continue;
            items.push_back({-1, path, title, path});
        }
    }
    return items;
}

LibraryGrid libraryGrid(std::size_t itemCount) {
    LibraryGrid grid;
    // Rounds the row count up: 3 items give 2 rows, 248 points, below the 425 minimum, so the
    // height stays 425.
    const std::size_t rows = (itemCount + 1) / 2;
    grid.height = std::max(kLibraryGridMinHeight, double(rows) * kLibraryRowPitch);
    for (std::size_t k = 0; k < itemCount; ++k) {
        const double row = double(k / 2);
        // Cards fill rows from the top since y grows upwards: with height 425, card 0 sits at (0,
        // 305) and card 3 at (122, 181).
        grid.cards.push_back({kLibraryColumnPitch * double(k % 2), grid.height - (kLibraryRowPitch * row + kLibraryRowPitch) + 4});
    }
    return grid;
}

}  // namespace quil

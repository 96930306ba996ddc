/*
 * Tests for the library panel. listLibrary(collection, search, favourites) builds LibraryItems
 * from the catalog rows that isListedInLibrary allows, plus the glass objects, and filters them by
 * collection and by a case-insensitive search on part of the title. libraryCollectionTitle names
 * the menu entries, and libraryGrid places the cards of a list in two columns. The expected ids,
 * titles and counts are tied to the catalog's contents, so changing the catalog changes these
 * tests.
 */
#include "studio/library_listing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/catalog.h"

namespace {

// Titles are kept in list order, so each comparison below checks order as well as membership.
std::vector<std::string> titles(const std::vector<quil::LibraryItem>& items) {
    std::vector<std::string> out;
    for (const quil::LibraryItem& item : items) out.push_back(item.title);
    return out;
}

TEST(LibraryListing, CollectionTitlesInMenuOrder) {
    const char* want[] = {"All foregrounds", "Images", "Videos", "Glass objects", "Urban / architecture",
                          "Botanical", "Favorites"};
    for (int c = 0; c < quil::kLibraryCollectionCount; ++c) EXPECT_EQ(quil::libraryCollectionTitle(c), want[c]);
    // Out-of-range collection numbers give an empty title and an empty list rather than an
    // exception.
    EXPECT_EQ(quil::libraryCollectionTitle(-1), "");
    EXPECT_EQ(quil::libraryCollectionTitle(7), "");
    EXPECT_TRUE(quil::listLibrary(7, "", {}).empty());
}

TEST(LibraryListing, AllForegroundsStartsAtRow45AndEndsWithGlass) {
    const std::vector<quil::LibraryItem> items = quil::listLibrary(quil::kAllForegrounds, "", {});
    // The 39 listable catalog rows come first, then the 9 glass objects.
    ASSERT_EQ(items.size(), 39u + 9u);
    EXPECT_EQ(items[0].id, 45);
    EXPECT_EQ(items[0].title, "Near Leaves Wide");
    EXPECT_EQ(items[0].tooltip, "Near Leaves Wide");
    // The catalog rows wrap round: they run from row 45 to the end, then from the start up to row
    // 44.
    EXPECT_EQ(items[38].id, 44);
    EXPECT_EQ(items[38].title, "Reed stems / Video");
    int previous = -1;
    for (int k = 0; k < 39; ++k) {
        const int id = items[k].id;
        EXPECT_TRUE(quil::isListedInLibrary(id)) << id;
        EXPECT_NE(id, 0);  // "Cosmos flowers"
        EXPECT_NE(id, 8);  // "Ironwork / 16:9"
        EXPECT_FALSE(items[k].isFile());
        // Rows come round from 45: increasing, except the one wrap from 60 to the first early row.
        if (previous >= 0 && !(previous == 60 && id < 45)) {
            EXPECT_GT(id, previous);
        }
        previous = id;
    }
    // The glass objects rotate the same way, from kind 5 round to kind 4. 1005 is "Handheld
    // prism", as kGlassItemBase + 5 is in the actions test.
    const std::vector<int> glassIds = {1005, 1006, 1007, 1008, 1009, 1001, 1002, 1003, 1004};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(items[39 + k].id, glassIds[k]);
    EXPECT_EQ(items[39].title, "Handheld prism");
    EXPECT_EQ(items[47].title, "Prism panel");
    int listable = 0;
    // Counting listable rows over the whole catalog gives 39, the number seen above. So the list
    // holds every listable row, each once.
    for (int i = 0; i < quil::kCatalogSize; ++i) listable += quil::isListedInLibrary(i) ? 1 : 0;
    EXPECT_EQ(listable, 39);
}

TEST(LibraryListing, CollectionsAndSearch) {
    struct Case {
        const char* why;
        int collection;
        const char* search;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"door in all foregrounds: no glass object",
         quil::kAllForegrounds,
         "door",
         {"Door Edge Wide", "Open Door / Oak", "Open Door / White", "Open Door / Charcoal", "Door Jamb / 9:16"}},
        {"search ignores case", quil::kAllForegrounds, "DoOr",
         {"Door Edge Wide", "Open Door / Oak", "Open Door / White", "Open Door / Charcoal", "Door Jamb / 9:16"}},
        {"prism in glass objects", quil::kGlassObjects, "prism", {"Handheld prism", "Prism panel"}},
        {"glass objects in their order",
         quil::kGlassObjects,
         "",
         {"Handheld prism", "Drinking glass", "Glass sphere", "Half diopter", "Faceted crystal", "Reeded glass",
          "Wavy glass", "Frosted glass", "Prism panel"}},
        {"videos",
         quil::kVideos,
         "",
         {"String lights / 16:9", "String lights / 9:16", "Event guest / Video", "Passing guest wipe / Video",
          "Swaying linen / Video", "Dry twig / Video", "Reed stems / Video"}},
        {"glass objects are not images", quil::kImages, "glass", {}},
        {"botanical, found by part of a word", quil::kBotanical, "fern", {"Fern / 16:9", "Fern / 9:16"}},
        {"urban and architectural together",
         quil::kUrbanArchitecture,
         "wide",
         {"Sheer Curtain Wide", "Door Edge Wide", "Fence Wire Wide"}},
        {"no match", quil::kAllForegrounds, "zebra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Since EXPECT_EQ compares the whole vectors, each case fixes the order of the matches
        // too.
        EXPECT_EQ(titles(quil::listLibrary(c.collection, c.search, {})), c.want);
    }
    // Whole collections keep to their categories and to the listable rows.
    for (int c : {quil::kImages, quil::kVideos, quil::kUrbanArchitecture, quil::kBotanical}) {
        SCOPED_TRACE(quil::libraryCollectionTitle(c));
        for (const quil::LibraryItem& item : quil::listLibrary(c, "", {})) {
            ASSERT_GE(item.id, 0);
            ASSERT_LT(item.id, quil::kCatalogSize);
            EXPECT_TRUE(quil::isListedInLibrary(item.id));
            // The category comes from the catalog row. An image is any row whose category is not
            // "Motion".
            const std::string category = quil::catalog[item.id].category;
            switch (c) {
                case quil::kImages: EXPECT_NE(category, "Motion"); break;
                case quil::kVideos: EXPECT_EQ(category, "Motion"); break;
                case quil::kUrbanArchitecture: EXPECT_TRUE(category == "Urban" || category == "Architectural"); break;
                default: EXPECT_EQ(category, "Botanical"); break;
            }
        }
    }
    // 32 images plus the 7 videos listed above make 39, every listable row.
    EXPECT_EQ(quil::listLibrary(quil::kImages, "", {}).size(), 32u);
}

TEST(LibraryListing, FavoritesListAssetsGlassThenFilesInStoredOrder) {
    const std::vector<std::string> favorites = {
        "file:/home/u/Door shots/take 2.mov",
        "asset:22",
        "glass:3",
        "asset:0",  // a row the library never lists
        "asset:45",
        "junk",
        "file:/home/u/leaf.png",
        "glass:12",  // no such kind
        "file:/home/u/leaf.png",
    };
    const std::vector<quil::LibraryItem> items = quil::listLibrary(quil::kFavorites, "", favorites);
    // Assets follow library order rather than stored order: 45 comes before 22. Files keep stored
    // order, the duplicate leaf.png included. "junk", the unlisted asset 0 and the unknown glass
    // 12 are dropped.
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Near Leaves Wide", "Swaying linen / Video", "Frosted glass",
                                                       "take 2.mov", "leaf.png", "leaf.png"}));
    ASSERT_EQ(items.size(), 6u);
    // Glass kind 3 gets id 1003, as in the glass list of the all-foregrounds test.
    EXPECT_EQ(items[2].id, 1003);
    EXPECT_TRUE(items[3].isFile());
    EXPECT_EQ(items[3].path, "/home/u/Door shots/take 2.mov");
    EXPECT_EQ(items[3].tooltip, "/home/u/Door shots/take 2.mov");
    // A file is found by its name, not by its folders.
    EXPECT_TRUE(quil::listLibrary(quil::kFavorites, "door", favorites).empty());
    EXPECT_EQ(titles(quil::listLibrary(quil::kFavorites, "TAKE", favorites)), (std::vector<std::string>{"take 2.mov"}));
    // Favourite files show only among the favourites.
    EXPECT_EQ(quil::listLibrary(quil::kAllForegrounds, "leaf.png", favorites).size(), 0u);
    EXPECT_TRUE(quil::listLibrary(quil::kFavorites, "", {}).empty());
}

TEST(LibraryListing, GridHeightsAndCardPositions) {
    struct Case {
        std::size_t items;
        double height;
    };
    // Two cards fit on a row of height 124, with a floor of 425. For example, 7 items need 4 rows,
    // giving 496, and 48 items need 24 rows, giving 2976.
    const Case cases[] = {{0, 425}, {1, 425}, {5, 425}, {6, 425}, {7, 496}, {11, 744}, {48, 2976}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const quil::LibraryGrid grid = quil::libraryGrid(c.items);
        EXPECT_EQ(grid.width, 244);
        EXPECT_EQ(grid.height, c.height);
        ASSERT_EQ(grid.cards.size(), c.items);
        if (c.items == 0) continue;
        // First card top-left, 4 points below the top edge of its row; the last
        // one in the bottom row of a grid that just fits its rows.
        EXPECT_EQ(grid.cards[0].x, 0);
        // The y values count up from the bottom: the top row's card is at height − 124 + 4.
        EXPECT_EQ(grid.cards[0].y, c.height - 120);
        const std::size_t last = c.items - 1;
        EXPECT_EQ(grid.cards[last].x, last % 2 ? 122 : 0);
        // The card at index last sits in row last/2 (0 is the top row), at height − 124·(row+1) +
        // 4.
        EXPECT_EQ(grid.cards[last].y, c.height - 124.0 * double(last / 2 + 1) + 4);
    }
    const quil::LibraryGrid five = quil::libraryGrid(5);
    EXPECT_EQ(five.cards[1].x, 122);
    // With 5 cards in 425: card 1 is at 425 − 120 = 305, and card 4 in row 2 is at 425 − 372 + 4 =
    // 57. The slack is left at the bottom.
    EXPECT_EQ(five.cards[1].y, 305);
    EXPECT_EQ(five.cards[4].y, 57);
    // 11 cards fill exactly 744, so the last card, in row 5, is at 744 − 744 + 4 = 4.
    EXPECT_EQ(quil::libraryGrid(11).cards[10].y, 4);
}

}  // namespace

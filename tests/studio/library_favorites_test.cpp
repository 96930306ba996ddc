/*
 * Tests for favourites. favoriteKey turns a layer's source into a string key: its file if it has
 * one, else its glass kind if nonzero, else its asset. toggledFavorites appends a key that is
 * absent and removes every copy of one that is present, and isFavorite and the toggle compare keys
 * as whole strings.
 */
#include "studio/library_favorites.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LibraryFavorites, KeyPrefersFileThenGlassThenAsset) {
    struct Case {
        const char* why;
        std::string file;
        int glass, asset;
        std::string key;
    };
    // Glass 0 means no glass, so the asset is used. Asset 0 still gives a key, so zero is not read
    // as "no asset".
    const Case cases[] = {
        {"user file on a glass layer: the file wins", "/home/u/a b.png", 3, 12, "file:/home/u/a b.png"},
        {"glass over the asset behind it", "", 9, 45, "glass:9"},
        {"included asset", "", 0, 45, "asset:45"},
        {"asset 0", "", 0, 0, "asset:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::SceneLayer layer;
        layer.file = c.file;
        layer.glass = c.glass;
        layer.asset = c.asset;
        EXPECT_EQ(quil::favoriteKey(layer), c.key);
    }
}

TEST(LibraryFavorites, ToggleAppendsThenRemovesEveryCopy) {
    const std::vector<std::string> start = {"asset:1", "glass:5", "file:/x.png"};
    const std::vector<std::string> added = quil::toggledFavorites(start, "asset:45");
    EXPECT_EQ(added, (std::vector<std::string>{"asset:1", "glass:5", "file:/x.png", "asset:45"}));
    EXPECT_TRUE(quil::isFavorite(added, "asset:45"));
    EXPECT_EQ(quil::toggledFavorites(added, "asset:45"), start);

    // A single toggle removes all three copies and keeps the order of the rest.
    const std::vector<std::string> twice = {"glass:5", "asset:1", "glass:5", "file:/x.png", "glass:5"};
    EXPECT_EQ(quil::toggledFavorites(twice, "glass:5"), (std::vector<std::string>{"asset:1", "file:/x.png"}));
    // Keys are compared whole: a prefix is another key.
    EXPECT_FALSE(quil::isFavorite(start, "asset:"));
    // "asset:1" is absent even though "asset:12" starts with it, so the toggle appends it.
    EXPECT_EQ(quil::toggledFavorites({"asset:12"}, "asset:1"), (std::vector<std::string>{"asset:12", "asset:1"}));
    EXPECT_EQ(quil::toggledFavorites({}, "asset:1"), (std::vector<std::string>{"asset:1"}));
}

}  // namespace

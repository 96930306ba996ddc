/*
 * Checks the fixed catalogue of 61 rows and its helpers. The rows must be distinct and agree on
 * which ones are movies, and some indices are pinned. Selection values clamp to rows 0..60, and
 * asset paths join the folder to the clamped row's file. Videos are recognised by their last
 * extension only, and a movie's poster sits beside it. Each case table runs under SCOPED_TRACE, so
 * a failure names its case.
 */
#include "media/catalog.h"

#include <climits>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The size check keeps compare from starting before the beginning of `s`.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Catalog, RowsAreCompleteAndDistinct) {
    // The count fixes the clamp bounds the later tests rely on: 60 is the last index.
    ASSERT_EQ(quil::catalog.size(), 61u);
    const std::set<std::string> categories = {"Cutouts", "Botanical", "Architectural", "Urban", "Motion"};
    std::set<std::string> names, files;
    for (std::size_t i = 0; i < quil::catalog.size(); ++i) {
        const quil::CatalogEntry& e = quil::catalog[i];
        SCOPED_TRACE("row " + std::to_string(i));
        const std::string file = e.file;
        // set::insert sets .second to false for a value already present, which marks a duplicate.
        EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
        EXPECT_TRUE(files.insert(file).second) << "duplicate file " << file;
        EXPECT_TRUE(categories.count(e.category)) << e.category;
        EXPECT_GE(e.layout, 0);
        EXPECT_LE(e.layout, 2);
        // Every row is either a movie in the motion category or a PNG still.
        const bool movie = endsWith(file, ".mov");
        EXPECT_TRUE(movie || endsWith(file, ".png")) << file;
        // The extension, the category and isVideo must all agree, so a .mov outside Motion or a
        // still inside it fails here.
        EXPECT_EQ(movie, std::string(e.category) == "Motion") << file;
        EXPECT_EQ(movie, quil::isVideo(file)) << file;
    }
    // A movie's poster sits beside it under the same stem: it must not be the
    // file of another row.
    for (const quil::CatalogEntry& e : quil::catalog) {
        if (quil::isVideo(e.file)) {
            // This needs the complete `files` set, so it runs as a second pass after every row has
            // been added.
            EXPECT_EQ(files.count(quil::posterPath(e.file)), 0u) << e.file;
        }
    }
    // Spot checks that pin the order: the parameter default and the library
    // refer to rows by index.
    EXPECT_STREQ(quil::catalog[0].name, "Cosmos flowers");
    EXPECT_STREQ(quil::catalog[12].name, "Steel struts / 16:9");
    EXPECT_STREQ(quil::catalog[22].file, "swaying-linen.mov");
    EXPECT_STREQ(quil::catalog[45].name, "Near Leaves Wide");
    EXPECT_STREQ(quil::catalog[60].file, "passing-guest-wipe.mov");
    EXPECT_EQ(quil::catalog[60].layout, quil::kLayoutCutout);
}

TEST(Catalog, OnlyEventGuestHasAnOffCentreAnchor) {
    for (std::size_t i = 0; i < quil::catalog.size(); ++i) {
        if (i == 59) continue;
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(quil::catalog[i].anchorX, 0.5);
        EXPECT_EQ(quil::catalog[i].anchorY, 0.5);
    }
    EXPECT_STREQ(quil::catalog[59].name, "Event guest / Video");
    // EXPECT_EQ compares these doubles exactly, so the catalogue values must equal the literals to
    // the bit.
    EXPECT_EQ(quil::catalog[59].anchorX, 0.887392);
    EXPECT_EQ(quil::catalog[59].anchorY, 0.649328);
}

TEST(Catalog, SelectionValuesAreClamped) {
    struct Case { const char* why; long long value; int row; };
    // Values below 0 clamp to row 0 and values above 60 to row 60, across the whole long long
    // range including LLONG_MIN and LLONG_MAX.
    const Case cases[] = {
        {"negative stored choice", -3, 0},
        {"past the end", 75, 60},
        {"first row", 0, 0},
        {"last row", 60, 60},
        {"one past the end", 61, 60},
        {"one before the start", -1, 0},
        {"parameter default", 12, 12},
        {"most negative value", LLONG_MIN, 0},
        {"largest value", LLONG_MAX, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::catalogIndex(c.value), c.row);
        // Comparing addresses proves that catalogEntry returns a reference into catalog itself.
        EXPECT_EQ(&quil::catalogEntry(c.value), &quil::catalog[std::size_t(c.row)]);
    }
}

TEST(Catalog, IncludedAssetPathJoinsFolderAndClampedFile) {
    struct Case { const char* why; const char* folder; long long value; const char* want; };
    // The folder is joined with "/" even when it is empty, so an empty folder yields a
    // root-looking path such as "/steel-struts-landscape.png".
    const Case cases[] = {
        {"plain row", "/b/Contents/Resources", 59, "/b/Contents/Resources/event-guest.mov"},
        {"clamped low", "/r", -3, "/r/cosmos-prototype-v1.png"},
        {"clamped high", "/r", 75, "/r/passing-guest-wipe.mov"},
        {"folder not found stays empty", "", 12, "/steel-struts-landscape.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::includedAssetPath(c.folder, c.value), c.want);
    }
}

TEST(Catalog, IsVideoLooksOnlyAtTheLastExtension) {
    struct Case { const char* path; bool video; };
    // Matching ignores case and looks only at the extension after the last slash. A leading dot of
    // the file name counts as no extension, and so does a trailing dot with nothing after it.
    const Case cases[] = {
        {"clip.mov", true},
        {"clip.MOV", true},
        {"clip.Mp4", true},
        {"clip.m4V", true},
        {"/a/b/clip.mp4", true},
        {"/dir.png/clip.mov", true},
        {"clip.mov.png", false},     // a further extension wins
        {"clip.png", false},
        {"clip.mkv", false},
        {"clip.movx", false},
        {"clip.mo", false},
        {"clip", false},             // no dot at all
        {"/movies.mov/clip", false}, // the dot is in a folder name
        {".mov", false},             // a hidden file, not an extension
        {"/a/.mp4", false},
        {"clip.", false},
        {"", false},
        {"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quil::isVideo(c.path), c.video);
    }
}

TEST(Catalog, PosterSitsBesideTheMovie) {
    struct Case { const char* path; const char* want; };
    // The last extension, whatever it is, is replaced by .png. A name with no extension, or with
    // only a leading dot, gets .png appended.
    const Case cases[] = {
        {"/r/event-guest.mov", "/r/event-guest.png"},
        {"/r/clip.mov.MOV", "/r/clip.mov.png"},
        {"/r.d/clip", "/r.d/clip.png"},
        {"/r/.mov", "/r/.mov.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quil::posterPath(c.path), c.want);
    }
}

}  // namespace

/*
 * Tests library thumbnails: picture file names for assets and glass kinds, makeThumbnail's
 * reduction of stills to at most 200 pixels on the longest side with EXIF orientation applied, and
 * ThumbnailCache. The cache keeps pictures that load from files, returns null for missing or
 * broken asset pictures without caching them, and draws a tinted map for glass when its file
 * fails, without caching that either. Stills with an orientation tag are built by splicing an eXIf
 * chunk into a pattern PNG, which needs the PNG chunk CRC computed here. One test checks the real
 * built resources and is skipped when QUIL_BUILD_DIR is unset.
 */
#include "studio/library_thumbnails.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compositing/glass.h"
#include "image/load_asset.h"
#include "image/resize.h"
#include "kit/file_bytes.h"
#include "kit/pattern_still.h"
#include "kit/scratch_dir.h"
#include "media/catalog.h"
#include "studio/library_listing.h"

namespace {

using quil::test::ScratchDir;

// Bitwise CRC-32 over `n` bytes, as PNG chunks require: starts all ones, processes low bit first
// and inverts at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only on a set bit, with no branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A pattern PNG of w x h stored pixels tagged with EXIF orientation `code`
// (an eXIf chunk spliced in after the header chunk).
void writeOrientedStill(const std::string& path, int w, int h, int code) {
    quil::test::writePatternStill(path, w, h, 3);
    // Reads back the PNG just written so the extra chunk can be inserted into its bytes.
    std::vector<std::uint8_t> png = quil::test::readBytes(path);
    const std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                            std::uint8_t(code), 0, 0, 0, 0, 0, 0, 0};
    // A PNG chunk is a four-byte big-endian length, the type, the data and a CRC; only the low
    // length byte is filled, so the data must stay under 256 bytes.
    std::vector<std::uint8_t> chunk = {0, 0, 0, std::uint8_t(tiff.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers type and data but not the length, hence the skip of the first four bytes.
    const std::uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
    // Appends the CRC big-endian, most significant byte first.
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(std::uint8_t(crc >> s));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
    quil::test::writeBytes(path, png);
}

// Empty when QUIL_BUILD_DIR is unset, which the shipped-picture test treats as a reason to skip.
std::string builtResources() {
    const char* build = std::getenv("QUIL_BUILD_DIR");
    return build ? std::string(build) + "/Quillane.ofx.bundle/Contents/Resources" : "";
}

TEST(LibraryThumbnails, PicturePaths) {
    EXPECT_EQ(quil::assetThumbnailPath("/r", 45), "/r/near-leaves-wide.png");
    EXPECT_EQ(quil::assetThumbnailPath("/r", 22), "/r/swaying-linen.png");  // poster beside the movie
    EXPECT_EQ(quil::assetThumbnailPath("/r", 99), "/r/passing-guest-wipe.png");  // clamped to 60
    const char* glass[] = {"glass-1-thumbnail.png", "glass-2-thumbnail.png", "glass-3-thumbnail.png",
                           "glass-4-thumbnail.png", "prism-thumbnail.png",   "glass-thumbnail.png",
                           "glass-7-thumbnail.png", "glass-8-thumbnail.png", "glass-9-thumbnail.png"};
    // Glass kinds run from 1 to 9 and index the table from zero.
    for (int kind = 1; kind <= 9; ++kind) EXPECT_EQ(quil::glassThumbnailPath("/r", kind), std::string("/r/") + glass[kind - 1]);
}

TEST(LibraryThumbnails, ReducedToTwoHundredPixelsUpright) {
    ScratchDir dir;
    struct Case {
        const char* why;
        int w, h, orientation;
        int wantW, wantH;
    };
    // Worked sizes: 100x300 scales by 200/300 to 66.7 wide, rounded to 67; orientation 6 turns the
    // stored 400x100 into an upright 100x400, giving 50x200; 1000x2 would be 0.4 pixels high, kept
    // at 1.
    const Case cases[] = {
        {"wide", 400, 100, 1, 200, 50},
        {"tall, rounded", 100, 300, 1, 67, 200},
        {"small stays as it is", 150, 120, 1, 150, 120},
        {"turned a quarter by its orientation", 400, 100, 6, 50, 200},
        {"extreme strip keeps a pixel", 1000, 2, 1, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir / "still.png";
        writeOrientedStill(path, c.w, c.h, c.orientation);
        const quil::Bitmap t = quil::makeThumbnail(path);
        EXPECT_EQ(t.width, c.wantW);
        EXPECT_EQ(t.height, c.wantH);
        // Orientation 1 in the result means the turn is already applied to the pixels.
        EXPECT_EQ(t.orientation, 1);
        // The picture is the upright still, reduced.
        const quil::RGBA want = quil::resize(quil::loadAsset(path, false), c.wantW, c.wantH);
        int worst = 0;
        for (int y = 0; y < t.height; ++y) {
            for (int i = 0; i < t.width * 4; ++i) {
                worst = std::max(worst, std::abs(int(t.row(y)[i]) - int(std::lround(want.row(y)[i] * 255))));
            }
        }
        // Within one byte per channel, allowing for rounding between the float and byte paths.
        EXPECT_LE(worst, 1);
    }
}

TEST(LibraryThumbnails, MissingOrBrokenPicturesNeverFailTheLibrary) {
    ScratchDir dir;
    const std::string resources = dir.path.string();
    quil::ThumbnailCache cache;

    // Asset 45's still missing, then present but damaged: a title-only card,
    // nothing kept, so the picture appears once the file is whole.
    EXPECT_EQ(cache.asset(resources, 45), nullptr);
    // PNG signature bytes followed by junk, so the decode fails rather than the open.
    quil::test::writeBytes(dir / "near-leaves-wide.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    EXPECT_EQ(cache.asset(resources, 45), nullptr);
    // Neither failure was cached, so a later call retries the file.
    EXPECT_EQ(cache.size(), 0u);
    quil::test::writePatternStill(dir / "near-leaves-wide.png", 320, 180);
    const quil::SharedBitmap made = cache.asset(resources, 45);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, 200);
    // The same shared pointer comes back, showing the cached copy was reused rather than decoded
    // again.
    EXPECT_EQ(cache.asset(resources, 45), made);  // kept for the window's life
    EXPECT_EQ(cache.size(), 1u);

    // A movie's card shows its poster.
    quil::test::writePatternStill(dir / "event-guest.png", 64, 36);
    // Asset 59 takes its picture from event-guest.png; at 64 pixels wide it is below the limit and
    // stays unscaled.
    ASSERT_NE(cache.asset(resources, 59), nullptr);
    EXPECT_EQ(cache.asset(resources, 59)->width, 64);

    // Glass: the shipped picture when it loads (kept), otherwise one drawn from
    // the map every time (not kept).
    quil::test::writePatternStill(dir / "prism-thumbnail.png", 90, 90);
    const quil::SharedBitmap prism = cache.glass(resources, 5);
    ASSERT_NE(prism, nullptr);
    EXPECT_EQ(prism->width, 90);
    // Three cached: asset 45, asset 59 and the prism picture.
    EXPECT_EQ(cache.size(), 3u);
    quil::test::writeBytes(dir / "glass-3-thumbnail.png", {1, 2, 3});
    // Kind 3 has a damaged file and kind 6 none; both get the drawn map, as wide as glassMapSize.
    for (int kind : {3, 6}) {
        SCOPED_TRACE(kind);
        const quil::SharedBitmap fallback = cache.glass(resources, kind);
        ASSERT_NE(fallback, nullptr);
        EXPECT_EQ(fallback->width, quil::glassMapSize(kind));
    }
    // Still three, so drawn fallbacks are never cached.
    EXPECT_EQ(cache.size(), 3u);
}

TEST(LibraryThumbnails, GlassFallbackTintsTheMap) {
    for (int kind : {1, 6}) {
        SCOPED_TRACE(kind);
        const quil::SharedRGBA map = quil::glassMap(kind, 0, 0, 0);
        const quil::Bitmap t = quil::glassFallbackThumbnail(kind);
        ASSERT_EQ(t.width, map->width);
        ASSERT_EQ(t.height, map->height);
        // Clamps to 0..1 first, so a channel pushed past 1 by the offsets saturates at 255.
        const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        int covered = 0;
        // Samples every 7th row and every 5th column instead of every pixel.
        for (int y = 0; y < t.height; y += 7) {
            for (int x = 0; x < t.width; x += 5) {
                const float* m = map->row(y) + 4 * x;
                const std::uint8_t* p = t.row(y) + 4 * x;
                // Worked case: c2 = 0.5 and c3 = 1 give bytes 179, 230 and 255, the last clamped
                // from 1.05.
                const double c2 = m[2], c3 = m[3];
                ASSERT_NEAR(p[0], byte(c3 * (c2 + 0.2)), 1);
                ASSERT_NEAR(p[1], byte(c3 * (c2 + 0.4)), 1);
                ASSERT_NEAR(p[2], byte((c2 + 0.55) * c3), 1);
                ASSERT_NEAR(p[3], byte(c3), 1);
                // Counts well-covered samples so an all-transparent map cannot pass the test.
                covered += c3 > 0.5 ? 1 : 0;
            }
        }
        EXPECT_GT(covered, 0);
    }
}

TEST(LibraryThumbnails, EveryListedItemHasItsShippedPicture) {
    const std::string resources = builtResources();
    if (resources.empty() || !std::filesystem::is_directory(resources)) {
        GTEST_SKIP() << "no built resource folder (QUIL_BUILD_DIR unset or resources not built)";
    }
    quil::ThumbnailCache cache;
    std::size_t glassCount = 0;
    for (const quil::LibraryItem& item : quil::listLibrary(quil::kAllForegrounds, "", {})) {
        SCOPED_TRACE(item.title);
        // Ids below kGlassItemBase are assets; the rest give the glass kind as the offset from
        // that base.
        if (item.id < quil::kGlassItemBase) {
            const quil::SharedBitmap t = cache.asset(resources, item.id);
            ASSERT_NE(t, nullptr);
            // Every shipped asset picture is reduced to exactly the maximum side, so each is at
            // least that large.
            EXPECT_EQ(std::max(t->width, t->height), quil::kThumbnailMaxSide);
        } else {
            ASSERT_NE(cache.glass(resources, item.id - quil::kGlassItemBase), nullptr);
            ++glassCount;
        }
    }
    // Each picture loaded from its file (drawn fallbacks are not kept).
    EXPECT_EQ(glassCount, 9u);
    // 39 assets and 9 glass pictures all cached, which happens only when each loaded from its
    // file.
    EXPECT_EQ(cache.size(), 39u + 9u);
}

}  // namespace

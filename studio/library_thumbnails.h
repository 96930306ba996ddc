#pragma once
// Card pictures of the studio library. Included stills show themselves, an
// included movie the poster still beside it (same name, ".png"), a glass object
// the picture shipped for it in the resource folder:
//   kind 5 "prism-thumbnail.png", kind 6 "glass-thumbnail.png",
//   other kinds "glass-<kind>-thumbnail.png".
// A picture that is missing or cannot be decoded never fails the library: an
// asset card then shows its title only, a glass card a picture drawn from the
// glass object's own map.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "image/decode.h"

namespace quil {

// Longest side of an asset card picture, in pixels.
inline constexpr int kThumbnailMaxSide = 200;

using SharedBitmap = std::shared_ptr<const Bitmap>;

// resources + "/" + the row's file, or for a "Motion" row its poster beside it.
// `index` is clamped into 0..60.
std::string assetThumbnailPath(std::string_view resources, int index);

// resources + "/" + the glass object's picture file (names above).
std::string glassThumbnailPath(std::string_view resources, int kind);

// The still at `path`, upright as its orientation says and reduced (area
// average) so that its longer side is at most kThumbnailMaxSide; smaller
// pictures keep their size. 8-bit sRGB premultiplied (image/decode.h), rows
// top to bottom, orientation 1. Throws as loadAsset does.
Bitmap makeThumbnail(const std::string& path);

// A picture of glass kind `kind` drawn from its sharp map, for a missing glass
// picture: each map pixel (c0, c1, c2, c3) becomes (c3 (c2 + 0.2),
// c3 (c2 + 0.4), c3 (c2 + 0.55), c3), a bluish glass whose brightness follows
// its reflections, clamped to [0, 1] and rounded to 8 bits.
Bitmap glassFallbackThumbnail(int kind);

// The pictures made so far, keyed by file path, for as long as the studio
// window lives. Not thread-safe: the UI thread's.
class ThumbnailCache {
public:
    // The picture of included asset `index` (clamped), made on first use and
    // kept; null when none can be made (nothing kept: a later call tries again).
    SharedBitmap asset(std::string_view resources, int index);

    // The picture of glass kind `kind` (1..9), loaded on first use and kept;
    // when the file does not load, glassFallbackThumbnail (not kept). Never null.
    SharedBitmap glass(std::string_view resources, int kind);

    std::size_t size() const { return byPath_.size(); }

private:
    std::unordered_map<std::string, SharedBitmap> byPath_;
};

}  // namespace quil

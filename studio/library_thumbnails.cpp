/*
 * Turns included assets and glass objects into byte thumbnails and caches them by file path.
 * ThumbnailCache::asset loads an asset, or its poster for a movie, and scales it so the longer
 * side is at most kThumbnailMaxSide; ThumbnailCache::glass decodes a ready-made file and falls
 * back to one drawn from the glass map.
 */
#include "studio/library_thumbnails.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "compositing/glass.h"
#include "image/load_asset.h"
#include "image/resize.h"
#include "media/catalog.h"

namespace quil {

namespace {

// Clamps to 0..1 then rounds: 0.5 becomes 128 and 1.2 becomes 255.
std::uint8_t toByte(float v) {
    const float c = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

Bitmap toBitmap(const RGBA& image) {
    Bitmap out(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        const float* src = image.row(y);
        std::uint8_t* dst = out.row(y);
        for (int i = 0; i < image.width * 4; ++i) dst[i] = toByte(src[i]);
    }
    return out;
}

}  // namespace

std::string assetThumbnailPath(std::string_view resources, int index) {
    const std::string path = includedAssetPath(resources, index);
    return std::string(catalogEntry(index).category) == "Motion" ? posterPath(path) : path;
}

std::string glassThumbnailPath(std::string_view resources, int kind) {
    // Kinds 5 and 6 have their own file names; every other kind is numbered, so kind 3 gives
    // glass-3-thumbnail.png.
    const std::string file = kind == 5   ? "prism-thumbnail.png"
                             : kind == 6 ? "glass-thumbnail.png"
                                         : "glass-" + std::to_string(kind) + "-thumbnail.png";
    return std::string(resources) + "/" + file;
}

Bitmap makeThumbnail(const std::string& path) {
    const RGBA upright = loadAsset(path, /*linear=*/false);
    const int longer = std::max(upright.width, upright.height);
    if (longer <= kThumbnailMaxSide) return toBitmap(upright);
    // One factor from the longer side keeps the aspect: for a maximum of 200, 1000×500 gives
    // 200×100; the clamp keeps a very thin image at least one pixel across.
    const double m = double(kThumbnailMaxSide) / longer;
    const int w = std::clamp(int(std::lround(upright.width * m)), 1, kThumbnailMaxSide);
    const int h = std::clamp(int(std::lround(upright.height * m)), 1, kThumbnailMaxSide);
    return toBitmap(resize(upright, w, h));
}

Bitmap glassFallbackThumbnail(int kind) {
    const SharedRGBA map = glassMap(kind, 0, 0, 0);
    Bitmap out(map->width, map->height);
    for (int y = 0; y < map->height; ++y) {
        const float* src = map->row(y);
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < map->width; ++x, src += 4, dst += 4) {
            // Output bytes 0 to 2 are channel 2 plus 0.2, 0.4 and 0.55, each times channel 3, so
            // the later bytes come out brighter; channel 3 is copied as the fourth byte.
            const float c2 = src[2], c3 = src[3];
            dst[0] = toByte(c3 * (c2 + 0.2f));
            dst[1] = toByte(c3 * (c2 + 0.4f));
            dst[2] = toByte((c2 + 0.55f) * c3);
            dst[3] = toByte(c3);
        }
    }
    return out;
}

SharedBitmap ThumbnailCache::asset(std::string_view resources, int index) {
    const std::string path = assetThumbnailPath(resources, index);
    if (const auto it = byPath_.find(path); it != byPath_.end()) return it->second;
    try {
        auto made = std::make_shared<const Bitmap>(makeThumbnail(path));
        byPath_.emplace(path, made);
        return made;
    } catch (const std::exception&) {
        // A failed load is not cached, so the next call tries the file again.
        return nullptr;  // a title-only card
    }
}

SharedBitmap ThumbnailCache::glass(std::string_view resources, int kind) {
    const std::string path = glassThumbnailPath(resources, kind);
    if (const auto it = byPath_.find(path); it != byPath_.end()) return it->second;
    try {
        auto loaded = std::make_shared<const Bitmap>(orientBitmap(decodeImageFile(path)));
        byPath_.emplace(path, loaded);
        return loaded;
    } catch (const std::exception&) {
        // The drawn fallback is not cached either and is built anew on every call after a failed
        // decode.
        return std::make_shared<const Bitmap>(glassFallbackThumbnail(kind));
    }
}

}  // namespace quil

#pragma once
// The names of the files the generator draws into the resource folder, besides
// the files it copies: one place for the generator and for the build, which
// must know every output so that a deleted one is made again.
#include <string>
#include <vector>

#include "media/catalog.h"

namespace assetgen {

inline constexpr const char* kLogoFile = "quillane-logo.png";

// The thumbnail of glass kind 1..9 (kinds 5 and 6 keep their older names).
inline std::string glassThumbnailFile(int kind) {
    return kind == 5   ? "prism-thumbnail.png"
           : kind == 6 ? "glass-thumbnail.png"
                       : "glass-" + std::to_string(kind) + "-thumbnail.png";
}

// Every drawn file: each catalogue row's file in table order (a poster right
// after each movie), then the nine glass thumbnails in kind order, then the logo.
inline std::vector<std::string> drawnFiles() {
    std::vector<std::string> files;
    for (const quil::CatalogEntry& e : quil::catalog) {
        files.push_back(e.file);
        if (quil::isVideo(e.file)) files.push_back(quil::posterPath(e.file));
    }
    for (int kind = 1; kind <= 9; ++kind) files.push_back(glassThumbnailFile(kind));
    files.push_back(kLogoFile);
    return files;
}

}  // namespace assetgen

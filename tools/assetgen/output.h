#pragma once
// Writing generated assets. Every file is written under a temporary name in its
// final folder and renamed into place when complete, so an interrupted build
// never leaves a half-written asset behind. Failures throw std::runtime_error.
#include <functional>
#include <string>

#include "canvas.h"

namespace assetgen {

// 8-bit straight-alpha RGBA PNG of the canvas (colour of fully transparent pixels
// dropped to black so they compress to nothing).
void writePng(const std::string& path, const Canvas& canvas);

// Copies a file byte for byte.
void copyFile(const std::string& from, const std::string& to);

struct MovieSpec {
    int width = 960;
    int height = 540;
    int frames = 96;  // at 24 frames per second
};

// Encodes a QuickTime movie with alpha (ProRes 4444) by streaming frames to the
// ffmpeg command-line tool (spawned directly, no shell). draw(i, canvas) paints
// frame i onto a cleared canvas.
void writeMovie(const std::string& ffmpeg, const std::string& path, const MovieSpec& spec,
                const std::function<void(int, Canvas&)>& draw);

}  // namespace assetgen

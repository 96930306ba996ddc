#pragma once
// Reference images for tests as 16-bit RGBA PNG files, written and read with libpng.
//
// Every float value v (any channel, alpha included, premultiplied or not: the file
// is plain data) is stored as round((v - lo) / (hi - lo) * 65535). Values outside
// [lo, hi] cannot be stored: writePng16 refuses them, so a fixture never silently
// holds a clipped value.
#include <string>

#include "image/rgba.h"

namespace quil::test {

// Throws std::runtime_error (naming the path) if the file cannot be written or a
// value lies outside [lo, hi] or is not finite; the file is replaced whole or
// not at all.
void writePng16(const std::string& path, const RGBA& img, float lo, float hi);

// Throws std::runtime_error (naming the path) if the file is missing or is not an
// 8- or 16-bit RGBA PNG.
RGBA readPng16(const std::string& path, float lo, float hi);

}  // namespace quil::test

#pragma once
// Foreground stills from files: PNG, JPEG and TIFF.
#include <string>

#include "image/decode.h"
#include "image/rgba.h"

namespace quil {

// Decodes the first image of the file at `path` (a UTF-8 file-system path) into
// the working bitmap (image/decode.h), with its colour converted to sRGB. The
// pixels stay as the file stores them; the file's EXIF/TIFF orientation code is
// reported in Bitmap::orientation (decodeBitmap applies it). The format is
// recognised by the file's first bytes, not by its name.
// Throws std::runtime_error with:
//   "Cannot open foreground image: " + path   the file is missing, unreadable or not a regular file;
//   "Asset must be at most 20 megapixels and 8192 pixels per side."
//                                             the header names a larger image (no pixel memory is taken);
//   "Cannot decode foreground image."         anything else: empty, unknown format, damaged or truncated;
//   "Cannot allocate image decoder."          the memory for the pixels cannot be had.
Bitmap decodeImageFile(const std::string& path);

// decodeBitmap(decodeImageFile(path), linear): the still as premultiplied float
// colour, display-encoded sRGB (linear = false) or linear light (true), upright as
// its orientation code says (a phone photo tagged "turn 90 degrees clockwise"
// comes out portrait, as the user saw it when choosing it). Throws as
// decodeImageFile does; no partial image is ever returned.
RGBA loadAsset(const std::string& path, bool linear);

}  // namespace quil

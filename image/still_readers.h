#pragma once
// The file-format readers behind quil::loadAsset. Each decodes the first image of
// a file into the working bitmap (image/decode.h), rows as stored, with the file's
// orientation code in Bitmap::orientation. Failures throw std::runtime_error with
// "Cannot decode foreground image." (data that cannot be decoded, including a
// truncated file), the asset size message (checked from the header, before any
// pixel memory is allocated) or "Cannot allocate image decoder.".
#include <cstdio>
#include <string>

#include "image/decode.h"

namespace quil {

// `file` is open for reading at the start of a PNG stream; the caller closes it.
Bitmap readPng(std::FILE* file);
// `file` is open for reading at the start of a JPEG stream; the caller closes it.
// A progressive file of more than 100 scans cannot be decoded.
Bitmap readJpeg(std::FILE* file);
// The TIFF file at `path`.
Bitmap readTiff(const std::string& path);

}  // namespace quil

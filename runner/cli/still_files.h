#pragma once
// Single frames as still files: the pictures of an image-sequence or still source
// and of an image-sequence output.
//
// Pixels in memory are float RGBA, rows top to bottom. Integer samples map to
// 0..1 (8-bit c / 255, 16-bit c / 65535); float samples pass unchanged. Colour
// values are never converted between encodings: what the file holds is what the
// effect sees, and what it renders is what is written.
#include <cstddef>
#include <string>

#include "image/rgba.h"

namespace quil::runner {

struct StillInfo {
    int width = 0;
    int height = 0;
    bool alpha = false;          // the file stores an alpha channel
    bool premultiplied = false;  // its colour is already multiplied by alpha
};

// Reads the still at `path` into `into`, which is reallocated only when its size
// differs from the file's. PNG (1 to 16 bits, any colour type; colour straight,
// transparency expanded to alpha) and TIFF (8 or 16 bits, or 32-bit float; grey,
// grey + alpha, RGB or RGBA, interleaved; associated alpha reads as
// premultiplied) are read exactly; any other still the engine decodes (JPEG, and
// PNG or TIFF layouts not listed) comes through quil::decodeImageFile, 8-bit sRGB
// premultiplied. Without alpha in the file, alpha is 1.
// Only a regular file is read (checked on the opened file; REASON "not a
// regular file"). The size the file declares is checked against the source
// limits (runner/cli/source_size.h) before any pixel memory is taken.
// Throws std::runtime_error("Cannot read PATH: REASON.") (REASON "not enough
// memory" when the pixels cannot be had) or the source size message, after
// which `into` holds unspecified pixels. Safe to call from several threads at
// once.
StillInfo readStill(const std::string& path, RGBA& into);

// Writes premultiplied float RGBA (top row at `top`, `stride` floats from one row
// to the next below) to `path`. Throw std::runtime_error("Cannot write PATH.")
// and may leave a partial file behind: callers write to a temporary name.
//   PNG, 8 or 16 bits: colour unpremultiplied (PNG alpha is straight), clamped to 0..1.
//   TIFF: 32-bit float RGBA, associated (premultiplied) alpha, uncompressed.
void writePng(const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride, int bits);
void writeTiff(const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride);
// The same into `fd`, a new empty file open for reading and writing (left
// open); `path` names it in errors.
void writePng(int fd, const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride,
              int bits);
void writeTiff(int fd, const std::string& path, const float* top, int width, int height, std::ptrdiff_t stride);

}  // namespace quil::runner

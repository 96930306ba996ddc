#pragma once
// PNG files written with libpng: 8- or 16-bit grey, grey + alpha, RGB or RGBA,
// not interlaced. The one place the project drives libpng to write.
#include <cstddef>
#include <cstdio>
#include <string>

#include "image/rgba.h"

namespace quil {

// Samples as the file stores them: rows top to bottom, channels interleaved.
struct PngSamples {
    // The top row's first sample: std::uint8_t for 8 bits, std::uint16_t in this
    // machine's byte order for 16 bits.
    const void* top = nullptr;
    int width = 0;  // pixels
    int height = 0;
    int channels = 4;             // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (alpha straight)
    int bits = 8;                 // 8 or 16
    std::ptrdiff_t rowBytes = 0;  // bytes from one row to the next; 0: rows packed
};

struct PngWriteOptions {
    int compression = 6;  // zlib level, 0 (stored, fastest) to 9 (smallest); 6 is zlib's default
    bool srgb = false;    // mark the colour as sRGB (an sRGB chunk, perceptual intent)
};

// Writes `samples` as a PNG to `file` (open for writing; flushed and left
// open). `name` names the file in errors.
// Throws std::runtime_error("Cannot write NAME: REASON.") (REASON from libpng or
// the system), after which the file holds a partial PNG; std::invalid_argument
// for a layout not listed above.
void writePng(std::FILE* file, const std::string& name, const PngSamples& samples,
              const PngWriteOptions& options = {});

// Writes to `path` by way of a new temporary file in the same folder, renamed
// over `path` once complete: a reader never sees a partial file, and after a
// failure (same errors as above, naming `path`) `path` is as it was and the
// temporary file is gone.
void writePng(const std::string& path, const PngSamples& samples, const PngWriteOptions& options = {});

// `image` as 8- or 16-bit RGBA, as `path` above. Its four channels are stored as
// they are (alpha is not changed in either direction), each clamped to 0..1
// (NaN as 0) and rounded to the nearest of 255 or 65535 steps.
void writePng(const std::string& path, const RGBA& image, int bits, const PngWriteOptions& options = {});

}  // namespace quil

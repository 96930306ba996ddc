/*
 * Converts between float RGBA images and 16-bit RGBA PNG files. Each value in the range lo to hi
 * maps linearly onto the full sample range. writePng16 checks and quantises every value, then
 * hands the sample buffer to quil::writePng. readPng16 decodes an 8- or 16-bit RGBA PNG with
 * libpng and maps each sample back from 0 to 255 or 0 to 65535 onto lo to hi.
 */
#include "compositing/support/png_io.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/png_write.h"

namespace quil::test {
namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The returned handle closes the file on every exit, including the throws after a libpng error in
// readPng16.
File open(const std::string& path, const char* mode) {
    File f(std::fopen(path.c_str(), mode), &std::fclose);
    if (!f) throw std::runtime_error("Cannot open " + path);
    return f;
}

}  // namespace

void writePng16(const std::string& path, const RGBA& img, float lo, float hi) {
    std::vector<std::uint16_t> samples(img.pixels.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float v = img.pixels[i];
        // Written as a negation so that NaN is refused too, because every comparison with NaN is
        // false; infinities fall outside any finite range.
        if (!(v >= lo && v <= hi))
            throw std::runtime_error(path + ": value " + std::to_string(v) + " outside the storable range");
        // With lo 0 and hi 1, a value of 0.5 gives 32767.5, which lround turns into 32768; lo
        // gives 0 and hi gives 65535.
        samples[i] = static_cast<std::uint16_t>(std::lround((double(v) - lo) / (double(hi) - lo) * 65535.0));
    }
    quil::writePng(path, PngSamples{samples.data(), img.width, img.height, 4, 16, 0});
}

RGBA readPng16(const std::string& path, float lo, float hi) {
    File file = open(path, "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("Cannot read " + path);
    }
    RGBA img;
    // libpng jumps back here on any decoding error, so the structs are freed before throwing; the
    // File handle closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("Cannot read " + path);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int depth = png_get_bit_depth(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || (depth != 8 && depth != 16)) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(path + " is not an RGBA PNG");
    }
    // PNG stores 16-bit samples most significant byte first; swapping puts the low byte first,
    // which the memcpy below reads as the sample on a little-endian machine.
    if (depth == 16) png_set_swap(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<unsigned char> raw(rowBytes * height);
    for (int y = 0; y < height; ++y) png_read_row(png, raw.data() + rowBytes * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    img = RGBA(width, height, noInit);
    // Undoes the write mapping: 32768 of 65535 with lo 0 and hi 1 reads back as about 0.500008.
    const double scale = depth == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = raw.data() + rowBytes * y;
        float* out = img.row(y);
        for (int i = 0; i < width * 4; ++i) {
            double s = 0;
            if (depth == 16) {
                std::uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                s = v;
            } else {
                s = row[i];
            }
            out[i] = static_cast<float>(lo + s / scale * (double(hi) - lo));
        }
    }
    return img;
}

}  // namespace quil::test

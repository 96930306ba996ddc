// Writes the still fuzz target's seeds into the folder given: small PNG, JPEG and
// TIFF files in the layouts the decoder tests cover (alpha, palettes, 16 bits,
// grey, CMYK, interlaced and progressive, ICC profiles, orientation codes) and
// files whose header names a size past the limits.
#include <iostream>
#include <string>

#include "image/decode_files.h"

using namespace quil::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: image_still_seeds FOLDER\n";
        return 2;
    }
    const std::string d = std::string(argv[1]) + "/";
    const int w = 5, h = 3;
    const auto rgba = flat(w, h, {200, 100, 50, 128});
    const auto rgb = flat(w, h, {200, 100, 50});

    writePng(d + "rgba.png", w, h, rgba, {});
    writePng(d + "interlaced.png", w, h, rgb, {.colorType = PNG_COLOR_TYPE_RGB, .interlace = true});
    writePng(d + "palette.png", w, h, flat(w, h, {1}),
             {.colorType = PNG_COLOR_TYPE_PALETTE, .palette = {{0, 0, 0}, {255, 128, 0}}, .paletteAlpha = {255, 64}});
    writePng(d + "grey16-icc.png", w, h, flat(w, h, be16({40000})),
             {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16, .icc = linearProfile(true)});
    const auto exif = exifWithOrientation(6);  // eXIf holds it without the "Exif\0\0" prefix
    writePng(d + "gamma-exif.png", w, h, rgb,
             {.colorType = PNG_COLOR_TYPE_RGB, .gamma = 1.0, .exif = {exif.begin() + 6, exif.end()}});
    writePngHeaderOnly(d + "too-large.png", 9000, 2);

    writeJpeg(d + "baseline.jpg", w, h, rgb, {.quality = 80});
    writeJpeg(d + "progressive.jpg", w, h, rgb, {.progressive = true});
    writeJpeg(d + "grey.jpg", w, h, flat(w, h, {90}), {.space = JCS_GRAYSCALE});
    writeJpeg(d + "cmyk-adobe.jpg", w, h, flat(w, h, {10, 20, 30, 40}), {.space = JCS_CMYK, .adobeInverted = true});
    writeJpeg(d + "exif-icc.jpg", w, h, rgb, {.icc = linearProfile(false), .exif = exifWithOrientation(8)});
    writeJpegClaimingSize(d + "too-large.jpg", 8193, 8);

    writeTiff(d + "rgb.tif", w, h, rgb, {});
    writeTiff(d + "rgba-lzw.tif", w, h, rgba,
              {.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA, .compression = COMPRESSION_LZW, .rowsPerStrip = 2});
    writeTiff(d + "grey16-turned.tif", w, h, flat(w, h, native16({1000})),
              {.samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK, .orientation = 5});
    writeTiff(d + "unassoc-deflate-icc.tif", w, h, rgba,
              {.samples = 4, .extra = EXTRASAMPLE_UNASSALPHA, .icc = linearProfile(false),
               .compression = COMPRESSION_ADOBE_DEFLATE});
    return 0;
}

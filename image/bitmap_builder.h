#pragma once
// Turns the decoded rows of a still, in whatever layout and colour space the file
// stores them, into the working bitmap (8-bit sRGB RGBA, premultiplied; see
// image/decode.h). Used by the PNG, JPEG and TIFF readers.
//
// Colour: an embedded ICC profile whose colour space matches the samples is
// converted to sRGB with lcms2; a profile that cannot be read or does not match is
// ignored (the samples count as sRGB). Without a profile, a PNG's gamma (and
// chromaticities) describe the source; a gamma within 5 % of 2.2 counts as sRGB.
// CMYK without a profile is converted naively (R = (1 - C)(1 - K), ...).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/decode.h"

namespace quil {

enum class SampleLayout {
    gray,
    grayAlpha,
    rgb,
    rgba,
    cmyk,          // 0 = no ink
    invertedCmyk,  // 0 = full ink (as Adobe applications write CMYK JPEG)
};

struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

struct SampleFormat {
    SampleLayout layout = SampleLayout::rgba;
    int bits = 8;                  // 8 or 16; 16-bit samples in native byte order
    bool associatedAlpha = false;  // colour already multiplied by alpha
    std::vector<std::uint8_t> icc; // embedded profile, empty if none
    double fileGamma = 0;          // PNG gAMA value (encoding exponent, 1/2.2 for typical files); 0 = none
    std::optional<Chromaticities> chromaticities;  // PNG cHRM, used with fileGamma
};

class BitmapBuilder {
public:
    // Checks the asset size limits before allocating anything, then allocates the
    // bitmap and prepares the colour conversion. Throws the size message or
    // "Cannot allocate image decoder.".
    BitmapBuilder(int width, int height, const SampleFormat& format);
    ~BitmapBuilder();
    BitmapBuilder(const BitmapBuilder&) = delete;
    BitmapBuilder& operator=(const BitmapBuilder&) = delete;

    // Converts one stored row (width samples in the format's layout) into row y.
    void putRow(int y, const void* samples);
    // The finished bitmap; the builder is left empty.
    Bitmap take() { return std::move(bitmap_); }

    int width() const { return bitmap_.width; }
    int height() const { return bitmap_.height; }

private:
    struct Transform;
    Bitmap bitmap_;
    SampleFormat format_;
    std::unique_ptr<Transform> transform_;
    std::vector<std::uint8_t> scratch_;  // one row of straight RGBA bytes
    std::vector<std::uint16_t> scratch16_;
};

}  // namespace quil

/*
 * Converts decoded rows of a still, in any of the sample layouts, bit depths and alpha
 * conventions, into the premultiplied 8-bit RGBA rows of one Bitmap. The constructor opens a
 * source colour profile, either the embedded ICC data or one built from a PNG's gamma and
 * chromaticities, and turns it into one lcms2 transform to sRGB that every later putRow call
 * reuses. putRow takes a direct copy for plain 8-bit RGB, RGBA and gray when there is no
 * transform. Otherwise it goes through one row of straight RGBA bytes in scratch_, then
 * premultiplies or clamps into the bitmap.
 */
#include "image/bitmap_builder.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quil {
namespace {

// The default branch gives 4 for rgba and for both CMYK layouts.
int channelsOf(SampleLayout layout) {
    switch (layout) {
        case SampleLayout::gray: return 1;
        case SampleLayout::grayAlpha: return 2;
        case SampleLayout::rgb: return 3;
        default: return 4;
    }
}

bool hasAlpha(SampleLayout layout) { return layout == SampleLayout::grayAlpha || layout == SampleLayout::rgba; }

// Rounds to nearest: 65535 gives 255, and 32768 gives (8355840 + 32767) / 65535 = 128.
std::uint8_t to8(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535); }

// Sixteen-bit types read samples in native byte order, matching SampleFormat. The return after the
// switch is reached only for a value outside the enum.
cmsUInt32Number lcmsFormat(SampleLayout layout, int bits) {
    const bool b16 = bits == 16;
    switch (layout) {
        case SampleLayout::gray: return b16 ? TYPE_GRAY_16 : TYPE_GRAY_8;
        case SampleLayout::grayAlpha: return b16 ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
        case SampleLayout::rgb: return b16 ? TYPE_RGB_16 : TYPE_RGB_8;
        case SampleLayout::rgba: return b16 ? TYPE_RGBA_16 : TYPE_RGBA_8;
        case SampleLayout::cmyk: return b16 ? TYPE_CMYK_16 : TYPE_CMYK_8;
        case SampleLayout::invertedCmyk: return b16 ? TYPE_CMYK_16_REV : TYPE_CMYK_8_REV;
    }
    return TYPE_RGBA_8;
}

// Compared with an ICC profile's own colour space, so a profile for another space than the samples
// is refused.
cmsColorSpaceSignature spaceOf(SampleLayout layout) {
    switch (layout) {
        case SampleLayout::gray:
        case SampleLayout::grayAlpha: return cmsSigGrayData;
        case SampleLayout::rgb:
        case SampleLayout::rgba: return cmsSigRgbData;
        default: return cmsSigCmykData;
    }
}

// The source profile a PNG's gamma and chromaticities describe, or nullptr when
// they need no conversion (no gamma, or one within 5 % of the 2.2 of sRGB).
cmsHPROFILE gammaProfile(const SampleFormat& f) {
    // The negated comparison also rejects NaN, and the finite check rejects infinity.
    if (!(f.fileGamma > 0) || !std::isfinite(f.fileGamma)) return nullptr;
    const double exponent = 1.0 / f.fileGamma;
    // A typical file stores 1/2.2, so the exponent is 2.2 and the ratio is 1, and it counts as
    // sRGB. A gAMA of 1.0 gives |1/2.2 - 1| ≈ 0.55, so a profile is built.
    if (std::abs(exponent / 2.2 - 1.0) < 0.05 && !f.chromaticities) return nullptr;
    cmsToneCurve* curve = cmsBuildGamma(nullptr, exponent);
    if (!curve) return nullptr;
    cmsHPROFILE profile = nullptr;
    // CMYK layouts fall through both branches and get no profile.
    if (spaceOf(f.layout) == cmsSigGrayData) {
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else if (spaceOf(f.layout) == cmsSigRgbData) {
        // Without chromaticities, the Rec. 709 / sRGB primaries and D65 white.
        Chromaticities c = f.chromaticities.value_or(Chromaticities{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06});
        const cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
        const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    // Released on every path, including the CMYK one where no profile was made.
    cmsFreeToneCurve(curve);
    return profile;
}

}  // namespace

// Owns the lcms transform handle and deletes it when the builder goes away.
struct BitmapBuilder::Transform {
    cmsHTRANSFORM handle = nullptr;
    ~Transform() {
        if (handle) cmsDeleteTransform(handle);
    }
};

// The bitmap_ initializer runs Bitmap's constructor first, which checks the size limits and
// allocates the pixels before any scratch row. scratch16_ holds one row of input samples; the
// 8-bit path reuses it as bytes, where it has twice the room needed.
BitmapBuilder::BitmapBuilder(int width, int height, const SampleFormat& format) : bitmap_(width, height), format_(format) {
    const int channels = channelsOf(format.layout);
    try {
        scratch_.resize(std::size_t(width) * 4);
        scratch16_.resize(std::size_t(width) * std::size_t(channels));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Cannot allocate image decoder.");
    }

    cmsHPROFILE source = nullptr;
    // A profile that fails to open or whose space does not match is dropped, and the PNG gamma is
    // then not consulted.
    if (!format.icc.empty()) {
        source = cmsOpenProfileFromMem(format.icc.data(), cmsUInt32Number(format.icc.size()));
        if (source && cmsGetColorSpace(source) != spaceOf(format.layout)) {
            cmsCloseProfile(source);
            source = nullptr;
        }
    } else {
        source = gammaProfile(format);
    }
    // With no source profile there is no transform, and putRow treats the samples as sRGB.
    if (!source) return;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const bool alpha = hasAlpha(format.layout);
    // The output is 8-bit sRGB with or without alpha. cmsFLAGS_COPY_ALPHA passes the alpha channel
    // through unchanged.
    cmsHTRANSFORM t = srgb ? cmsCreateTransform(source, lcmsFormat(format.layout, format.bits), srgb,
                                                alpha ? TYPE_RGBA_8 : TYPE_RGB_8, INTENT_PERCEPTUAL,
                                                alpha ? cmsFLAGS_COPY_ALPHA : 0)
                           : nullptr;
    // lcms lets profiles be closed once a transform exists, so both are closed on every path.
    if (srgb) cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    // If the transform cannot be created, transform_ stays empty and rows use the plain
    // conversion.
    if (t) {
        transform_ = std::make_unique<Transform>();
        transform_->handle = t;
    }
}

// Defaulted here, where Transform is complete, because the unique_ptr must see the full type to
// delete it.
BitmapBuilder::~BitmapBuilder() = default;

// samples must hold width pixels in format_'s layout and bit depth; y selects the output row
// through bitmap_.row.
void BitmapBuilder::putRow(int y, const void* samples) {
    const int w = bitmap_.width;
    const SampleLayout layout = format_.layout;
    const int channels = channelsOf(layout);
    const bool alpha = hasAlpha(layout);
    const bool b16 = format_.bits == 16;
    std::uint8_t* out = bitmap_.row(y);

    // The common forms without colour conversion, straight into the bitmap.
    if (!transform_ && !b16 && !format_.associatedAlpha) {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(samples);
        switch (layout) {
            case SampleLayout::rgb:
                for (int x = 0; x < w; ++x, p += 3, out += 4) {
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out[3] = 255;
                }
                return;
            case SampleLayout::rgba:
                for (int x = 0; x < w; ++x, p += 4, out += 4) {
                    // Premultiplies with rounding: colour 200 at alpha 128 gives (25600 + 127) /
                    // 255 = 100.
                    const unsigned a = p[3];
                    out[0] = std::uint8_t((p[0] * a + 127) / 255);
                    out[1] = std::uint8_t((p[1] * a + 127) / 255);
                    out[2] = std::uint8_t((p[2] * a + 127) / 255);
                    out[3] = std::uint8_t(a);
                }
                return;
            case SampleLayout::gray:
                for (int x = 0; x < w; ++x, ++p, out += 4) {
                    out[0] = out[1] = out[2] = p[0];
                    out[3] = 255;
                }
                return;
            default:
                break;
        }
    }

    // scratch_ holds width * 4 bytes, enough for the transform's RGBA output or its RGB output
    // before widening.
    std::uint8_t* straight = scratch_.data();  // straight RGBA bytes, sRGB
    const std::uint8_t* in8 = static_cast<const std::uint8_t*>(samples);
    const std::uint16_t* in16 = static_cast<const std::uint16_t*>(samples);

    // Colour conversion needs straight alpha: undo an association first.
    if (transform_ && alpha && format_.associatedAlpha) {
        // Alpha is the last channel, so a is its index and also the count of colour channels.
        const int a = channels - 1;
        if (b16) {
            std::uint16_t* s = scratch16_.data();
            for (int x = 0; x < w; ++x) {
                const std::uint16_t* p = in16 + std::size_t(x) * channels;
                std::uint16_t* q = s + std::size_t(x) * channels;
                for (int c = 0; c < a; ++c)
                    q[c] = p[a] ? std::uint16_t(std::min<std::uint32_t>(65535, (std::uint32_t(p[c]) * 65535 + p[a] / 2) / p[a])) : 0;
                q[a] = p[a];
            }
            in16 = s;
        } else {
            std::uint8_t* s = reinterpret_cast<std::uint8_t*>(scratch16_.data());
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = in8 + std::size_t(x) * channels;
                std::uint8_t* q = s + std::size_t(x) * channels;
                for (int c = 0; c < a; ++c)
                    q[c] = p[a] ? std::uint8_t(std::min<unsigned>(255, (unsigned(p[c]) * 255 + p[a] / 2) / p[a])) : 0;
                q[a] = p[a];
            }
            in8 = s;
        }
    }
    // True when the bytes in straight are unassociated, so they still need multiplying by alpha.
    // With a transform this always holds, since any association was undone above.
    const bool straightInput = !alpha || !format_.associatedAlpha || transform_;

    if (transform_) {
        const void* src = b16 ? static_cast<const void*>(in16) : static_cast<const void*>(in8);
        if (alpha) {
            // With alpha, lcms writes four bytes per pixel and copies alpha across.
            cmsDoTransform(transform_->handle, src, straight, cmsUInt32Number(w));
        } else {
            // Three bytes per pixel from lcms, widened in place from the back.
            cmsDoTransform(transform_->handle, src, straight, cmsUInt32Number(w));
            // Going from the last pixel backwards, pixel x writes bytes 4x..4x+3 while every lower
            // pixel still reads below 3x. No source byte is overwritten before it is read.
            for (int x = w - 1; x >= 0; --x) {
                straight[x * 4 + 3] = 255;
                straight[x * 4 + 2] = straight[x * 3 + 2];
                straight[x * 4 + 1] = straight[x * 3 + 1];
                straight[x * 4 + 0] = straight[x * 3 + 0];
            }
        }
    } else {
        for (int x = 0; x < w; ++x) {
            std::uint8_t v[4];
            // Sixteen-bit samples are reduced with to8. v has room for the four channels of the
            // widest layout.
            for (int c = 0; c < channels; ++c) v[c] = b16 ? to8(in16[std::size_t(x) * channels + c]) : in8[std::size_t(x) * channels + c];
            std::uint8_t* q = straight + std::size_t(x) * 4;
            switch (layout) {
                case SampleLayout::gray: q[0] = q[1] = q[2] = v[0]; q[3] = 255; break;
                case SampleLayout::grayAlpha: q[0] = q[1] = q[2] = v[0]; q[3] = v[1]; break;
                case SampleLayout::rgb: q[0] = v[0]; q[1] = v[1]; q[2] = v[2]; q[3] = 255; break;
                case SampleLayout::rgba: q[0] = v[0]; q[1] = v[1]; q[2] = v[2]; q[3] = v[3]; break;
                case SampleLayout::cmyk:
                case SampleLayout::invertedCmyk: {
                    // Remaining light per ink, 255 = no ink.
                    unsigned l[4];
                    // Plain CMYK is turned into remaining light, while inverted CMYK already
                    // stores it. No cyan with K at 128 gives red (255 * 127 + 127) / 255 = 127.
                    for (int c = 0; c < 4; ++c) l[c] = layout == SampleLayout::cmyk ? 255u - v[c] : v[c];
                    for (int c = 0; c < 3; ++c) q[c] = std::uint8_t((l[c] * l[3] + 127) / 255);
                    q[3] = 255;
                    break;
                }
            }
        }
    }

    // Premultiplies the straight bytes with the same rounding as the fast rgba path.
    if (straightInput) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = straight + std::size_t(x) * 4;
            const unsigned a = p[3];
            out[x * 4 + 0] = std::uint8_t((p[0] * a + 127) / 255);
            out[x * 4 + 1] = std::uint8_t((p[1] * a + 127) / 255);
            out[x * 4 + 2] = std::uint8_t((p[2] * a + 127) / 255);
            out[x * 4 + 3] = std::uint8_t(a);
        }
    } else {
        // Already associated: keep, but never let colour exceed its alpha.
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = straight + std::size_t(x) * 4;
            const std::uint8_t a = p[3];
            out[x * 4 + 0] = std::min(p[0], a);
            out[x * 4 + 1] = std::min(p[1], a);
            out[x * 4 + 2] = std::min(p[2], a);
            out[x * 4 + 3] = a;
        }
    }
}

}  // namespace quil

#pragma once
// Small still files written with the image libraries themselves, for the decoder
// tests: every pixel value is known, so a decoded byte can be checked exactly.
#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/file_bytes.h"
#include "kit/png_claim.h"
#include "kit/scratch_dir.h"

namespace quil::test {

// An ICC profile with the Rec. 709 primaries and a straight-line (gamma 1.0)
// transfer: stored value v means linear light v, so 128 must come out as the sRGB
// encoding of 128/255, about 188. Grey variant for grey images.
inline std::vector<std::uint8_t> linearProfile(bool grey) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p;
    if (grey) {
        p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfile(&white, &prim, curves);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
    return bytes;
}

// A minimal little-endian EXIF block ("Exif\0\0" + TIFF header + one IFD entry)
// carrying an orientation code.
inline std::vector<std::uint8_t> exifWithOrientation(int code) {
    std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                   1, 0,                          // one entry
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0,  // Orientation, SHORT, count 1
                                   std::uint8_t(code), 0, 0, 0,   // value
                                   0, 0, 0, 0};                   // no next IFD
    return b;
}

struct PngOptions {
    int colorType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    bool interlace = false;
    std::vector<png_color> palette{};
    std::vector<png_byte> paletteAlpha{};  // tRNS for a palette
    std::vector<std::uint8_t> icc{};
    double gamma = 0;  // gAMA (file gamma), 0 = none
    bool srgbChunk = false;
    std::vector<std::uint8_t> exif{};  // eXIf body (TIFF structure, no "Exif" prefix)
};

// rows: packed samples as PNG stores them (16-bit big-endian).
inline void writePng(const std::string& path, int w, int h, const std::vector<std::uint8_t>& data, const PngOptions& o) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), o.bitDepth, o.colorType,
                 o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!o.palette.empty()) png_set_PLTE(png, info, o.palette.data(), int(o.palette.size()));
    if (!o.paletteAlpha.empty())
        png_set_tRNS(png, info, o.paletteAlpha.data(), int(o.paletteAlpha.size()), nullptr);
    if (!o.icc.empty()) png_set_iCCP(png, info, "test", 0, o.icc.data(), png_uint_32(o.icc.size()));
    if (o.gamma > 0) png_set_gAMA(png, info, o.gamma);
    if (o.srgbChunk) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!o.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(o.exif.size()), const_cast<png_bytep>(o.exif.data()));
    png_write_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(data.data()) + rowBytes * std::size_t(y);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

struct JpegOptions {
    J_COLOR_SPACE space = JCS_RGB;  // of the samples given: JCS_GRAYSCALE, JCS_RGB, JCS_CMYK
    bool adobeInverted = false;     // CMYK stored inverted with an Adobe marker
    std::vector<std::uint8_t> icc{};
    std::vector<std::uint8_t> exif{};  // whole APP1 body including "Exif\0\0"
    int quality = 100;
    bool progressive = false;  // the library's standard progression (6 scans grey, 10 colour)
};

inline void writeJpeg(const std::string& path, int w, int h, const std::vector<std::uint8_t>& data, const JpegOptions& o) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = o.space == JCS_GRAYSCALE ? 1 : o.space == JCS_CMYK ? 4 : 3;
    c.in_color_space = o.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    // No chroma subsampling, so flat colours come back exactly.
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (o.space == JCS_CMYK) c.write_Adobe_marker = o.adobeInverted ? TRUE : FALSE;
    if (o.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!o.exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, o.exif.data(), unsigned(o.exif.size()));
    if (!o.icc.empty()) jpeg_write_icc_profile(&c, o.icc.data(), unsigned(o.icc.size()));
    const std::size_t stride = std::size_t(w) * std::size_t(c.input_components);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(data.data() + stride * std::size_t(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

struct TiffOptions {
    int samples = 3;
    int bits = 8;
    int photometric = PHOTOMETRIC_RGB;
    int extra = -1;  // EXTRASAMPLE_ASSOCALPHA / UNASSALPHA for the last sample; -1 none
    std::vector<std::uint8_t> icc{};
    int orientation = 0;  // 0 = tag absent
    int compression = COMPRESSION_NONE;
    int rowsPerStrip = 1;
};

// data: packed samples in native byte order (16-bit as uint16 pairs).
inline void writeTiff(const std::string& path, int w, int h, const std::vector<std::uint8_t>& data, const TiffOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(o.samples));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(o.bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(o.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(o.rowsPerStrip));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(o.compression));
    if (o.extra >= 0) {
        std::uint16_t e = std::uint16_t(o.extra);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &e);
    }
    if (!o.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(o.icc.size()), o.icc.data());
    if (o.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(o.orientation));
    const std::size_t stride = (std::size_t(w) * std::size_t(o.samples) * std::size_t(o.bits) + 7) / 8;
    for (int y = 0; y < h; ++y) TIFFWriteScanline(t, const_cast<std::uint8_t*>(data.data() + stride * std::size_t(y)), std::uint32_t(y), 0);
    TIFFClose(t);
}

// Repeats one pixel's samples over w x h.
inline std::vector<std::uint8_t> flat(int w, int h, std::vector<std::uint8_t> pixel) {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(w) * std::size_t(h) * pixel.size());
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// One 16-bit sample in the byte order a writer expects.
inline std::vector<std::uint8_t> be16(std::initializer_list<unsigned> v) {
    std::vector<std::uint8_t> out;
    for (unsigned x : v) {
        out.push_back(std::uint8_t(x >> 8));
        out.push_back(std::uint8_t(x));
    }
    return out;
}
inline std::vector<std::uint8_t> native16(std::initializer_list<unsigned> v) {
    std::vector<std::uint8_t> out;
    for (unsigned x : v) {
        const std::uint16_t s = std::uint16_t(x);
        std::uint8_t b[2];
        std::memcpy(b, &s, 2);
        out.push_back(b[0]);
        out.push_back(b[1]);
    }
    return out;
}

}  // namespace quil::test

namespace quil::test {

// A PNG that ends after its header chunks: it names a w x h RGBA image and holds
// no pixels.
inline void writePngHeaderOnly(const std::string& path, int w, int h) {
    writeBytes(path, pngClaimingSize(std::uint32_t(w), std::uint32_t(h), false));
}

// A JPEG file's scans: each from its SOS marker to the next marker that is not
// a stuffed 0xff or a restart marker, as [begin, end) byte offsets.
inline std::vector<std::pair<std::size_t, std::size_t>> jpegScans(const std::vector<std::uint8_t>& b) {
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    std::size_t i = 2;  // after SOI
    while (i + 4 <= b.size() && b[i] == 0xff && b[i + 1] != 0xd9) {
        const std::size_t length = std::size_t(b[i + 2]) << 8 | b[i + 3];
        std::size_t next = i + 2 + length;
        if (b[i + 1] == 0xda) {
            while (next + 1 < b.size() &&
                   !(b[next] == 0xff && b[next + 1] != 0 && (b[next + 1] < 0xd0 || b[next + 1] > 0xd7)))
                ++next;
            scans.emplace_back(i, next);
        }
        i = next;
    }
    return scans;
}

// `jpeg` with scan number `which` (0 first) repeated `extra` more times in a row.
// Decoders take a repeated first scan of a band as a new picture of the same
// coefficients, so the file stays decodable while its scan count grows.
inline std::vector<std::uint8_t> withRepeatedScan(const std::vector<std::uint8_t>& jpeg, std::size_t which, int extra) {
    const auto [begin, end] = jpegScans(jpeg).at(which);
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(end));
    for (int k = 0; k < extra; ++k) out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(begin), jpeg.begin() + std::ptrdiff_t(end));
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
    return out;
}

// A small JPEG whose frame header is rewritten to name w x h.
inline void writeJpegClaimingSize(const std::string& path, int w, int h) {
    writeJpeg(path, 16, 16, flat(16, 16, {1, 2, 3}), {});
    auto b = readBytes(path);
    for (std::size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xc0) {
            b[i + 5] = std::uint8_t(h >> 8);
            b[i + 6] = std::uint8_t(h);
            b[i + 7] = std::uint8_t(w >> 8);
            b[i + 8] = std::uint8_t(w);
            break;
        }
    writeBytes(path, b);
}

}  // namespace quil::test

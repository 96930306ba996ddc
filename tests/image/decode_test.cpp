/*
 * Tests for turning image files into working pixels, run end to end through files written on the
 * spot with the real image libraries. decodeImageFile yields an 8-bit premultiplied sRGB Bitmap
 * that keeps its orientation code, orientBitmap turns that bitmap upright, and decodeBitmap makes
 * float RGBA from it, either as display values c / 255 or as premultiplied linear light. loadAsset
 * runs that whole chain, and the tests check that it gives the same result. checkAssetSize and the
 * decoders share one size rule of 20 megapixels and 8192 pixels per side. Broken, oversized or
 * fuzzed input must end in one of two fixed user messages, never in a crash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/decode.h"
#include "image/load_asset.h"
#include "image/decode_files.h"
#include "kit/file_bytes.h"
#include "kit/png_claim.h"
#include "kit/thrown_message.h"

namespace {

using namespace quil::test;

// The exact text expected whenever width, height or their product is over the limit, whichever
// format named the size.
const char* kSizeMessage = "Asset must be at most 20 megapixels and 8192 pixels per side.";
// The one message expected for every unreadable, truncated or damaged file, whatever the format or
// the stage where decoding failed.
const char* kDecodeMessage = "Cannot decode foreground image.";

// Bytes of pixel (x, y) in a Bitmap, assuming 4 bytes per pixel in R, G, B, A order from row(y).
std::vector<std::uint8_t> pixelAt(const quil::Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Each case is a single pixel, so the result holds exactly four floats and can be compared channel
// by channel.
TEST(DecodeBitmap, FloatConversionCases) {
    struct Case {
        const char* why;
        std::vector<std::uint8_t> rgba;
        bool linear;
        float want[4];
        float tolerance;
    };
    // 128/255 is about 0.50196. It is the expected alpha of the half-transparent cases and the
    // factor by which the linear value is premultiplied again.
    const float a128 = 128.0f / 255.0f;
    // Worked linear case: 128/255 = 0.50196, (0.50196 + 0.055) / 1.055 = 0.52793, and 0.52793^2.4
    // = 0.2159. With bytes {64, 64, 64, 128} the colour is first divided by alpha (64/128 = 0.5),
    // then decoded to 0.21404, then multiplied by 128/255. 10/255 = 0.0392 lies below 0.04045, so
    // it takes the straight 12.92 division instead of the power curve.
    const Case cases[] = {
        {"display keeps c / 255", {128, 64, 0, 255}, false, {a128, 64 / 255.0f, 0, 1}, 0},
        {"display keeps premultiplied bytes", {64, 0, 0, 128}, false, {64 / 255.0f, 0, 0, a128}, 0},
        {"linear opaque 128 is about 0.2158", {128, 128, 128, 255}, true, {0.21586f, 0.21586f, 0.21586f, 1}, 1e-4f},
        {"linear decodes the unpremultiplied value and premultiplies again",
         {64, 64, 64, 128}, true, {0.21404f * a128, 0.21404f * a128, 0.21404f * a128, a128}, 2e-4f},
        {"linear below the toe is divided by 12.92", {10, 10, 10, 255}, true,
         {10 / 255.0f / 12.92f, 10 / 255.0f / 12.92f, 10 / 255.0f / 12.92f, 1}, 1e-6f},
        {"transparent stays zero", {0, 0, 0, 0}, true, {0, 0, 0, 0}, 0},
        {"zero alpha keeps colour bytes unchanged", {10, 0, 0, 0}, true, {10 / 255.0f, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::Bitmap b(1, 1);
        // Bitmap(1, 1) already owns 4 bytes; the case bytes overwrite them in place.
        std::copy(c.rgba.begin(), c.rgba.end(), b.bytes.begin());
        const quil::RGBA img = quil::decodeBitmap(b, c.linear);
        ASSERT_EQ(img.width, 1);
        ASSERT_EQ(img.height, 1);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(img.pixels[std::size_t(k)], c.want[k], c.tolerance) << "channel " << k;
    }
}

TEST(DecodeBitmap, ParallelRowsMatchThePixelFormula) {
    // Large enough to be split across threads: every pixel must still get its own value.
    quil::Bitmap b(400, 300);
    // The alpha of each pixel counts up through 0..255 with its index. The colour is a/2, so it
    // never exceeds alpha and every stored pixel is a valid premultiplied value, including a = 0.
    for (std::size_t i = 0; i < b.bytes.size(); i += 4) {
        const std::uint8_t a = std::uint8_t(i / 4 % 256);
        b.bytes[i] = b.bytes[i + 1] = b.bytes[i + 2] = std::uint8_t(a / 2);
        b.bytes[i + 3] = a;
    }
    const quil::RGBA img = quil::decodeBitmap(b, true);
    // Every 97th pixel is checked, a step that does not divide 256, so the sampled alphas wander
    // through the whole 0..255 range and across row boundaries.
    for (std::size_t i = 0; i < b.bytes.size(); i += 4 * 97) {
        // The same float steps as the sRGB formula, redone here. EXPECT_EQ needs bit-for-bit
        // equality, so the decoder must compute each pixel the same way in whatever row split it
        // uses.
        const float A = b.bytes[i + 3] / 255.0f;
        float v = b.bytes[i] / 255.0f;
        if (A > 0) {
            float x = v / A;
            x = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
            v = x * A;
        }
        EXPECT_EQ(img.pixels[i], v) << "pixel " << i / 4;
        EXPECT_EQ(img.pixels[i + 3], A);
    }
    // A turned bitmap: each shown row gathers its own stored column, in every band.
    for (int code : {3, 6, 7}) {
        SCOPED_TRACE(code);
        b.orientation = code;
        const quil::RGBA turned = quil::decodeBitmap(b, true);
        const quil::RGBA want = quil::decodeBitmap(quil::orientBitmap(b), true);
        ASSERT_EQ(turned.width, want.width);
        ASSERT_EQ(turned.height, want.height);
        // Whole-vector equality of floats: any rounding difference between the two paths fails the
        // test.
        EXPECT_TRUE(turned.pixels == want.pixels);
    }
}

// Both sides and their product are checked. 8192 x 2441 = 19,996,672 fits under 20,000,000, but
// 8192 x 2442 = 20,004,864 does not.
TEST(AssetSize, LimitsAtTheEdges) {
    struct Case {
        const char* why;
        long long w, h;
        bool ok;
    };
    // The sizes are long long so that zero, negative and 70000 x 70000 = 4,900,000,000 (above
    // 2^32) can be passed. A product taken in 32 bits would wrap there.
    const Case cases[] = {
        {"one pixel", 1, 1, true},
        {"8192 x 2441 is 19,996,672 pixels", 8192, 2441, true},
        {"8192 x 2442 is 20,004,864 pixels", 8192, 2442, false},
        {"8193 wide", 8193, 1, false},
        {"8193 high", 1, 8193, false},
        {"zero width", 0, 10, false},
        {"negative height", 10, -1, false},
        {"product would overflow 32 bits", 70000, 70000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Valid sizes must throw nothing; every invalid one must give kSizeMessage.
        const std::string m = thrownMessage([&] { quil::checkAssetSize(c.w, c.h); });
        EXPECT_EQ(m, c.ok ? kNoError : kSizeMessage);
    }
}

// Real files at the edge, so the limit is checked as it is applied by the PNG, JPEG and TIFF
// readers and not only by checkAssetSize.
TEST(LoadAsset, LargestAllowedImageLoadsAndOnePastIsRefused) {
    // Grey 8-bit PNGs: the cheapest way to a 20-megapixel file.
    const std::string ok = scratchPath("limit_ok.png");
    writePng(ok, 8192, 2441, std::vector<std::uint8_t>(8192u * 2441u, 7), {.colorType = PNG_COLOR_TYPE_GRAY});
    const quil::RGBA img = quil::loadAsset(ok, false);
    EXPECT_EQ(img.width, 8192);
    EXPECT_EQ(img.height, 2441);
    // The bottom-right pixel proves that the whole 8192 x 2441 image arrived. Grey 7 read as
    // display values gives 7/255.
    EXPECT_FLOAT_EQ(img.row(2440)[8191 * 4], 7 / 255.0f);

    const std::string tooMany = scratchPath("limit_pixels.png");
    writePng(tooMany, 8192, 2442, std::vector<std::uint8_t>(8192u * 2442u, 7), {.colorType = PNG_COLOR_TYPE_GRAY});
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(tooMany, false); }), kSizeMessage);

    const std::string tooWide = scratchPath("limit_wide.png");
    writePng(tooWide, 8193, 1, std::vector<std::uint8_t>(8193, 7), {.colorType = PNG_COLOR_TYPE_GRAY});
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(tooWide, false); }), kSizeMessage);

    const std::string wideJpeg = scratchPath("limit_wide.jpg");
    // Only the width is over the limit here (8193 x 1 is tiny in pixels), so the per-side rule
    // must be enforced on its own for JPEG and TIFF as well.
    writeJpeg(wideJpeg, 8193, 1, std::vector<std::uint8_t>(8193, 7), {.space = JCS_GRAYSCALE});
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(wideJpeg, false); }), kSizeMessage);

    const std::string wideTiff = scratchPath("limit_wide.tif");
    writeTiff(wideTiff, 8193, 1, std::vector<std::uint8_t>(8193, 7), {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK});
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(wideTiff, false); }), kSizeMessage);
}

// Every supported storage form, checked on the working bitmap's first pixel
// (8-bit sRGB, premultiplied).
TEST(DecodeImageFile, StorageFormsReachTheWorkingBitmap) {
    // Each case writes a small flat image, so every pixel holds the same value. The pixel read is
    // the bottom-right one, which also shows that all rows were filled.
    struct Case {
        const char* why;
        const char* file;
        std::function<void(const std::string&)> write;
        std::vector<std::uint8_t> want;
        int tolerance;
    };
    // Linear-transfer profiles: a stored 128 means linear light 0.502, whose sRGB encoding is
    // 1.055 x 0.502^(1/2.4) - 0.055 = 0.7367, or 188 of 255.
    const auto linRgb = linearProfile(false);
    const auto linGrey = linearProfile(true);
    // Entry 0 is opaque red. paletteAlpha {255, 0} in the cases below makes entry 1 (blue) fully
    // transparent, so it must come out as all zeros.
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
    // Worked values: premultiplying 200, 100, 50 by 128/255 gives 100.4, 50.2 and 25.1, so 100,
    // 50, 25. The 16-bit samples are 8-bit values times 257 (51400 = 200 x 257, 32896 = 128 x
    // 257), so dividing by 257 returns them. 188 x 128/255 = 94.4 gives 94. Grey 200 at alpha 64
    // gives 50.2, so 50.
    const Case cases[] = {
        {"PNG RGBA 8 is premultiplied", "rgba8.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {200, 100, 50, 128}), {}); }, {100, 50, 25, 128}, 0},
        {"PNG RGB 8 is opaque", "rgb8.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {10, 20, 30}), {.colorType = PNG_COLOR_TYPE_RGB}); }, {10, 20, 30, 255}, 0},
        {"PNG grey 8 fills all three channels", "grey8.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {77}), {.colorType = PNG_COLOR_TYPE_GRAY}); }, {77, 77, 77, 255}, 0},
        {"PNG grey + alpha", "greya8.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {200, 64}), {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA}); }, {50, 50, 50, 64}, 0},
        {"PNG grey 1-bit expands to 255", "grey1.png",
         [](auto& p) { writePng(p, 4, 2, {0xf0, 0xf0}, {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1}); }, {255, 255, 255, 255}, 0},
        {"PNG palette entry made transparent by tRNS is zero", "palette.png",
         [&](auto& p) {
             // Every pixel is index 1, the entry that tRNS makes transparent.
             writePng(p, 4, 2, flat(4, 2, {1}), {.colorType = PNG_COLOR_TYPE_PALETTE, .palette = palette, .paletteAlpha = {255, 0}});
         },
         {0, 0, 0, 0}, 0},
        {"PNG palette opaque entry", "palette0.png",
         [&](auto& p) {
             writePng(p, 4, 2, flat(4, 2, {0}), {.colorType = PNG_COLOR_TYPE_PALETTE, .palette = palette, .paletteAlpha = {255, 0}});
         },
         {255, 0, 0, 255}, 0},
        {"PNG RGBA 16 rounds to 8 bits", "rgba16.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, be16({51400, 25700, 12850, 32896})), {.bitDepth = 16}); }, {100, 50, 25, 128}, 0},
        {"PNG grey 16", "grey16.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, be16({32896})), {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16}); }, {128, 128, 128, 255}, 0},
        {"PNG interlaced", "interlaced.png",
         [](auto& p) { writePng(p, 9, 9, flat(9, 9, {10, 20, 30}), {.colorType = PNG_COLOR_TYPE_RGB, .interlace = true}); }, {10, 20, 30, 255}, 0},
        {"PNG linear ICC profile is converted to sRGB", "icc.png",
         [&](auto& p) { writePng(p, 4, 2, flat(4, 2, {128, 128, 128}), {.colorType = PNG_COLOR_TYPE_RGB, .icc = linRgb}); }, {188, 188, 188, 255}, 1},
        {"PNG ICC conversion keeps alpha and premultiplies after", "icc_alpha.png",
         [&](auto& p) { writePng(p, 4, 2, flat(4, 2, {128, 128, 128, 128}), {.icc = linRgb}); }, {94, 94, 94, 128}, 1},
        {"PNG grey with a grey ICC profile", "icc_grey.png",
         [&](auto& p) { writePng(p, 4, 2, flat(4, 2, {128}), {.colorType = PNG_COLOR_TYPE_GRAY, .icc = linGrey}); }, {188, 188, 188, 255}, 1},
        {"PNG 16-bit with ICC", "icc16.png",
         [&](auto& p) { writePng(p, 4, 2, flat(4, 2, be16({32896, 32896, 32896})), {.colorType = PNG_COLOR_TYPE_RGB, .bitDepth = 16, .icc = linRgb}); },
         {188, 188, 188, 255}, 1},
        {"PNG gamma 1.0 is linear light", "gamma1.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {128, 128, 128}), {.colorType = PNG_COLOR_TYPE_RGB, .gamma = 1.0}); }, {188, 188, 188, 255}, 1},
        {"PNG gamma 1/2.2 counts as sRGB", "gamma22.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {128, 128, 128}), {.colorType = PNG_COLOR_TYPE_RGB, .gamma = 0.45455}); }, {128, 128, 128, 255}, 0},
        {"PNG sRGB chunk needs no conversion", "srgb.png",
         [](auto& p) { writePng(p, 4, 2, flat(4, 2, {128, 128, 128}), {.colorType = PNG_COLOR_TYPE_RGB, .srgbChunk = true}); }, {128, 128, 128, 255}, 0},
        {"JPEG grey", "grey.jpg",
         [](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {77}), {.space = JCS_GRAYSCALE}); }, {77, 77, 77, 255}, 1},
        {"JPEG RGB", "rgb.jpg",
         [](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {200, 100, 50}), {}); }, {200, 100, 50, 255}, 2},
        {"JPEG CMYK (no ink = 0): magenta + yellow is red", "cmyk.jpg",
         [](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {0, 255, 255, 0}), {.space = JCS_CMYK}); }, {255, 0, 0, 255}, 2},
        {"JPEG CMYK stored inverted with an Adobe marker", "cmyk_adobe.jpg",
         [](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {255, 0, 0, 255}), {.space = JCS_CMYK, .adobeInverted = true}); }, {255, 0, 0, 255}, 2},
        {"JPEG CMYK half black", "cmyk_k.jpg",
         [](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {0, 0, 0, 128}), {.space = JCS_CMYK}); }, {127, 127, 127, 255}, 2},
        {"JPEG with a linear ICC profile", "icc.jpg",
         [&](auto& p) { writeJpeg(p, 16, 16, flat(16, 16, {128, 128, 128}), {.icc = linRgb}); }, {188, 188, 188, 255}, 2},
        {"TIFF RGB 8", "rgb8.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {10, 20, 30}), {}); }, {10, 20, 30, 255}, 0},
        {"TIFF unassociated alpha is premultiplied", "rgba_ua.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {200, 100, 50, 128}), {.samples = 4, .extra = EXTRASAMPLE_UNASSALPHA}); }, {100, 50, 25, 128}, 1},
        {"TIFF associated alpha is kept", "rgba_aa.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {100, 50, 25, 128}), {.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA}); }, {100, 50, 25, 128}, 0},
        {"TIFF associated alpha with colour stored above it: cut to the alpha", "rgba_aa_over.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {200, 100, 50, 128}), {.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA}); }, {128, 100, 50, 128}, 0},
        {"TIFF grey + associated alpha with grey above it", "greya_aa_over.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {200, 64}), {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .extra = EXTRASAMPLE_ASSOCALPHA}); },
         {64, 64, 64, 64}, 0},
        {"TIFF 16-bit unassociated alpha", "rgba16.tif",
         [](auto& p) {
             // The same values as the 8-bit unassociated case times 257. native16 is used because
             // writeTiff takes samples in native byte order, whereas PNG takes big-endian.
             writeTiff(p, 4, 2, flat(4, 2, native16({51400, 25700, 12850, 32896})), {.samples = 4, .bits = 16, .extra = EXTRASAMPLE_UNASSALPHA});
         },
         {100, 50, 25, 128}, 1},
        {"TIFF 16-bit associated alpha", "rgba16_aa.tif",
         [](auto& p) {
             // Already premultiplied: 25700, 12850 and 6425 are 100, 50 and 25 times 257, so no
             // further multiplication may happen.
             writeTiff(p, 4, 2, flat(4, 2, native16({25700, 12850, 6425, 32896})), {.samples = 4, .bits = 16, .extra = EXTRASAMPLE_ASSOCALPHA});
         },
         {100, 50, 25, 128}, 1},
        {"TIFF grey 16", "grey16.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, native16({32896})), {.samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK}); },
         {128, 128, 128, 255}, 0},
        {"TIFF grey + unassociated alpha", "greya.tif",
         [](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {200, 64}), {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .extra = EXTRASAMPLE_UNASSALPHA}); },
         {50, 50, 50, 64}, 1},
        {"TIFF with a linear ICC profile", "icc.tif",
         [&](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {128, 128, 128}), {.icc = linRgb}); }, {188, 188, 188, 255}, 1},
        {"TIFF with ICC and associated alpha", "icc_aa.tif",
         [&](auto& p) { writeTiff(p, 4, 2, flat(4, 2, {64, 64, 64, 128}), {.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA, .icc = linRgb}); },
         {94, 94, 94, 128}, 2},
    };
    // Every file goes through the same decoder entry point, and each case is told apart only by
    // its bytes and its extension.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = scratchPath(c.file);
        c.write(path);
        quil::Bitmap b;
        // A throw here stops this case at once, so a bad file does not go on to be read through an
        // empty bitmap.
        ASSERT_NO_THROW(b = quil::decodeImageFile(path));
        ASSERT_GT(b.width, 0);
        const auto got = pixelAt(b, b.width - 1, b.height - 1);
        // The tolerance is per channel, in 1/255 steps. JPEG coding and colour management may move
        // a value by one or two steps; the plain integer paths must be exact.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(int(got[std::size_t(k)]), int(c.want[std::size_t(k)]), c.tolerance) << "channel " << k;
    }
}

// Files the fuzz target found, kept as they were found: each decodes to a
// premultiplied bitmap (no colour byte above its alpha).
TEST(DecodeImageFile, FilesFoundByFuzzingGivePremultipliedPixels) {
    // The stored fuzz files live in the source tree, which is found only through this environment
    // variable. Without it the test fails rather than skipping.
    const char* src = std::getenv("QUIL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string dir = std::string(src) + "/tests/image/fuzz/crashes/";
    for (const char* name : {"tiff-colour-above-associated-alpha.tif"}) {
        SCOPED_TRACE(name);
        const quil::Bitmap b = quil::decodeImageFile(dir + name);
        // Premultiplied means no colour byte above alpha. In a file whose stored colour exceeds
        // its associated alpha, that colour must have been cut down to the alpha.
        for (std::size_t i = 0; i < b.bytes.size(); i += 4)
            for (int c = 0; c < 3; ++c) ASSERT_LE(b.bytes[i + std::size_t(c)], b.bytes[i + 3]) << "pixel " << i / 4;
    }
}

// libpng allocates a header chunk's stated length before reading it: a chunk
// that claims more bytes than the file holds is refused before libpng sees it
// (a 127-byte file found by fuzzing claimed 2 GB of EXIF data), while chunks
// that fit, before the pixels, still read.
TEST(DecodeImageFile, PngHeaderChunksMustFitInTheFile) {
    // A plain 2 x 2 RGB file whose chunk layout is known: 8 signature bytes, then IHDR (4 length +
    // 4 type + 13 data + 4 CRC = 25), then IDAT.
    const std::string plain = scratchPath("chunks_plain.png");
    writePng(plain, 2, 2, std::vector<std::uint8_t>(2u * 2u * 3u, 90), {.colorType = PNG_COLOR_TYPE_RGB});
    const std::vector<std::uint8_t> bytes = readBytes(plain);
    const std::size_t idat = 8 + 25;  // signature, IHDR chunk
    // Guards the offset arithmetic: bytes idat+4 to idat+8 must be the IDAT type field, or the
    // inserted chunks would land in the wrong place.
    ASSERT_EQ(std::string(bytes.begin() + idat + 4, bytes.begin() + idat + 8), "IDAT");
    // Puts a whole chunk between IHDR and IDAT, where a header chunk may legally appear.
    auto withChunkBeforePixels = [&](const std::vector<std::uint8_t>& chunk) {
        std::vector<std::uint8_t> out = bytes;
        out.insert(out.begin() + std::ptrdiff_t(idat), chunk.begin(), chunk.end());
        return out;
    };
    // Its real body is 4 bytes. The first three length bytes are overwritten while the last one
    // keeps the original 4, so the stated length far exceeds the file.
    std::vector<std::uint8_t> claiming = quil::test::pngChunk("eXIf", {'M', 'M', 0, 42});
    claiming[0] = 0x7f;  // the length now reads 2^31 - 256 + 4
    claiming[1] = 0xff;
    claiming[2] = 0xff;
    struct Case {
        const char* why;
        std::vector<std::uint8_t> file;
        bool reads;
    };
    // A fitting text chunk must still decode to width 2. The oversized claim and a file ending 6
    // bytes after IHDR must both give the decode message.
    const Case cases[] = {
        {"a text chunk that fits", withChunkBeforePixels(quil::test::pngChunk("tEXt", {'k', 0, 'v'})), true},
        {"an EXIF chunk claiming 2 GB", withChunkBeforePixels(claiming), false},
        {"the file cut inside a header chunk",
         std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(idat + 6)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = scratchPath("chunks_case.png");
        writeBytes(path, c.file);
        if (c.reads) EXPECT_EQ(quil::decodeImageFile(path).width, 2);
        else EXPECT_EQ(thrownMessage([&] { quil::decodeImageFile(path); }), "Cannot decode foreground image.");
    }
    // The fuzz-found file itself must also be refused with the plain decode message.
    const char* src = std::getenv("QUIL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(thrownMessage([&] { quil::decodeImageFile(std::string(src) + "/tests/image/fuzz/crashes/png-exif-chunk-claims-2gb.png"); }),
              "Cannot decode foreground image.");
}

// Red channel values 0, 40, ..., 200 mark each stored pixel, so any transpose, flip or row swap
// shows up as a value at the wrong index.
TEST(LoadAsset, ShowsEachPixelWhereItIsStored) {
    // A 3 x 2 RGB picture whose red channel numbers the pixels in reading order.
    const std::string path = scratchPath("order.png");
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 6; ++i) data.insert(data.end(), {std::uint8_t(i * 40), 0, 0});
    writePng(path, 3, 2, data, {.colorType = PNG_COLOR_TYPE_RGB});
    const quil::RGBA img = quil::loadAsset(path, false);
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    // Read as display values (loadAsset with false), so each red float is exactly i x 40 / 255.
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(img.pixels[std::size_t(i) * 4], i * 40 / 255.0f) << "pixel " << i;
}

// One value per pixel in the red byte, so the result's reading order names which stored pixel
// landed where.
TEST(Orientation, EveryCodeTurnsAndMirrorsAsExifDefines) {
    // Stored 3 x 2, pixel values 0..5 in reading order:  0 1 2 / 3 4 5.
    quil::Bitmap src(3, 2);
    for (int i = 0; i < 6; ++i) src.bytes[std::size_t(i) * 4] = std::uint8_t(i);
    struct Case {
        int code;
        const char* why;
        int w, h;
        std::vector<int> shown;  // reading order of the result
    };
    // Codes 5 to 8 swap width and height (3 x 2 becomes 2 x 3). Code 0 lies outside the EXIF range
    // 1 to 8 and must leave the pixels as stored.
    const Case cases[] = {
        {1, "as stored", 3, 2, {0, 1, 2, 3, 4, 5}},
        {2, "mirrored left-right", 3, 2, {2, 1, 0, 5, 4, 3}},
        {3, "turned 180", 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, "mirrored top-bottom", 3, 2, {3, 4, 5, 0, 1, 2}},
        {5, "transposed", 2, 3, {0, 3, 1, 4, 2, 5}},
        {6, "turned 90 clockwise", 2, 3, {3, 0, 4, 1, 5, 2}},
        {7, "transversed", 2, 3, {5, 2, 4, 1, 3, 0}},
        {8, "turned 90 counter-clockwise", 2, 3, {2, 5, 1, 4, 0, 3}},
        {0, "an invalid code counts as 1", 3, 2, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        src.orientation = c.code;
        const quil::Bitmap out = quil::orientBitmap(src);
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        // The turned bitmap is marked upright, so a second orientBitmap call would not turn it
        // again.
        EXPECT_EQ(out.orientation, 1);
        std::vector<int> shown;
        for (int i = 0; i < 6; ++i) shown.push_back(out.bytes[std::size_t(i) * 4]);
        EXPECT_EQ(shown, c.shown);
    }
}

// Decoding only reads the code: the bitmap stays 16 x 8 as stored, and turning is left to
// orientBitmap.
TEST(Orientation, FilesReportTheirCodeAndKeepStoredPixels) {
    struct Case {
        const char* why;
        const char* file;
        std::function<void(const std::string&)> write;
        int code;
    };
    const Case cases[] = {
        {"JPEG EXIF", "exif.jpg", [](auto& p) { writeJpeg(p, 16, 8, flat(16, 8, {9, 9, 9}), {.exif = exifWithOrientation(6)}); }, 6},
        {"PNG eXIf", "exif.png",
         [](auto& p) {
             // A PNG eXIf chunk holds the TIFF structure without the 6-byte "Exif\0\0" prefix that
             // a JPEG APP1 body carries, so those bytes are dropped.
             auto exif = exifWithOrientation(3);
             exif.erase(exif.begin(), exif.begin() + 6);
             writePng(p, 16, 8, flat(16, 8, {9, 9, 9}), {.colorType = PNG_COLOR_TYPE_RGB, .exif = exif});
         },
         3},
        {"TIFF tag", "orient.tif", [](auto& p) { writeTiff(p, 16, 8, flat(16, 8, {9, 9, 9}), {.orientation = 8}); }, 8},
        {"no orientation", "plain.jpg", [](auto& p) { writeJpeg(p, 16, 8, flat(16, 8, {9, 9, 9}), {}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = scratchPath(c.file);
        c.write(path);
        const quil::Bitmap b = quil::decodeImageFile(path);
        EXPECT_EQ(b.orientation, c.code);
        EXPECT_EQ(b.width, 16);  // not turned
        EXPECT_EQ(b.height, 8);
    }
}

TEST(LoadAsset, EveryOrientationIsShownUpright) {
    // Stored 3 x 2 cells of 8 x 8 pixels (whole JPEG blocks, so each flat cell
    // survives JPEG coding), cell k in colour k; cells in reading order: 0 1 2 / 3 4 5.
    // After loading, the cells must lie as the code shows them (the same table as
    // the orientBitmap test above, in cells).
    const std::uint8_t colours[6][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200},
                                        {200, 200, 30}, {30, 200, 200}, {200, 30, 200}};
    // 24 x 16 pixels in 8 x 8 cells: 3 cells across and 2 down, each a flat colour.
    std::vector<std::uint8_t> stored;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // (y / 8) x 3 + x / 8 numbers the cells in reading order, for example pixel (17, 9)
            // falls in cell 1 x 3 + 2 = 5.
            const std::uint8_t* c = colours[(y / 8) * 3 + x / 8];
            stored.insert(stored.end(), c, c + 3);
        }
    struct Code {
        int code;
        int w, h;                // cells across and down, as shown
        std::vector<int> shown;  // stored cell shown at each cell, reading order
    };
    const Code codes[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
    };
    struct Format {
        const char* why;
        const char* ext;
        int tolerance;  // in 1/255 steps
        std::function<void(const std::string&, int)> write;
    };
    // PNG and TIFF are lossless and must match exactly. JPEG may move a colour by up to 3 steps,
    // even within a whole flat block.
    const Format formats[] = {
        {"PNG eXIf", "png", 0,
         [&](const std::string& p, int code) {
             auto exif = exifWithOrientation(code);
             exif.erase(exif.begin(), exif.begin() + 6);  // eXIf holds no "Exif" prefix
             writePng(p, 24, 16, stored, {.colorType = PNG_COLOR_TYPE_RGB, .exif = exif});
         }},
        {"JPEG EXIF", "jpg", 3,
         [&](const std::string& p, int code) { writeJpeg(p, 24, 16, stored, {.exif = exifWithOrientation(code)}); }},
        {"TIFF tag", "tif", 0, [&](const std::string& p, int code) { writeTiff(p, 24, 16, stored, {.orientation = code}); }},
    };
    // Each of the three formats is run against all eight codes, a total of 24 files.
    for (const Format& f : formats) {
        for (const Code& c : codes) {
            SCOPED_TRACE(std::string(f.why) + ", orientation " + std::to_string(c.code));
            const std::string path = scratchPath("orient" + std::to_string(c.code) + "." + f.ext);
            f.write(path, c.code);
            const quil::RGBA img = quil::loadAsset(path, false);
            ASSERT_EQ(img.width, c.w * 8);
            ASSERT_EQ(img.height, c.h * 8);
            int wrong = 0;
            for (int Y = 0; Y < img.height; ++Y)
                for (int X = 0; X < img.width; ++X) {
                    // Y / 8 and X / 8 give the shown cell. c.shown maps it back to the stored cell
                    // whose colour must appear there.
                    const std::uint8_t* want = colours[c.shown[std::size_t((Y / 8) * c.w + X / 8)]];
                    const float* got = img.row(Y) + std::size_t(X) * 4;
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(got[k] * 255.0f - want[k]) > float(f.tolerance) + 0.01f) ++wrong;
                    // Every source pixel is opaque RGB, so alpha must come through as exactly 1.0.
                    if (got[3] != 1.0f) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
            // Linear light is turned the same way.
            const quil::RGBA linear = quil::loadAsset(path, true);
            // loadAsset in linear mode must equal decode, then orient, then decodeBitmap done by
            // hand, float for float.
            const quil::RGBA want = quil::decodeBitmap(quil::orientBitmap(quil::decodeImageFile(path)), true);
            EXPECT_EQ(linear.width, want.width);
            EXPECT_TRUE(linear.pixels == want.pixels);
        }
    }
}

// A noisy picture, so that a file cut in half loses real pixel data.
std::vector<std::uint8_t> noise(int w, int h, int channels) {
    // The fixed seed makes the noise, and so the cut points and damaged bytes below, the same on
    // every run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> v(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    for (auto& x : v) x = std::uint8_t(rng());
    return v;
}

TEST(LoadAsset, BrokenFilesGiveTheUserMessages) {
    // 64 x 64 noise files, large enough that cutting at half falls inside pixel data and not in a
    // header.
    const std::string png = scratchPath("good.png"), jpg = scratchPath("good.jpg"), tif = scratchPath("good.tif");
    writePng(png, 64, 64, noise(64, 64, 3), {.colorType = PNG_COLOR_TYPE_RGB});
    writeJpeg(jpg, 64, 64, noise(64, 64, 3), {.quality = 90});
    writeTiff(tif, 64, 64, noise(64, 64, 3), {});
    const auto pngBytes = readBytes(png), jpgBytes = readBytes(jpg), tifBytes = readBytes(tif);
    auto cut = [](std::vector<std::uint8_t> b, std::size_t keep) {
        b.resize(keep);
        return b;
    };
    auto patched = [](std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> with) {
        std::copy(with.begin(), with.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // Offset of the first SOF0 marker's precision byte in the JPEG.
    std::size_t sof = 0;
    // Finds the first baseline frame marker (0xff 0xc0). Four bytes on, past the marker and its
    // 2-byte length, lies the sample precision byte, which is set to 3 below.
    for (std::size_t i = 0; i + 1 < jpgBytes.size(); ++i)
        if (jpgBytes[i] == 0xff && jpgBytes[i + 1] == 0xc0) {
            sof = i + 4;
            break;
        }
    ASSERT_GT(sof, 0u);

    struct Case {
        const char* why;
        const char* file;
        std::vector<std::uint8_t> bytes;
    };
    // PNG offset 24 is IHDR's bit-depth byte: 8 signature + 4 length + 4 type + 4 width + 4
    // height. TIFF offset 4 is the first directory offset, overwritten with a value far beyond the
    // file.
    const Case cases[] = {
        {"zero-byte PNG", "empty.png", {}},
        {"zero-byte JPEG", "empty.jpg", {}},
        {"zero-byte TIFF", "empty.tif", {}},
        {"not an image", "text.png", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"PNG signature only", "sig.png", cut(pngBytes, 8)},
        {"PNG cut in half", "half.png", cut(pngBytes, pngBytes.size() / 2)},
        {"PNG cut inside its header", "head.png", cut(pngBytes, 20)},
        {"PNG header damaged (bit depth 3, CRC wrong)", "ihdr.png", patched(pngBytes, 24, {3})},
        {"PNG pixel data damaged", "idat.png", patched(pngBytes, pngBytes.size() / 2, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"JPEG cut in half", "half.jpg", cut(jpgBytes, jpgBytes.size() / 2)},
        {"JPEG cut inside its header", "head.jpg", cut(jpgBytes, 30)},
        {"JPEG frame header damaged (precision 3)", "sof.jpg", patched(jpgBytes, sof, {3})},
        {"TIFF cut in half", "half.tif", cut(tifBytes, tifBytes.size() / 2)},
        {"TIFF directory offset out of the file", "ifd.tif", patched(tifBytes, 4, {0xff, 0xff, 0xff, 0x7f})},
        {"TIFF header only", "head.tif", cut(tifBytes, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = scratchPath(c.file);
        writeBytes(path, c.bytes);
        // Linear mode is used so that failure is also checked on the path that goes on to
        // decodeBitmap.
        EXPECT_EQ(thrownMessage([&] { quil::loadAsset(path, true); }), kDecodeMessage);
    }

    const std::string missing = scratchPath("does-not-exist.png");
    // A path that cannot be opened gives a different message, with the path appended, than a file
    // that opens but does not decode. A directory counts as not openable.
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(missing, false); }), "Cannot open foreground image: " + missing);
    const std::string folder = std::filesystem::path(png).parent_path().string();
    EXPECT_EQ(thrownMessage([&] { quil::loadAsset(folder, false); }), "Cannot open foreground image: " + folder);
}

TEST(LoadAsset, ProgressiveJpegScansAreBounded) {
    // Every scan is one more pass over the picture's blocks, so a file made of
    // thousands of tiny scans stalls the decode for minutes. The standard
    // progression has 6 scans (grey); repeating its first AC scan keeps the
    // picture the same while the count grows.
    const std::string path = scratchPath("progressive.jpg");
    // A grey progressive file uses the library's standard progression. The assertion below pins
    // that to 6 scans, so the scan counts in the cases are exact.
    writeJpeg(path, 32, 32, noise(32, 32, 1), {.space = JCS_GRAYSCALE, .quality = 90, .progressive = true});
    const auto bytes = readBytes(path);
    ASSERT_EQ(jpegScans(bytes).size(), 6u);
    // The reference bitmap: repeated scans must not change a single decoded byte while the count
    // stays within the limit.
    const quil::Bitmap plain = quil::decodeImageFile(path);
    struct Case {
        const char* why;
        int scans;
        bool decodes;
    };
    const Case cases[] = {
        {"the standard progression", 6, true},
        {"at the limit", 100, true},
        {"one past the limit", 101, false},
        {"thousands of scans", 5000, false},
    };
    // All cases reuse one scratch file, rewritten each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string many = scratchPath("scans.jpg");
        // Scan 1 is repeated scans - 6 extra times, so the file holds exactly c.scans scans: 0
        // extra for 6, 94 for 100, 95 for 101.
        writeBytes(many, withRepeatedScan(bytes, 1, c.scans - 6));
        if (c.decodes) EXPECT_EQ(quil::decodeImageFile(many).bytes, plain.bytes);
        else EXPECT_EQ(thrownMessage([&] { quil::decodeImageFile(many); }), kDecodeMessage);
    }
}

// With seed 11 there are 60 trials per format, each overwriting 1 to 4 random bytes of a valid
// file. The damage is the same on every run, so a failure can be reproduced.
TEST(LoadAsset, RandomDamageNeverCrashes) {
    // Bytes overwritten at random places: each result is either a whole picture of
    // the right size or one of the user messages.
    const std::string png = scratchPath("fuzz.png"), jpg = scratchPath("fuzz.jpg"), tif = scratchPath("fuzz.tif");
    writePng(png, 32, 24, noise(32, 24, 4), {});
    writeJpeg(jpg, 32, 24, noise(32, 24, 3), {.quality = 80});
    // Four-sample TIFF with unassociated alpha, so damaged alpha also goes through the
    // premultiplying path.
    writeTiff(tif, 32, 24, noise(32, 24, 4), {.samples = 4, .extra = EXTRASAMPLE_UNASSALPHA});
    std::mt19937 rng(11);
    for (const std::string& source : {png, jpg, tif}) {
        const auto good = readBytes(source);
        for (int trial = 0; trial < 60; ++trial) {
            auto bytes = good;
            const int hits = 1 + int(rng() % 4);
            for (int k = 0; k < hits; ++k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
            // The damaged copy keeps the source's extension and is rewritten on each trial.
            const std::string path = scratchPath("damaged" + source.substr(source.rfind('.')));
            writeBytes(path, bytes);
            try {
                // Even trials load as linear light and odd ones as display values, so both output
                // paths see damaged input.
                const quil::RGBA img = quil::loadAsset(path, trial % 2 == 0);
                EXPECT_GT(img.width, 0);
                EXPECT_EQ(img.pixels.size(), std::size_t(img.width) * std::size_t(img.height) * 4);
            } catch (const std::runtime_error& e) {
                const std::string m = e.what();
                // A size message is allowed too, since a damaged byte may fall in a header field
                // that names the width or height.
                EXPECT_TRUE(m == kDecodeMessage || m == kSizeMessage) << source << " trial " << trial << ": " << m;
            }
        }
    }
}

}  // namespace

/*
 * Tests quil::writePng by reading every file back with libpng. readBack decodes a PNG into its
 * size, channel count, bit depth and samples. The tests cover 8- and 16-bit layouts with padded
 * rows, clamping and rounding of float pictures, and failures. A failure must name the file, leave
 * an existing file untouched, and leave no temporary file in the ScratchDir.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "image/png_write.h"
#include "kit/file_bytes.h"
#include "kit/scratch_dir.h"
#include "kit/thrown_message.h"

namespace {

using quil::PngSamples;
using quil::test::ScratchDir;
using quil::test::thrownMessage;

// What a file holds, read back with libpng: its layout and its samples as
// 16-bit values in this machine's order (8-bit samples as they are).
struct ReadBack {
    int width = 0, height = 0, channels = 0, bits = 0;
    std::vector<unsigned> samples;
};

// Returns a zeroed ReadBack when the file cannot be opened. Rows are read one at a time into a
// buffer of png_get_rowbytes each.
ReadBack readBack(const std::string& path) {
    ReadBack r;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.channels = png_get_channels(png, info);
    r.bits = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<unsigned char> bytes(rowBytes * std::size_t(r.height));
    for (int y = 0; y < r.height; ++y) png_read_row(png, bytes.data() + rowBytes * std::size_t(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    // Steps one byte per sample at 8 bits and two at 16.
    for (std::size_t i = 0; i < bytes.size(); i += std::size_t(r.bits / 8))
        r.samples.push_back(r.bits == 16 ? unsigned(bytes[i]) << 8 | bytes[i + 1] : bytes[i]);  // big-endian in the file
    return r;
}

TEST(WritePng, EveryLayoutReadsBackExactly) {
    ScratchDir dir;
    struct Case {
        const char* why;
        int channels, bits;
        // Padding bytes are filled with 0xee, so if any leaked into the file the compared samples
        // would differ.
        int padding;  // bytes after each row in memory, not written
    };
    const Case cases[] = {
        {"grey 8", 1, 8, 0},           {"grey + alpha 8", 2, 8, 0}, {"RGB 8 with padded rows", 3, 8, 5},
        {"RGBA 8", 4, 8, 0},           {"grey 16", 1, 16, 0},       {"grey + alpha 16, padded", 2, 16, 6},
        {"RGB 16", 3, 16, 0},          {"RGBA 16 (byte order)", 4, 16, 0},
    };
    const int w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int bytesPerSample = c.bits / 8;
        const std::ptrdiff_t rowBytes = std::ptrdiff_t(w) * c.channels * bytesPerSample + c.padding;
        std::vector<unsigned char> memory(std::size_t(rowBytes) * h, 0xee);
        std::vector<unsigned> want;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * c.channels; ++i) {
                // Distinct values whose two bytes differ, so a swapped order shows.
                const unsigned v = c.bits == 8 ? unsigned(y * 61 + i * 7 + 1) & 255 : unsigned(y * 20011 + i * 257 + 3) & 65535;
                want.push_back(v);
                unsigned char* at = memory.data() + rowBytes * y + i * bytesPerSample;
                if (c.bits == 8) *at = static_cast<unsigned char>(v);
                else {
                    const auto s = static_cast<std::uint16_t>(v);
                    // Written in this machine's order, so the writer has to produce big-endian
                    // itself.
                    std::memcpy(at, &s, 2);
                }
            }
        const std::string path = dir / "layout.png";
        // The stride includes the padding, so the writer must step by rowBytes and not by the
        // packed width.
        quil::writePng(path, PngSamples{memory.data(), w, h, c.channels, c.bits, rowBytes});
        const ReadBack got = readBack(path);
        EXPECT_EQ(got.width, w);
        EXPECT_EQ(got.height, h);
        EXPECT_EQ(got.channels, c.channels);
        EXPECT_EQ(got.bits, c.bits);
        EXPECT_EQ(got.samples, want);
    }
    // After all eight writes only the final file is left.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"layout.png"}) << "no temporary file may stay behind";
}

TEST(WritePng, FloatPicturesAreClampedAndRounded) {
    ScratchDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One pixel per case: its four stored samples, 8 and 16 bits.
    struct Case {
        const char* why;
        float v[4];
        unsigned want8[4], want16[4];
    };
    // Values are scaled by 255 or 65535 and rounded to nearest. For example, 0.5 gives 127.5 → 128
    // and 32767.5 → 32768, and 0.4/255 at 16 bits is 0.4*257 = 102.8 → 103. Negative values and
    // NaN become 0, and values above 1 become the maximum.
    const Case cases[] = {
        {"ends of the range", {0, 1, 0, 1}, {0, 255, 0, 255}, {0, 65535, 0, 65535}},
        {"alpha is stored as it is, colour not divided", {0.25f, 0.25f, 0.25f, 0.5f}, {64, 64, 64, 128},
         {16384, 16384, 16384, 32768}},
        {"out of range and NaN clamp", {-0.5f, 1.5f, nan, 0.5f}, {0, 255, 0, 128}, {0, 65535, 0, 32768}},
        {"rounded to the nearest step", {0.4f / 255, 0.6f / 255, 1.4f / 255, 1}, {0, 1, 1, 255}, {103, 154, 360, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::RGBA picture(1, 1);
        for (int k = 0; k < 4; ++k) picture.row(0)[k] = c.v[k];
        for (int bits : {8, 16}) {
            const std::string path = dir / "float.png";
            // The same path is rewritten for each bit depth, so each read sees only the latest
            // file.
            quil::writePng(path, picture, bits);
            const ReadBack got = readBack(path);
            ASSERT_EQ(got.samples.size(), 4u);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(got.samples[k], bits == 8 ? c.want8[k] : c.want16[k]) << bits << " bits, channel " << k;
        }
    }
}

TEST(WritePng, FailuresNameTheFileAndLeaveItAsItWas) {
    ScratchDir dir;
    const unsigned char pixel[4] = {1, 2, 3, 4};
    const PngSamples one{pixel, 1, 1, 4, 8, 0};

    const std::string noFolder = dir / "missing/out.png";
    // The system error text follows the path and ends with a period.
    EXPECT_EQ(thrownMessage([&] { quil::writePng(noFolder, one); }),
              "Cannot write " + noFolder + ": No such file or directory.");

    // A stream that cannot take the bytes: the error comes from libpng's write
    // or from the final flush, and names the file.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        // The overload that takes an open stream and a display name. Only the message prefix is
        // fixed, because the cause varies.
        const std::string got = thrownMessage([&] { quil::writePng(full, "/dev/full", one); });
        std::fclose(full);
        EXPECT_EQ(got.rfind("Cannot write /dev/full: ", 0), 0u) << got;
    }

    // An existing file is replaced whole, and kept when the write is refused.
    const std::string kept = dir / "kept.png";
    quil::test::writeBytes(kept, {'o', 'l', 'd'});
    // Five channels, twelve bits and a zero width are each refused with std::invalid_argument
    // before the existing file is touched.
    EXPECT_THROW(quil::writePng(kept, PngSamples{pixel, 1, 1, 5, 8, 0}), std::invalid_argument);
    EXPECT_THROW(quil::writePng(kept, PngSamples{pixel, 1, 1, 4, 12, 0}), std::invalid_argument);
    EXPECT_THROW(quil::writePng(kept, PngSamples{pixel, 0, 1, 4, 8, 0}), std::invalid_argument);
    EXPECT_EQ(quil::test::readText(kept), "old");
    // A valid write replaces the three-byte file whole.
    quil::writePng(kept, one);
    EXPECT_EQ(readBack(kept).samples, (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"kept.png"}));
}

}  // namespace

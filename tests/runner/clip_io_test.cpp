/*
 * Tests the inputs and outputs of command-line renders. Frame patterns map frame numbers to file
 * names and back. Still files are written with writePng or writeTiff and read into float RGBA with
 * readStill. openSourceClip opens an image sequence or a video as a clip that reports ClipInfo and
 * reads frames by number, and openFrameWriter checks an output spec before any writing and puts
 * the file under its name only at finish. Helpers make pictures with awkward values and PNGs in
 * layouts the writer never produces, and the video tests compare decoded frames with the
 * foreground VideoSource reader and check that a cancel stops work.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "media/video_source.h"
#include "runner/cli/frame_pattern.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/source_clip.h"
#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"
#include "tests/media/support/clip_writer.h"
#include "kit/scratch_dir.h"
#include "tests/image/decode_files.h"

// Sources and outputs of command-line renders: frame-number patterns, still
// files, image sequences and video files, and that no half-written output is
// ever left under an output's name.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::ScratchDir;

// Walks a's samples only, so callers compare pictures of the same size, checking the width first
// where it matters.
float maxDiff(const RGBA& a, const RGBA& b) {
    float m = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::fabs(a.pixels[i] - b.pixels[i]));
    return m;
}

TEST(FramePattern, ParsesAndNamesFrames) {
    struct Case {
        const char* why;
        const char* pattern;
        long long frame;
        const char* path;
    };
    // The N in %0Nd is a minimum digit count: 12345 overflows four digits and is written in full,
    // and -5 with %03d keeps the sign and then pads the digits to three. frameOf must invert path
    // for each case.
    const Case cases[] = {
        {"zero padded", "shot.%04d.png", 7, "shot.0007.png"},
        {"more digits than the padding", "shot.%04d.png", 12345, "shot.12345.png"},
        {"unpadded", "dir/f%d.tif", 42, "dir/f42.tif"},
        {"negative frame keeps the padding", "s.%03d.png", -5, "s.-005.png"},
        {"%% is a percent sign", "a%%b.%02d.png", 3, "a%b.03.png"},
        {"percent in a folder name is not a pattern", "50%/x.%02d.png", 1, "50%/x.01.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto p = parseFramePattern(c.pattern);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->path(c.frame), c.path);
        // frameOf receives only the file name, so a percent sign in a folder, as in 50%/, never
        // reaches the pattern match.
        const std::string name = std::filesystem::path(c.path).filename().string();
        EXPECT_EQ(p->frameOf(name), c.frame);
    }
    // A name with no frame number is not an error: parseFramePattern returns nothing, and the
    // caller treats the name as a single file.
    EXPECT_FALSE(parseFramePattern("plain.png"));
    EXPECT_FALSE(parseFramePattern("movie.mp4"));
    // Only the exact name of a frame matches: "shot.7.png" is not frame 7 of
    // shot.%04d.png, so stray files never join a sequence.
    const auto p = parseFramePattern("shot.%04d.png");
    for (const char* other : {"shot.7.png", "shot.0007.tif", "take.0007.png", "shot.00x7.png", "shot..png"})
        EXPECT_FALSE(p->frameOf(other)) << other;
    // Each of these throws rather than returning nothing: two conversions, a conversion other than
    // d, a width without a leading zero, a zero width, and a lone trailing percent.
    for (const char* bad : {"a.%04d.%04d.png", "a.%x.png", "a.%5d.png", "a.%00d.png", "a.%"}) {
        try {
            parseFramePattern(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Frame pattern ") + bad + " must hold one %d or %0Nd.");
        }
    }
}

// A 5 x 3 premultiplied picture with opaque, half-transparent, clear and
// out-of-range pixels.
RGBA awkwardPicture() {
    // Pixel (x, y) takes entry (x + y) mod 5, so each row shifts the five entries by one place;
    // pixel (4, 1), for example, takes entry 0.
    RGBA p(5, 3);
    const float px[][4] = {{0.2f, 0.4f, 0.6f, 1}, {0.25f, 0.1f, 0.05f, 0.5f}, {0, 0, 0, 0},
                           {1.5f, -0.2f, 0.5f, 1}, {0.01f, 0.02f, 0.03f, 0.04f}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c) p.row(y)[x * 4 + c] = px[(x + y) % 5][c] * (c < 3 ? 1.0f : 1.0f);
    return p;
}

TEST(StillFiles, WrittenFramesReadBack) {
    ScratchDir dir;
    const RGBA original = awkwardPicture();
    // PNG stores straight colour clamped to 0..1; the reader gives it back straight.
    RGBA straight = original;
    // Builds the expected PNG result: colour divided by alpha and clamped to 0..1, with colour 0
    // where alpha is 0. For example {0.25, 0.1, 0.05, 0.5} becomes {0.5, 0.2, 0.1, 0.5}, and {1.5,
    // -0.2, 0.5, 1} becomes {1, 0, 0.5, 1}.
    for (std::size_t i = 0; i < straight.pixels.size(); i += 4) {
        float* p = &straight.pixels[i];
        for (int c = 0; c < 3; ++c) p[c] = p[3] > 0 ? std::clamp(p[c] / p[3], 0.0f, 1.0f) : 0.0f;
    }
    struct Case {
        const char* why;
        std::string name;
        int bits;
        const RGBA& want;
        bool premultiplied;
        float tolerance;
    };
    // Integer PNGs may be off by half a quantisation step (0.5 / 255 or 0.5 / 65535, plus float
    // slack for 8 bits); float TIFF must match exactly and report premultiplied values.
    const Case cases[] = {
        {"8-bit PNG", "a.png", 8, straight, false, 0.5f / 255 + 1e-6f},
        {"16-bit PNG", "b.png", 16, straight, false, 0.5f / 65535},
        {"float TIFF keeps premultiplied values exactly", "c.tif", 32, original, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir / c.name;
        // The stride of 20 floats is one row of five RGBA pixels.
        if (c.bits == 32) writeTiff(path, original.row(0), 5, 3, 20);
        else writePng(path, original.row(0), 5, 3, 20, c.bits);
        RGBA back;
        const StillInfo info = readStill(path, back);
        EXPECT_EQ(info.width, 5);
        EXPECT_EQ(info.height, 3);
        EXPECT_TRUE(info.alpha);
        EXPECT_EQ(info.premultiplied, c.premultiplied);
        ASSERT_EQ(back.width, 5);
        EXPECT_LE(maxDiff(back, c.want), c.tolerance);
    }
    // Rows are taken with the given stride: a picture inside a wider buffer.
    RGBA wide(9, 3);
    for (int y = 0; y < 3; ++y) std::copy(original.row(y), original.row(y) + 20, wide.row(y) + 8);
    // The picture starts 8 floats (two pixels) into each 36-float row of the 9-pixel-wide buffer,
    // so a reader ignoring the stride would pick up the wrong pixels.
    writeTiff(dir / "d.tif", wide.row(0) + 8, 5, 3, 36);
    RGBA back;
    readStill(dir / "d.tif", back);
    EXPECT_EQ(maxDiff(back, original), 0.0f);

    try {
        readStill(dir / "missing.png", back);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // The reason after the path is the system's text for a missing file.
        EXPECT_EQ(std::string(e.what()), "Cannot read " + (dir / "missing.png") + ": No such file or directory.");
    }
}

// A PNG of a layout the tool's own writer never makes. `sample(x, y, c)` gives
// the file's samples (palette indices for a palette file, whose entry i is
// (i, 255 - i, 3i mod 256) with alpha i / 2 in the tRNS chunk).
template <class Sample>
void writeLayoutPng(const std::string& path, int w, int h, int colorType, int depth, bool interlaced, Sample sample) {
    // Palette files get all 256 entries, so every 8-bit sample is a valid index, and each entry
    // gets its alpha through paletteAlpha.
    quil::test::PngOptions o{.colorType = colorType, .bitDepth = depth, .interlace = interlaced};
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            o.palette.push_back(png_color{png_byte(i), png_byte(255 - i), png_byte(3 * i % 256)});
            o.paletteAlpha.push_back(png_byte(i / 2));
        }
    }
    // Samples per pixel for each colour type; palette and grey store one, grey with alpha two, RGB
    // three, RGBA four.
    const int channels = colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                         : colorType == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                                : 4;
    // A 16-bit sample is pushed high byte first; an 8-bit one only as its low byte.
    std::vector<std::uint8_t> data;  // samples as the file stores them (16-bit big-endian)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = sample(x, y, c);
                if (depth == 16) data.push_back(std::uint8_t(v >> 8));
                data.push_back(std::uint8_t(v & 0xff));
            }
    quil::test::writePng(path, w, h, data, o);
}

// Every layout comes back as float RGBA with the file's values: grey spread to
// three channels, palette entries looked up, alpha 1 where the file has none,
// interlaced files identical to plain ones. Large enough cases are converted in
// parallel bands.
TEST(StillFiles, PngLayoutsReadExactly) {
    ScratchDir dir;
    // Mixing x, y and channel with different factors gives neighbouring pixels and channels
    // different values, so swapped channels, rows or interlace passes show up.
    auto v8 = [](int x, int y, int c) { return unsigned(x * 31 + y * 17 + c * 71) % 256; };
    auto v16 = [](int x, int y, int c) { return unsigned(x * 3001 + y * 1709 + c * 7103) % 65536; };
    struct Case {
        const char* why;
        int w, h, colorType, depth;
        bool interlaced;
    };
    const Case cases[] = {
        {"8-bit grey", 37, 11, PNG_COLOR_TYPE_GRAY, 8, false},
        {"16-bit grey with alpha, interlaced", 37, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
        {"palette with transparency", 29, 13, PNG_COLOR_TYPE_PALETTE, 8, false},
        {"16-bit RGB, interlaced", 301, 233, PNG_COLOR_TYPE_RGB, 16, true},
        {"8-bit RGBA, interlaced", 301, 233, PNG_COLOR_TYPE_RGBA, 8, true},
        {"16-bit RGBA", 301, 233, PNG_COLOR_TYPE_RGBA, 16, false},
    };
    // Sizes change across cases (37 x 11, 29 x 13, 301 x 233), so readStill must resize an image
    // that already holds a picture.
    RGBA image;  // reused from case to case, as a sequence does
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir / "layout.png";
        const bool wide = c.depth == 16;
        auto sample = [&](int x, int y, int ch) { return wide ? v16(x, y, ch) : v8(x, y, ch); };
        writeLayoutPng(path, c.w, c.h, c.colorType, c.depth, c.interlaced, sample);
        const StillInfo info = readStill(path, image);
        ASSERT_EQ(image.width, c.w);
        ASSERT_EQ(image.height, c.h);
        // Alpha is reported for colour types carrying it and for palette files, whose tRNS chunk
        // supplies it.
        EXPECT_EQ(info.alpha, (c.colorType & PNG_COLOR_MASK_ALPHA) != 0 || c.colorType == PNG_COLOR_TYPE_PALETTE);
        const float scale = wide ? 1.0f / 65535.0f : 1.0f / 255.0f;
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                float want[4] = {0, 0, 0, 1};
                // Follows the palette written above; index 100, for example, expects (100, 155,
                // 44, 50) / 255, since 300 mod 256 is 44 and 100 / 2 is 50.
                if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
                    const unsigned i = sample(x, y, 0);
                    want[0] = float(i) / 255;
                    want[1] = float(255 - i) / 255;
                    want[2] = float(3 * i % 256) / 255;
                    want[3] = float(i / 2) / 255;
                } else if ((c.colorType & PNG_COLOR_MASK_COLOR) == 0) {
                    // Grey is copied to all three colour channels; alpha stays 1 unless the layout
                    // stores it.
                    want[0] = want[1] = want[2] = float(sample(x, y, 0)) * scale;
                    if (c.colorType & PNG_COLOR_MASK_ALPHA) want[3] = float(sample(x, y, 1)) * scale;
                } else {
                    for (int ch = 0; ch < ((c.colorType & PNG_COLOR_MASK_ALPHA) ? 4 : 3); ++ch)
                        want[ch] = float(sample(x, y, ch)) * scale;
                }
                // Every mismatch is counted, but only the first five are reported, so one
                // systematic error does not flood the log.
                for (int ch = 0; ch < 4; ++ch)
                    if (std::fabs(image.row(y)[x * 4 + ch] - want[ch]) > 1e-6f && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << ch << ": "
                                      << image.row(y)[x * 4 + ch] << " instead of " << want[ch];
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(SourceClip, ImageSequenceUsesTheNumbersOnDisk) {
    ScratchDir dir;
    quil::test::writeRampSequence(dir / "seq.%04d.png", 8, 6, 10, 13);
    // The rate is supplied because an image sequence carries none; the frame range comes from the
    // file numbers found on disk.
    const auto clip = openSourceClip(dir / "seq.%04d.png", 30.0);
    const ClipInfo& info = clip->info();
    EXPECT_EQ(info.first, 10);
    EXPECT_EQ(info.last, 13);
    EXPECT_EQ(info.fps, 30);
    EXPECT_EQ(info.width, 8);
    EXPECT_TRUE(info.alpha);  // the PNG writer always stores alpha
    RGBA frame;
    clip->read(12, frame);
    // Judging by these expectations, red at pixel (3, 5) is x / width, green y / height and blue a
    // level for frame 12, each within one 8-bit step.
    EXPECT_NEAR(frame.row(5)[3 * 4 + 0], 3.0f / 8, 1.0f / 255);
    EXPECT_NEAR(frame.row(5)[3 * 4 + 1], 5.0f / 6, 1.0f / 255);
    EXPECT_NEAR(frame.row(5)[3 * 4 + 2], 0.12f, 1.0f / 255);

    // A gap fails when it is reached, naming the frame.
    std::filesystem::remove(dir / "seq.0011.png");
    try {
        clip->read(11, frame);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Missing frame 11 of " + (dir / "seq.%04d.png") + ".");
    }
}

TEST(SourceClip, RefusesWhatItCannotRead) {
    ScratchDir dir;
    struct Case {
        const char* why;
        std::string path;
        std::optional<double> fps;
        std::string message;
    };
    std::filesystem::create_directories(dir / "empty");
    { std::FILE* f = std::fopen((dir / "junk.mp4").c_str(), "wb"); std::fputs("not a movie", f); std::fclose(f); }
    // The bad-rate case uses a folder with no frames, yet expects the rate message, so the rate is
    // checked before frames are matched. Likewise junk.mp4 with a rate gets the rate message, not
    // an open error.
    const Case cases[] = {
        {"missing file", dir / "none.mov", {}, "Source " + (dir / "none.mov") + " does not exist."},
        {"no frames match", dir / "empty/s.%04d.png", {}, "No frames match " + (dir / "empty/s.%04d.png") + "."},
        {"a bad frame rate", dir / "empty/s.%04d.png", 0.0, "Frame rate must be a positive number of frames per second."},
        {"a video keeps its rate", dir / "junk.mp4", 25.0, "--fps applies to image sequences and stills; a video keeps its own frame rate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            openSourceClip(c.path, c.fps);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    try {
        openSourceClip(dir / "junk.mp4");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // Only the prefix is fixed (rfind at position 0); the decoder's reason after it is not
        // compared.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open video " + (dir / "junk.mp4") + ": ", 0), 0u) << e.what();
    }
}

// Writes `frames` frames whose level is frame / 20 through the writer for `name`.
void writeVideo(const std::string& path, int w, int h, int frames, float alpha = 1) {
    // The frame count is given when the writer opens, before any frame is written.
    auto writer = openFrameWriter({path, w, h, 25, 0}, frames);
    for (int f = 0; f < frames; ++f) {
        RGBA p = quil::test::rampPicture(w, h, float(f) / 20.0f);
        // Scaling all four channels, alpha included, keeps the colour premultiplied by the new
        // alpha.
        for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] *= alpha;  // premultiplied
        writer->write(f, p.row(0), std::ptrdiff_t(w) * 4);
    }
    writer->finish();
}

TEST(VideoFiles, WrittenVideosReadBackFrameByFrame) {
    ScratchDir dir;
    writeVideo(dir / "v.mp4", 64, 48, 12);
    const auto clip = openSourceClip(dir / "v.mp4");
    const ClipInfo& info = clip->info();
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_DOUBLE_EQ(info.fps, 25);
    EXPECT_EQ(info.first, 0);
    EXPECT_EQ(info.last, 11);
    EXPECT_FALSE(info.alpha);
    // In order, then jumps back and forth: each frame is the one asked for.
    RGBA frame;
    // The order moves forward, jumps ahead, back, to the last frame and back to the start, so each
    // seek must still land on the requested frame.
    for (long long f : {0, 1, 2, 9, 3, 11, 10, 0}) {
        SCOPED_TRACE(f);
        clip->read(f, frame);
        ASSERT_EQ(frame.width, 64);
        const float* centre = frame.row(24) + 32 * 4;
        // Blue carries the frame's level f / 20, the ramp's varying channel.
        EXPECT_NEAR(centre[2], float(f) / 20.0f, 0.03f);  // 4:2:0 H.264 at high quality
        EXPECT_NEAR(centre[0], 0.5f, 0.03f);
        // The mp4 has no alpha (info.alpha is false), so alpha must read back as exactly 1.
        EXPECT_EQ(centre[3], 1.0f);
    }
    // Frame 12 is one past the last frame, 11.
    EXPECT_THROW(clip->read(12, frame), std::runtime_error);

    // Frames prepared ahead (decoded, kept compact) read back as the frame asked
    // for, in order or not, and reading a frame again gives the same pixels.
    const auto again = openSourceClip(dir / "v.mp4");
    RGBA direct;
    // Each pair prepares one frame and reads another; (7, 6) checks that preparing ahead does not
    // change what a read of an earlier frame returns.
    for (auto [prepared, asked] : std::vector<std::pair<long long, long long>>{{0, 0}, {1, 1}, {5, 5}, {7, 6}, {6, 6}}) {
        SCOPED_TRACE(std::to_string(prepared) + " prepared, " + std::to_string(asked) + " read");
        again->prepare(prepared);
        again->read(asked, frame);
        clip->read(asked, direct);
        EXPECT_EQ(maxDiff(frame, direct), 0.0f);
        again->read(asked, direct);
        EXPECT_EQ(maxDiff(frame, direct), 0.0f);
    }
    // Preparing past the last frame throws just as reading it does, and the clip can still read
    // afterwards.
    EXPECT_THROW(again->prepare(12), std::runtime_error);
    again->read(3, frame);
    EXPECT_NEAR((frame.row(24) + 32 * 4)[2], 3.0f / 20.0f, 0.03f);

    // ProRes 4444 keeps alpha; colour comes back straight.
    writeVideo(dir / "a.mov", 33, 20, 3, 0.5f);
    const auto withAlpha = openSourceClip(dir / "a.mov");
    EXPECT_TRUE(withAlpha->info().alpha);
    EXPECT_FALSE(withAlpha->info().premultiplied);
    withAlpha->read(2, frame);
    // Pixel (16, 10) of the 33 x 20 picture: alpha 0.5; blue for frame 2 is 2 / 20 = 0.1 once
    // divided by alpha; red is the horizontal ramp, 16 / 33.
    const float* p = frame.row(10) + 16 * 4;
    EXPECT_NEAR(p[3], 0.5f, 0.005f);
    EXPECT_NEAR(p[2], 0.1f, 0.01f);
    EXPECT_NEAR(p[0], 16.0f / 33, 0.01f);
}

// Decoder threads: every core for ordinary sizes, fewer for pictures whose
// per-thread frames would take more than the budget, never fewer than two.
TEST(VideoFiles, DecoderThreadsFollowThePictureSize) {
    // hardware_concurrency may return 0, so the core count is taken as at least 1.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    struct Case {
        int w, h, expected;
    };
    // Larger pictures cap the thread count harder, at 21 for 3840 x 2160, 5 for 7680 x 4320 and 2
    // for 16384 x 9000, never above the cores available.
    for (const Case& c : {Case{64, 48, cores}, Case{1920, 1080, cores}, Case{3840, 2160, std::min(cores, 21)},
                          Case{7680, 4320, std::min(cores, 5)}, Case{16384, 9000, std::min(cores, 2)}}) {
        EXPECT_EQ(decoderThreads(c.w, c.h), c.expected) << c.w << " x " << c.h;
    }
}

TEST(VideoFiles, TurnedRecordingsReadUprightAsTheForegroundShowsThem) {
    // Stored turned, with a display matrix saying how to turn them back: a phone's
    // portrait H.264 recording, and every turn and mirror in a lossless PNG movie.
    struct Case {
        quil::test::ClipCodec codec;
        int orientation;
        float meanTolerance;  // mean absolute difference from the foreground frame
    };
    // One H.264 case with orientation 6, then a lossless PNG case for each orientation code from 2
    // to 8.
    std::vector<Case> cases = {{quil::test::ClipCodec::h264, 6, 0.01f}};
    for (int code = 2; code <= 8; ++code) cases.push_back({quil::test::ClipCodec::png, code, 0.001f});
    for (const Case& c : cases) {
        const bool h264 = c.codec == quil::test::ClipCodec::h264;
        SCOPED_TRACE(std::string(h264 ? "H.264" : "PNG") + ", orientation " + std::to_string(c.orientation));
        const std::string path = quil::test::scratchPath("turned" + std::to_string(c.orientation) + (h264 ? ".mp4" : ".mov"));
        quil::test::writeClip(path, {.codec = c.codec, .width = 128, .height = 64, .frames = 10, .orientation = c.orientation});
        const auto clip = openSourceClip(path);
        const ClipInfo& info = clip->info();
        EXPECT_EQ(info.width, 128);
        EXPECT_EQ(info.height, 64);
        EXPECT_DOUBLE_EQ(info.pixelAspect, 1);
        quil::VideoSource foreground(path);
        RGBA frame;
        for (long long f : {0, 4, 9}) {
            SCOPED_TRACE(f);
            clip->read(f, frame);
            ASSERT_EQ(frame.width, 128);
            ASSERT_EQ(frame.height, 64);
            // The frame number drawn into each picture must match the frame requested, so reads
            // are not off by one after turning.
            EXPECT_EQ(quil::test::frameIndexShown(frame), f);
            // The same picture as the foreground reader's (premultiplied) frame.
            const quil::SharedRGBA shown = foreground.frame(double(f) / 25.0, false, 0, false);
            ASSERT_EQ(shown->width, 128);
            double sum = 0;
            for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
                const float a = frame.pixels[i + 3];
                for (int k = 0; k < 3; ++k) sum += std::fabs(frame.pixels[i + std::size_t(k)] * a - shown->pixels[i + std::size_t(k)]);
                sum += std::fabs(a - shown->pixels[i + 3]);
            }
            // The sum is divided by the number of samples, giving the mean difference per sample.
            EXPECT_LT(sum / double(frame.pixels.size()), c.meanTolerance);
        }
    }
}

// A cancel (Ctrl-C in the tool) stops a video's opening and decoding, which
// can take long, instead of waiting for them to end.
TEST(VideoFiles, ACancelStopsOpeningAndReading) {
    ScratchDir dir;
    writeVideo(dir / "v.mp4", 64, 48, 36);
    // With cancel already set, opening must fail at once, reporting a video that cannot be opened.
    std::atomic<bool> cancel{true};
    try {
        openSourceClip(dir / "v.mp4", {}, &cancel);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open video " + (dir / "v.mp4") + ": ", 0), 0u) << e.what();
    }
    cancel = false;
    // Cleared, the same flag lets the clip open and read frame 0; setting it again must stop the
    // next long decode.
    const auto clip = openSourceClip(dir / "v.mp4", {}, &cancel);
    RGBA frame;
    clip->read(0, frame);
    cancel = true;
    try {
        clip->read(30, frame);  // from the key frame at 0: thirty frames to decode
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + (dir / "v.mp4") + ": interrupted.");
    }
}

TEST(FrameWriter, RefusesOutputsItCannotMake) {
    ScratchDir dir;
    struct Case {
        const char* why;
        std::string path;
        int width, bits;
        long long frames;
        std::string message;
        double fps = 24;
    };
    // Covers several frames with no frame number, an odd H.264 width, the bit depths each image
    // format accepts, a frame pattern on a video name, and rates outside 0.001 to 1000 frames per
    // second, including NaN.
    const std::vector<Case> cases = {
        {"several frames into one image", dir / "out.png", 8, 0, 3,
         "Output " + (dir / "out.png") + " has no frame number (use a name such as out.%04d.png) for 3 frames."},
        {"odd size for H.264", dir / "out.mp4", 9, 0, 1,
         "H.264 output needs an even width and height (the source is 9 x 8); write a .mov or an image sequence."},
        {"unknown format", dir / "out.gif", 8, 0, 1,
         "Output " + (dir / "out.gif") + " must end in .png, .tif, .tiff, .mp4 or .mov."},
        {"PNG bits", dir / "o.%02d.png", 8, 32, 1, "PNG output takes --bits 8 or 16."},
        {"TIFF bits", dir / "o.%02d.tif", 8, 8, 1, "TIFF output is 32-bit float (--bits 32)."},
        {"video with a frame pattern", dir / "o.%02d.mov", 8, 0, 1,
         "A video output name takes no frame number: " + (dir / "o.%02d.mov") + "."},
        // A video source's own rate may be anything its file states.
        {"a rate the muxer cannot time", dir / "out.mp4", 8, 0, 1,
         "Output " + (dir / "out.mp4") + " needs a frame rate from 0.001 to 1000 frames per second, not 1e-06.", 1e-6},
        {"a rate above a frame per millisecond", dir / "out.mov", 8, 0, 1,
         "Output " + (dir / "out.mov") + " needs a frame rate from 0.001 to 1000 frames per second, not 1200.", 1200},
        {"no rate", dir / "out.mov", 8, 0, 1,
         "Output " + (dir / "out.mov") + " needs a frame rate from 0.001 to 1000 frames per second, not nan.", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            OutputSpec spec;
            spec.path = c.path;
            spec.width = c.width;
            spec.height = 8;
            spec.bits = c.bits;
            spec.fps = c.fps;
            openFrameWriter(spec, c.frames);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Every refused spec is rejected before any file is created in the folder.
    EXPECT_TRUE(dir.files().empty());
}

TEST(FrameWriter, AnUnfinishedVideoLeavesNothingBehind) {
    ScratchDir dir;
    const RGBA p = quil::test::rampPicture(16, 16, 0.5f);
    {
        // The writer expects five frames but is destroyed after three, without finish.
        auto writer = openFrameWriter({dir / "out.mp4", 16, 16, 24, 0}, 5);
        for (int f = 0; f < 3; ++f) writer->write(f, p.row(0), 64);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4")) << "written under its final name before it was complete";
    }
    // Destruction without finish must remove all partial output, under any name.
    EXPECT_TRUE(dir.files().empty());
    // A finished one replaces an older file of the same name.
    { std::FILE* f = std::fopen((dir / "out.mp4").c_str(), "wb"); std::fputs("old", f); std::fclose(f); }
    auto writer = openFrameWriter({dir / "out.mp4", 16, 16, 24, 0}, 1);
    writer->write(0, p.row(0), 64);
    writer->finish();
    // Finishing must replace the older file and leave no other file beside it; the video holds
    // just frame 0.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(openSourceClip(dir / "out.mp4")->info().last, 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runner/cli/source_clip.h"
#include "runner/cli/source_size.h"
#include "runner/cli/still_files.h"
#include "runner/support/scratch.h"
#include "tests/image/decode_files.h"
#include "tests/media/support/clip_writer.h"
#include "kit/png_claim.h"

// Sources whose files declare pictures too large to hold: a file of a few bytes
// can claim 32768 x 32768 pixels (16 GiB of float RGBA). They are refused from
// the declared size, before any pixel memory is taken, with a message that says
// what is supported; running out of memory on a large source that is allowed
// ends in a message too.
namespace {

using namespace quil::runner;
using quil::RGBA;
using quil::test::contains;
using quil::test::runTool;
using quil::test::ScratchDir;

const std::string kProbe = std::string("--bundle ") + QUIL_PROBE_BUNDLE;

std::string refusal(const std::string& path, long long w, long long h) {
    return "Source " + path + " is " + std::to_string(w) + " x " + std::to_string(h) +
           "; at most 16384 pixels per side and 150 megapixels are supported.";
}

// A complete PNG of 65 bytes declaring w x h pixels of 8-bit RGBA: its header,
// an empty compressed stream and the end chunk.
void writePngClaimingSize(const std::string& path, int w, int h) {
    quil::test::writeBytes(path, quil::test::pngClaimingSize(std::uint32_t(w), std::uint32_t(h), true));
}

// A little-endian TIFF of 8-bit grey strips declaring w x h, holding one byte
// of pixel data.
void writeTiffClaimingSize(const std::string& path, std::uint32_t w, std::uint32_t h) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const Entry entries[] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8},   {259, 3, 1, 1}, {262, 3, 1, 1},
                             {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 4, 1, h},   {279, 4, 1, 1}};
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 9, 0, 0, 0, 0x80};  // header, then the pixel at offset 8
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(std::size(entries), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);  // a SHORT sits in the first two bytes, as little-endian puts it
    }
    put(0, 4);  // no further directory
    quil::test::writeBytes(path, b);
}

TEST(SourceSize, LimitsTakeLargePlatesAndRefuseMore) {
    struct Case {
        long long w, h;
        bool ok;
    };
    const Case cases[] = {
        {16384, 8192, true},   // a 16K plate
        {16384, 9155, true},   // 149,995,520 pixels
        {16384, 9156, false},  // 150,011,904
        {12248, 12248, false}, // each side fits, the pixels do not
        {16385, 1, false},     {1, 16385, false},
        {0, 0, true},          // left to the readers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        if (c.ok) {
            EXPECT_NO_THROW(checkSourceSize("s.png", c.w, c.h));
            continue;
        }
        try {
            checkSourceSize("s.png", c.w, c.h);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), refusal("s.png", c.w, c.h));
        }
    }
}

TEST(SourceSize, FilesDeclaringHugePicturesAreRefusedBeforeReading) {
    ScratchDir dir;
    struct Case {
        const char* why;
        std::string source;   // as given to --source
        std::string refused;  // the file named in the message
        long long w, h;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"a 65-byte PNG", dir / "huge.png", dir / "huge.png", 32768, 32768,
         [&] { writePngClaimingSize(dir / "huge.png", 32768, 32768); }},
        {"a PNG with sides in range and too many pixels", dir / "square.png", dir / "square.png", 12300, 12300,
         [&] { writePngClaimingSize(dir / "square.png", 12300, 12300); }},
        {"a TIFF", dir / "huge.tif", dir / "huge.tif", 30000, 30000,
         [&] { writeTiffClaimingSize(dir / "huge.tif", 30000, 30000); }},
        {"a JPEG", dir / "huge.jpg", dir / "huge.jpg", 60000, 60000,
         [&] { quil::test::writeJpegClaimingSize(dir / "huge.jpg", 60000, 60000); }},
        {"a video", dir / "wide.mov", dir / "wide.mov", 16400, 8,
         [&] {
             quil::test::writeClip(dir / "wide.mov",
                                   {.codec = quil::test::ClipCodec::png, .width = 16400, .height = 8, .frames = 2});
         }},
        {"the first frame of a sequence", dir / "first.%04d.png", dir / "first.0001.png", 32768, 32768,
         [&] { writePngClaimingSize(dir / "first.0001.png", 32768, 32768); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        c.write();
        try {
            openSourceClip(c.source);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), refusal(c.refused, c.w, c.h));
        }
        const auto r = runTool("render " + kProbe + " --source " + c.source + " --out " + (dir / "out.%04d.png"));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "quillane: " + refusal(c.refused, c.w, c.h) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.0000.png"));
    }

    // A later frame of a sequence fails when it is reached, naming its file.
    quil::test::writeRampSequence(dir / "seq.%04d.png", 32, 24, 1, 2);
    writePngClaimingSize(dir / "seq.0003.png", 32768, 32768);
    const auto clip = openSourceClip(dir / "seq.%04d.png");
    RGBA frame;
    clip->read(1, frame);
    clip->read(2, frame);
    try {
        clip->read(3, frame);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), refusal(dir / "seq.0003.png", 32768, 32768));
    }

    // A picture at the side limit reads.
    const RGBA wide = quil::test::rampPicture(16384, 2, 0.5f);
    writePng(dir / "wide.png", wide.row(0), 16384, 2, 16384 * 4, 8);
    openSourceClip(dir / "wide.png")->read(0, frame);
    EXPECT_EQ(frame.width, 16384);
    EXPECT_EQ(frame.height, 2);
}

// A source within the limits on a machine without the memory for it: the
// tool says so instead of ending with a bare "std::bad_alloc".
TEST(SourceSize, RunningOutOfMemoryIsAClearFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit below allows";
#endif
    ScratchDir dir;
    // 16384 x 9155 pixels of 1-bit grey: a few kilobytes on disk, 2.4 GB as float RGBA.
    const int w = 16384, h = 9155;
    const std::string path = dir / "big.png";
    quil::test::writePng(path, w, h, std::vector<std::uint8_t>(std::size_t(w / 8) * h),
                         {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1});
    const std::string command = "ulimit -v 2000000; exec " + std::string(QUIL_TOOL) + " render " + kProbe +
                                " --source " + path + " --out " + (dir / "out.%04d.png") + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_EQ(out, "quillane: Cannot read " + path + ": not enough memory.\n");
}

}  // namespace

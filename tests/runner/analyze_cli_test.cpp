// `quillane analyze` on the product's bundle: the track lands in the project
// only when the analysis succeeds, with the range and region the command set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runner/cli/frame_writer.h"
#include "support/scratch.h"
#include "kit/file_bytes.h"

namespace {

using quil::test::contains;
using quil::test::runTool;
using quil::test::ScratchDir;

// QUIL_REAL_BUNDLE comes from the build, so every command runs against the built bundle.
const std::string kBundle = std::string(" --bundle ") + QUIL_REAL_BUNDLE;

// Smooth random texture in 0..1 (value noise, two octaves).
float texture(int x, int y) {
    // Hashes each integer lattice point to a value in 0..1 from the low 16 bits of the hash.
    auto lattice = [](int i, int j) {
        std::uint32_t h = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 0xffffu) / 65535.0f;
    };
    // Bilinear interpolation of the four lattice values around (u, v); floor keeps the cell right
    // for negative coordinates too, where truncation would not.
    auto noise = [&](double u, double v) {
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fx = u - i, fy = v - j;
        const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
        return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
    };
    // Octaves with periods of 19 and 7 pixels, weighted 0.6 and 0.4 so the sum stays within 0..1;
    // the offset of 50 makes the second octave read different lattice points than the first.
    return float(0.6 * noise(x / 19.0, y / 19.0) + 0.4 * noise(x / 7.0 + 50, y / 7.0));
}

// Frames 0..frames-1 of a 160 x 120 picture panning 2 pixels right per frame,
// as 8-bit PNG files "pan.%04d.png"; frame `blank` (if any) is plain grey.
std::string writePan(const ScratchDir& dir, int frames, int blank = -1) {
    const int w = 160, h = 120;
    const std::string pattern = dir / "pan.%04d.png";
    auto writer = quil::runner::openFrameWriter({pattern, w, h, 24, 8}, frames);
    std::vector<float> rgba(std::size_t(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pixel x of frame f samples the texture at x + 40 - 2f, so frame f + 1 at x shows
                // what frame f showed at x - 2: content moves 2 pixels right per frame. With 12
                // frames the sampled x never goes below 18.
                const float v = f == blank ? 0.5f : texture(x + 40 - 2 * f, y);
                // Interleaved RGBA floats, grey in all three colour channels and opaque alpha,
                // with a row stride of w * 4.
                float* p = &rgba[(std::size_t(y) * w + std::size_t(x)) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 1;
            }
        writer->write(f, rgba.data(), w * 4);
    }
    // Called once, after the last frame is written.
    writer->finish();
    return pattern;
}

TEST(AnalyzeCommand, StoresTheTrackInTheProject) {
    struct Case {
        const char* why;
        std::string options;
        std::string status;
        std::vector<std::string> inProject;
    };
    // The first sample of a stored track is always the identity; its header gives the first
    // analysed frame as start and the frame count, so range 2-9 stores "QUIL1 2 8". The project
    // text is JSON, where each line feed appears as backslash n.
    const Case cases[] = {
        {"the clip's range", "", "Analyzed 12 frames (0\u201311) \u00b7 minimum inlier ratio",
         {"\"start\": 0.0", "\"end\": 11.0", "\"trackData\": \"QUIL1 0 12\\n1 0 0 0 1\\n"}},
        {"typed range and region", " --frames 2-9 --region 0,0.1,1,0.9",
         "Analyzed 8 frames (2\u20139) \u00b7 minimum inlier ratio",
         {"\"start\": 2.0", "\"end\": 9.0", "\"top\": 0.1", "\"bottom\": 0.9", "\"trackData\": \"QUIL1 2 8\\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        const std::string source = writePan(dir, 12);
        const auto r = runTool("analyze --source " + source + " --project " + (dir / "shot.json") + c.options + kBundle);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, c.status)) << r.out;
        // Accepts either count, since the two cases analyse 12 and 8 frames.
        EXPECT_TRUE(contains(r.out, "timings: 12 frames") || contains(r.out, "timings: 8 frames")) << r.out;
        const std::string project = quil::test::readText(dir / "shot.json");
        for (const std::string& part : c.inProject) EXPECT_TRUE(contains(project, part)) << part << "\n" << project;
    }
}

// The analysis merges the track into the project's params and keeps the values that were already
// there.
TEST(AnalyzeCommand, KeepsTheProjectsOtherValues) {
    ScratchDir dir;
    const std::string source = writePan(dir, 6);
    {
        std::ofstream out(dir / "shot.json");
        out << "{\"params\": {\"layer1Blur\": 7.5, \"smoothing\": 0.25}}\n";
    }
    const auto r = runTool("analyze --source " + source + " --project " + (dir / "shot.json") + kBundle);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string project = quil::test::readText(dir / "shot.json");
    EXPECT_TRUE(contains(project, "\"layer1Blur\": 7.5")) << project;
    EXPECT_TRUE(contains(project, "\"smoothing\": 0.25")) << project;
    EXPECT_TRUE(contains(project, "\"trackData\": \"QUIL1 0 6\\n")) << project;
}

// A refused or failed analysis says why and leaves the project as it was.
TEST(AnalyzeCommand, FailuresLeaveTheProjectAlone) {
    struct Case {
        const char* why;
        int blank;
        std::string options;
        int status;
        std::string says;
    };
    // Refused or failed analyses exit with 1 and malformed options with 2. The blank grey frame 5
    // makes the track lost exactly there, and --frames 3-3 is one frame, below the minimum of two.
    const Case cases[] = {
        {"one frame", -1, " --frames 3-3", 1,
         "Not applied: Choose a range of 2\u201310000 frames. Previous tracking preserved."},
        {"region too narrow", -1, " --region 0,0,0.05,1", 1,
         "Not applied: Analysis region must have at least 10% width and height. Previous tracking preserved."},
        {"lost track", 5, "", 1, "Not applied: Tracking lost at frame 5."},
        {"region outside its range", -1, " --region 0,0,1,7", 1, "bottom 7 is outside its range"},
        {"region of three numbers", -1, " --region 0,0,1", 2, "--region takes four fractions L,T,R,B"},
        {"frames beyond the clip", -1, " --frames 0-40", 1, "The range exceeds available frames 0\u201311."},
    };
    // A valid two-sample track; after each failure the file must be unchanged byte for byte.
    const std::string before = "{\"params\": {\"trackData\": \"QUIL1 0 2\\n1 0 0 0 1\\n1 0 0 0 1\\n\"}}\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        const std::string source = writePan(dir, 12, c.blank);
        {
            std::ofstream out(dir / "shot.json");
            out << before;
        }
        const auto r = runTool("analyze --source " + source + " --project " + (dir / "shot.json") + c.options + kBundle);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
        EXPECT_EQ(quil::test::readText(dir / "shot.json"), before);
    }
    // Without a project there is nowhere to store the track.
    ScratchDir dir;
    // Leaving out --project is an option error, status 2.
    const auto r = runTool("analyze --source " + writePan(dir, 3) + kBundle);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "--source and --project are required")) << r.out;
}

// The project is written at the end: never over the clip being analysed.
TEST(AnalyzeCommand, AProjectThatIsTheSourceIsRefused) {
    ScratchDir dir;
    const std::string source = writePan(dir, 4);
    // The symlink checks that the refusal follows the link to the frame it names, while the
    // message quotes the project path as typed.
    std::filesystem::create_symlink(dir / "pan.0002.png", dir / "link.png");
    const std::string frame = quil::test::readText(dir / "pan.0002.png");
    for (const std::string& project : {dir / "pan.0002.png", dir / "link.png"}) {
        SCOPED_TRACE(project);
        const auto r = runTool("analyze --source " + source + " --project " + project + kBundle);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string says = "quillane: Project " + project + " would overwrite frame 2 of the source " + source + ".";
        EXPECT_TRUE(contains(r.out, says + "\n")) << r.out;
        // The frame must still be its original bytes, so the refusal happens before anything is
        // written.
        EXPECT_TRUE(quil::test::readText(dir / "pan.0002.png") == frame);
    }
}

}  // namespace

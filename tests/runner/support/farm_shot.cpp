/*
 * Builds the farm tests' shared shot once per test program. It writes 96 frames of a coloured
 * panning noise texture as a PNG sequence, runs the tool's analysis to store a track in the
 * project, then renders three layers given with --set into a reference sequence. farmShot keeps
 * the result in statics. sameFrames compares two PNG sequences byte for byte, decodedFrames
 * reduces a video to FFmpeg's per-frame checksums, and scriptLines splits a farm script into its
 * chunk lines and its join line.
 */
#include "runner/support/farm_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kit/file_bytes.h"
#include "runner/cli/frame_pattern.h"
#include "runner/cli/frame_writer.h"
#include "runner/support/scratch.h"

namespace quil::test {

namespace {

// Smooth random texture in 0..1 (value noise, two octaves): features the
// camera tracker can follow.
float texture(int x, int y) {
    // Hashes an integer grid point to a value in 0..1 (the low 16 bits over 65535), so the same
    // (i, j) gives the same value in every frame and the texture moves without changing.
    auto lattice = [](int i, int j) {
        std::uint32_t h = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 0xffffu) / 65535.0f;
    };
    auto noise = [&](double u, double v) {
        // Bilinear interpolation inside the cell holding (u, v), with fx and fy in [0, 1). floor
        // keeps negative coordinates right: x + 40 - 2f is negative from frame 21 on at x = 0,
        // reaching -150 at frame 95.
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fx = u - i, fy = v - j;
        const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
        return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
    };
    // Two octaves: a coarse one of 19-pixel cells weighted 0.6 and a fine one of 7-pixel cells
    // weighted 0.4, shifted by 50 cells so the two grids do not line up. The weights sum to 1, so
    // the result stays in 0..1.
    return float(0.6 * noise(x / 19.0, y / 19.0) + 0.4 * noise(x / 7.0 + 50, y / 7.0));
}

void makeShot(FarmShot& shot, const std::string& bundle) {
    const int w = 320, h = 180, frames = 96;
    const std::string dir = scratchPath("farm-shot");
    std::filesystem::create_directories(dir + "/ref");
    shot.source = dir + "/pan.%04d.png";
    shot.project = dir + "/shot.json";
    shot.reference = dir + "/ref/f.%04d.png";
    auto writer = runner::openFrameWriter({shot.source, w, h, 24, 8}, frames);
    std::vector<float> rgba(std::size_t(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Colour so the glass and the screen blend have something to show.
                const float v = texture(x + 40 - 2 * f, y + f / 3);
                // Interleaved RGBA in rows, 4 floats per pixel; the size_t keeps the index from
                // overflowing int.
                float* p = &rgba[(std::size_t(y) * w + std::size_t(x)) * 4];
                p[0] = v;
                p[1] = 0.8f * v + 0.1f;
                p[2] = 1 - v;
                p[3] = 1;
            }
        // The stride is given in floats, one row of w pixels times 4 channels.
        writer->write(f, rgba.data(), w * 4);
    }
    // Finished before the analysis reads the files.
    writer->finish();
    // bundle starts with its own space, so it can follow the project path directly.
    const std::string files = " --source " + shot.source + " --project " + shot.project + bundle;
    const ToolRun analysis = runTool("analyze" + files);
    ASSERT_EQ(analysis.status, 0) << analysis.out;
    ASSERT_TRUE(contains(analysis.out, "Analyzed 96 frames")) << analysis.out;
    // Values that contain spaces are quoted for the shell that runTool goes through.
    const char* const layers[] = {
        "layer1Enabled=1", "'layer1Asset=Olive branch'", "layer1Size=0.7", "layer1Blur=8", "layer1Parallax=1.6",
        "layer2Enabled=1", "'layer2Asset=Swaying linen / Video'", "layer2Loop=1", "layer2BlendMode=Screen",
        "layer2Size=0.9", "layer2Opacity=0.8",
        "layer3Enabled=1", "'layer3Material=Glass / drinking glass'", "layer3Size=0.4", "layer3X=0.7",
        "layer3Refraction=120", "layer3Parallax=2",
    };
    std::string edits;
    for (const char* e : layers) edits += std::string(" --set ") + e;
    // The same source and project with the layer edits added; its output is the reference the farm
    // runs are compared against.
    const ToolRun render = runTool("render" + files + edits + " --out " + shot.reference);
    ASSERT_EQ(render.status, 0) << render.out;
}

}  // namespace

const FarmShot& farmShot(const std::string& bundle) {
    static FarmShot shot;
    static bool made = false;
    if (!made) {
        makeShot(shot, bundle);
        // A failed step leaves made false, so a later call tries again; this call returns the
        // partly filled shot.
        if (testing::Test::HasFatalFailure()) return shot;
        made = true;
    }
    return shot;
}

bool sameFrames(const std::string& a, const std::string& b, long long first, long long last, std::string& why) {
    // Each pattern gives the path of any frame number, so two sequences are walked frame by frame
    // together.
    const auto pa = runner::parseFramePattern(a), pb = runner::parseFramePattern(b);
    for (long long f = first; f <= last; ++f) {
        const std::string fa = pa->path(f), fb = pb->path(f);
        // A frame missing on either side fails the comparison.
        if (!std::filesystem::exists(fa) || !std::filesystem::exists(fb)) {
            why = "frame " + std::to_string(f) + " is missing";
            return false;
        }
        // Whole file bytes are compared, not decoded pixels, so two identical pictures encoded
        // differently count as different.
        if (readBytes(fa) != readBytes(fb)) {
            why = "frame " + std::to_string(f) + " differs";
            return false;
        }
    }
    return true;
}

std::string decodedFrames(const std::string& video) {
    std::string quoted = "'";
    // Single-quotes the path for the shell: each quote becomes '\'' (close, escaped quote,
    // reopen), so a'b becomes 'a'\''b'.
    for (char c : video) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The framemd5 output goes to stdout; its header lines start with '#' and are dropped below.
    const ToolRun run = runShell("ffmpeg -v error -nostdin -i " + quoted + "' -f framemd5 -");
    std::istringstream lines(run.out);
    std::string line, frames;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') frames += line + "\n";
    // On failure the tool's output is returned in place of checksums, so an equality check that
    // fails also shows the reason.
    return run.status == 0 ? frames : "ffmpeg failed: " + run.out;
}

ScriptLines scriptLines(const std::string& path) {
    std::ifstream in(path);
    ScriptLines lines;
    std::string line, section;
    while (std::getline(in, line)) {
        // A header switches the section. Lines before "# chunks" are ignored, and a later join
        // line replaces an earlier one.
        if (line == "# chunks" || line == "# join") section = line;
        else if (!line.empty() && line[0] != '#' && section == "# chunks") lines.chunks.push_back(line);
        else if (!line.empty() && line[0] != '#' && section == "# join") lines.join = line;
    }
    return lines;
}

}  // namespace quil::test

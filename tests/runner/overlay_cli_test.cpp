/*
 * Runs the quillane tool end to end and checks that render --overlay paints the probe plug-in's
 * cross into each written frame, for both overlay versions and at overlay scales 1 and 2, and that
 * bad options or missing support fail with the expected status and message. Shot makes a scratch
 * directory holding a 64 x 48 ramp sequence that each render uses as its source, read at frames 1
 * and 2. readFrame opens a written or source sequence through the source-clip reader, and at and
 * red sample it in y-up coordinates, so the points in the cases match the cross's canonical
 * position.
 */
#include <gtest/gtest.h>

#include <string>

#include "runner/cli/source_clip.h"
#include "runner/support/scratch.h"

// `quillane render --overlay`: the probe's overlay (a red cross at the
// canonical point ("crossX", "crossY"), default (32, 24), 8 screen pixels each
// way, 2 wide) drawn over the written frames. Canonical coordinates are output
// pixels here (pixel aspect 1), y up.
namespace {

using quil::RGBA;
using quil::test::contains;
using quil::test::runShell;
using quil::test::runTool;
using quil::test::ScratchDir;
using quil::test::ToolRun;

const std::string kProbe = std::string("--bundle ") + QUIL_PROBE_BUNDLE;

struct Shot {
    ScratchDir dir;
    // Members are built in declaration order, so dir exists before source is formed from it;
    // swapping the two lines would build the path from an unconstructed directory.
    std::string source = dir / "seq.%04d.png";
    Shot() { quil::test::writeRampSequence(source, 64, 48, 1, 2); }
};

RGBA readFrame(const std::string& path, long long frame) {
    RGBA p;
    quil::runner::openSourceClip(path)->read(frame, p);
    return p;
}

// Pixel (x, y) in the host's coordinates (y up) of a picture stored top row first.
const float* at(const RGBA& p, int x, int y) { return p.row(p.height - 1 - y) + x * 4; }
// Strong red with almost no green, so the white frame and other colours never count. For a 48-row
// frame, at(p, 32, 24) reads stored row 23.
bool red(const RGBA& p, int x, int y) { return at(p, x, y)[0] > 0.95f && at(p, x, y)[1] < 0.05f; }

TEST(RenderOverlay, DrawsTheCrossWhereTheOverlaySaysInEveryVersionAndScale) {
    Shot shot;
    struct Case {
        const char* args;
        std::vector<std::pair<int, int>> onCross, offCross;
    };
    // At scale 1 the bars reach 8 pixels from (32, 24), so x 38 is on and 44 off; at scale 2 they
    // reach 16, so 44 is on and 50 off. The 2-wide horizontal bar covers rows 23 and 24, which is
    // why (26, 23) counts as on; (36, 28) lies between the bars.
    const Case cases[] = {
        {"--overlay", {{32, 24}, {38, 24}, {32, 30}, {26, 23}}, {{44, 24}, {36, 28}}},
        {"--overlay 2", {{32, 24}, {38, 24}}, {{44, 24}}},
        {"--overlay 1", {{32, 24}, {38, 24}, {32, 30}, {26, 23}}, {{44, 24}, {36, 28}}},
        {"--overlay --overlay-scale 2", {{32, 24}, {44, 24}, {32, 38}}, {{50, 24}, {36, 28}}},
        {"--overlay 1 --overlay-scale 2", {{32, 24}, {44, 24}, {32, 38}}, {{50, 24}, {36, 28}}},
        {"--overlay --set crossX=12 --set crossY=30", {{12, 30}, {18, 30}}, {{32, 24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = shot.dir / "o.%04d.png";
        const ToolRun r = runTool("render " + kProbe + " --source " + shot.source + " --out " + out + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        // Both frames are checked to show the overlay is drawn on every frame, not just the first.
        for (long long f : {1, 2}) {
            const RGBA got = readFrame(out, f), source = readFrame(shot.source, f);
            for (auto [x, y] : c.onCross) EXPECT_TRUE(red(got, x, y)) << "frame " << f << " at " << x << ", " << y;
            for (auto [x, y] : c.offCross) EXPECT_FALSE(red(got, x, y)) << "frame " << f << " at " << x << ", " << y;
            // Away from the overlay the frame is the render's.
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(at(got, 20, 36)[ch], at(source, 20, 36)[ch]);
        }
    }
    // Without --overlay nothing is drawn.
    const ToolRun plain = runTool("render " + kProbe + " --source " + shot.source + " --out " + (shot.dir / "p.%04d.png"));
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_FALSE(red(readFrame(shot.dir / "p.%04d.png", 1), 32, 24));
}

TEST(RenderOverlay, RefusalsAreClear) {
    Shot shot;
    // Built from QUIL_TOOL as a whole shell line, so cases can put environment assignments in
    // front of it for runShell.
    const std::string base = std::string(QUIL_TOOL) + " render " + kProbe + " --source " + shot.source + " --out " +
                             (shot.dir / "o.%04d.png");
    struct Case {
        const char* what;
        std::string command;
        int status;
        const char* says;
    };
    // Refusals at run time exit with 1 and bad options with 2. Only the start of the OpenGL
    // message is fixed, since the reason follows it.
    const Case cases[] = {
        {"a plug-in without an overlay", "QUIL_PROBE_NO_OVERLAY=1 " + base + " --overlay", 1,
         "quillane: The plug-in registers no overlay."},
        {"no OpenGL here", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent " + base + " --overlay 1", 1,
         "quillane: Cannot draw the version-1 overlay: "},
        {"scale zero", base + " --overlay --overlay-scale 0", 2,
         "--overlay-scale takes a number above 0 and at most 100."},
        {"scale not a number", base + " --overlay --overlay-scale big", 2,
         "--overlay-scale takes a number above 0 and at most 100."},
        {"version 3 is no version", base + " --overlay 3", 2, "unknown option \"3\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = runShell(c.command);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    }
    const ToolRun help = runTool("render --help");
    EXPECT_TRUE(contains(help.out, "--overlay [1|2]")) << help.out;
    EXPECT_TRUE(contains(help.out, "--overlay-scale S")) << help.out;
}

}  // namespace

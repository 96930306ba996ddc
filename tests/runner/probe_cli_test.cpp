/*
 * Runs the `probe` command on PNG files made in a scratch folder and checks its exit status and
 * the lines it prints, one case per expectation. The case's `why` is set as the trace, so a
 * failure names the case. One file is stored 24 x 16 with orientation 6, one has no orientation,
 * and one is a PNG under a .mov name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runner/support/scratch.h"
#include "tests/image/decode_files.h"

// `quillane probe`: what the effect makes of a foreground file, as the user reads it.
namespace {

using quil::test::contains;
using quil::test::runTool;
using quil::test::ScratchDir;
using quil::test::ToolRun;

TEST(ProbeCommand, StillsAsShownAndRefusals) {
    ScratchDir dir;
    // 24 x 16 as stored; orientation 6 shows it 16 x 24.
    const auto pixels = quil::test::flat(24, 16, {90, 120, 150});
    auto exif = quil::test::exifWithOrientation(6);
    exif.erase(exif.begin(), exif.begin() + 6);
    quil::test::writePng(dir / "turned.png", 24, 16, pixels, {.colorType = PNG_COLOR_TYPE_RGB, .exif = exif});
    quil::test::writePng(dir / "plain.png", 24, 16, pixels, {.colorType = PNG_COLOR_TYPE_RGB});
    // still.mov is a byte copy of plain.png, so only its name claims a movie, and the case expects
    // status 1 with a refusal line.
    std::filesystem::copy_file(dir / "plain.png", dir / "still.mov");

    struct Case {
        const char* why;
        std::string file;
        int status;
        std::string says;
        std::string never;
    };
    // An empty `never` means the case checks no absent text.
    const Case cases[] = {
        {"a turned photo is measured upright", "turned.png", 0, "  still:          16 x 24 pixels\n", ""},
        {"and says it was turned", "turned.png", 0,
         "  orientation:    6 (turned upright as the effect shows it; stored 24 x 16)\n", ""},
        {"a plain still says nothing of orientation", "plain.png", 0, "  still:          24 x 16 pixels\n",
         "orientation"},
        {"a still named .mov is no movie", "still.mov", 1,
         "  refused:        Cannot open foreground video. Use a local MOV or MP4 file.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun r = runTool("probe " + (dir / c.file));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
        if (!c.never.empty()) {
            EXPECT_FALSE(contains(r.out, c.never)) << r.out;
        }
    }
}

}  // namespace

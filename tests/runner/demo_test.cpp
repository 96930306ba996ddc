#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "runner/cli/source_clip.h"
#include "runner/support/scratch.h"

// `quillane demo`: with no input files it renders its generated shot with three
// layers into a video and a contact sheet, and says where they are.
namespace {

using namespace quil::runner;

TEST(DemoCommand, RendersTheShotAndTheContactSheet) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    quil::test::ScratchDir dir;
    const quil::test::ToolRun r =
        quil::test::runTool(std::string("demo --bundle ") + QUIL_REAL_BUNDLE + " --out " + (dir / "demo"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string video = dir / "demo/quillane-demo.mp4", sheet = dir / "demo/contact-sheet.png";
    EXPECT_TRUE(quil::test::contains(r.out, "demo video:    " + video + "\n")) << r.out;
    EXPECT_TRUE(quil::test::contains(r.out, "contact sheet: " + sheet + "\n")) << r.out;

    const auto clip = openSourceClip(video);
    EXPECT_EQ(clip->info().width, 1280);
    EXPECT_EQ(clip->info().height, 720);
    EXPECT_EQ(clip->info().last + 1, 60);
    // Three columns and two rows of 400 x 225 thumbnails with 8-pixel gaps.
    const auto picture = openSourceClip(sheet);
    EXPECT_EQ(picture->info().width, 8 + 3 * 408);
    EXPECT_EQ(picture->info().height, 8 + 2 * 233);
    // The first and last thumbnails differ: the camera moves.
    quil::RGBA p;
    picture->read(0, p);
    const float* first = p.row(8 + 112) + (8 + 200) * 4;
    const float* last = p.row(241 + 112) + (824 + 200) * 4;
    EXPECT_GT(std::fabs(first[0] - last[0]) + std::fabs(first[1] - last[1]) + std::fabs(first[2] - last[2]), 0.01f);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"demo"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "demo"), std::filesystem::directory_iterator()), 2);
#endif
}

}  // namespace

/*
 * Checks the scene-control helpers one free function at a time: blur defaults per material, the
 * effect of resetting a layer, the seconds of video left and the playback range, whether a source
 * counts as video, and the texts shown for a layer. Each test builds a plain SceneLayer, sets only
 * the fields the helper reads, and checks the returned value, so no state is shared between tests.
 */
#include "studio/scene_controls.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SceneControls, BlurResetsTo18ForGlassAnd48Otherwise) {
    // Each pair is a glass kind and its expected default blur: kind 0 means no glass and gets 48,
    // and each glass kind listed gets 18.
    const int kinds[][2] = {{0, 48}, {1, 18}, {6, 18}, {9, 18}};
    for (const auto& k : kinds) {
        quil::SceneLayer l;
        l.glass = k[0];
        EXPECT_EQ(quil::blurDefault(l), k[1]) << k[0];
    }
}

// Every field is set away from its default, so the test can see which ones the reset restores and
// which it keeps. The source, timing, visibility and roughness are kept.
TEST(SceneControls, ResetKeepsTheSourceTimingAndVisibility) {
    quil::SceneLayer l;
    l.reference = 3;
    l.glass = 6;
    l.asset = 9;
    l.file = "/u/a.png";
    l.enabled = true;
    l.loop = false;
    l.videoStart = 5;
    l.videoOffset = 2;
    l.roughness = 0.4;
    l.placement = {.x = 0.1, .y = 0.2, .size = 2, .angle = 40, .parallax = 7, .opacity = 0.3, .exposure = 1,
                   .flipH = true, .flipV = true, .depthZoom = true, .blendMode = 4};
    l.blurStyle = 2;
    l.blur = 100;
    l.refraction = 0.05;
    l.dispersion = 0.3;
    l.clarity = 20;
    l.tiltX = 30;
    l.tiltY = -40;
    quil::resetLayer(l);
    const quil::Layer& p = l.placement;
    EXPECT_EQ(p.x, 0.5);
    EXPECT_EQ(p.y, 0.5);
    EXPECT_EQ(p.size, 1);
    EXPECT_EQ(p.angle, 0);
    // Parallax ends at 3, the value of reference in this layer.
    EXPECT_EQ(p.parallax, 3);
    EXPECT_EQ(p.opacity, 1);
    EXPECT_EQ(p.exposure, 0);
    EXPECT_FALSE(p.flipH || p.flipV || p.depthZoom);
    EXPECT_EQ(p.blendMode, 0);
    EXPECT_EQ(l.blurStyle, 0);
    // Blur takes the glass default of 18, because the layer is still glass kind 6.
    EXPECT_EQ(l.blur, 18);
    // Refraction is compared after scaling to a 1920-pixel width, where its default is 36.
    EXPECT_EQ(l.refraction * 1920, 36);
    EXPECT_EQ(l.dispersion, 0.08);
    EXPECT_EQ(l.clarity, 80);
    EXPECT_EQ(l.tiltX, 0);
    EXPECT_EQ(l.tiltY, 0);
    EXPECT_EQ(l.glass, 6);
    EXPECT_EQ(l.asset, 9);
    EXPECT_EQ(l.file, "/u/a.png");
    EXPECT_TRUE(l.enabled);
    EXPECT_FALSE(l.loop);
    EXPECT_EQ(l.videoStart, 5);
    EXPECT_EQ(l.videoOffset, 2);
    EXPECT_EQ(l.roughness, 0.4);
}

// The shot frame is 48 / 24 = 2 seconds. Started at frame 0, a 5 s movie has 5 - 2 = 3 s left.
// With an offset of 1.5 s, 3.5 s are played, leaving 1.5. With an offset of 4 s it is past its
// end, and the result is 0 rather than negative. Starting at frame 96, 4 s after the shot frame,
// or looping, leaves the whole 5 s.
TEST(SceneControls, VideoPreviewTimeRunsToTheEndOfTheLongestVideo) {
    struct Case {
        const char* how;
        bool loop;
        double videoStart, videoOffset;  // frames, seconds; the shot frame is 48 at 24 fps
        double duration, want;
    };
    const Case cases[] = {
        {"started 2 s before the frame", false, 0, 0, 5, 3},
        {"looping", true, 0, 0, 5, 5},
        {"starts after the frame", false, 96, 0, 5, 5},
        {"offset 1.5 s into the movie", false, 0, 1.5, 5, 1.5},
        {"already over", false, 0, 4, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        quil::SceneLayer l;
        l.loop = c.loop;
        l.timelineFrame = 48;
        l.fps = 24;
        l.videoStart = c.videoStart;
        l.videoOffset = c.videoOffset;
        EXPECT_DOUBLE_EQ(quil::remainingSeconds(l, c.duration), c.want);
    }
    // The playback range is the largest duration, but never under 0.1 s, which is also what an
    // empty list gives.
    EXPECT_EQ(quil::playbackMaximum(std::vector<double>{}), 0.1);
    EXPECT_EQ(quil::playbackMaximum(std::vector<double>{0, 0.05}), 0.1);
    EXPECT_EQ(quil::playbackMaximum(std::vector<double>{3, 1, 2.5}), 3);
}

TEST(SceneControls, VideoSourcesAndTheTextsThatDescribeALayer) {
    struct Case {
        const char* how;
        int glass, asset;
        std::string file;
        bool enabled, video, plays;
        const char* note;
    };
    const char* drag = "Drag in Camera to position the layer";
    const char* moving = "Video foreground \u00b7 Play previews motion over this shot frame";
    const char* glass = "Local refraction \u00b7 live shot preview";
    // A user file overrides the asset in either direction, and the extension's case is ignored. A
    // glass layer is never a video source, even over a movie. A hidden movie still counts as video
    // and keeps the motion note, but does not play.
    const Case cases[] = {
        {"included still", 0, 12, "", true, false, false, drag},
        {"included movie", 0, 22, "", true, true, true, moving},
        {"included movie, hidden", 0, 22, "", false, true, false, moving},
        {"user movie over a still asset", 0, 12, "/u/clip.MP4", true, true, true, moving},
        {"user still over a movie asset", 0, 22, "/u/still.png", true, false, false, drag},
        {"glass over a movie", 6, 22, "/u/clip.mov", true, false, false, glass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        quil::SceneLayer l;
        l.glass = c.glass;
        l.asset = c.asset;
        l.file = c.file;
        l.enabled = c.enabled;
        EXPECT_EQ(quil::sourceIsVideo(l), c.video);
        EXPECT_EQ(quil::playsInPreview(l), c.plays);
        EXPECT_EQ(quil::mediaNote(l), c.note);
    }
    quil::SceneLayer l;
    l.reference = 3;
    l.placement.parallax = 6;
    // Both values are printed with two decimals and a multiplication sign.
    EXPECT_EQ(quil::depthDetail(l), "2.00\u00d7 depth scale \u00b7 6.00\u00d7 parallax");
    l.placement.parallax = 0.1;
    EXPECT_EQ(quil::depthDetail(l), "0.08\u00d7 depth scale \u00b7 0.10\u00d7 parallax");
}

}  // namespace

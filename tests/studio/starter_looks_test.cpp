/*
 * Checks the starter looks: a fixed list of eight named presets and the function that applies one
 * of them to the three scene layers. Applying a look rewrites layer 1 from a common base plus the
 * look's own values and drops its cached media. Layer 1 keeps every field the base does not name.
 * Layers 2 and 3 are only disabled and emptied. A new set of layers is returned, leaving the input
 * unchanged, and an index outside the list throws.
 */
#include "studio/starter_looks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/thrown_message.h"

namespace {

using quil::test::thrownMessage;

// Layers as the studio might hold them when a look is picked: every field away
// from both the defaults and the look base, media loaded.
quil::SceneLayers busyLayers() {
    quil::SceneLayers layers;
    for (int i = 0; i < 3; ++i) {
        quil::SceneLayer& l = layers[i];
        l.placement = {.x = 0.3, .y = 0.4, .size = 0.7, .angle = 12, .parallax = 6, .opacity = 0.5,
                       .exposure = 1.5, .flipH = true, .flipV = true, .depthZoom = true, .blendMode = 3};
        l.image = std::make_shared<const quil::RGBA>(2, 2);
        l.unblurred = std::make_shared<const quil::RGBA>(4, 4);
        l.videoPath = "/v/clip.mov";
        l.name = "before";
        l.file = "/home/u/file.png";
        l.enabled = true;
        l.mediaChanged = false;
        l.linear = true;
        // The reference differs per slot (2.5, 3.5, 4.5), so a look that takes the slot's own
        // reference can be told apart from a fixed value.
        l.reference = 2.5 + i;
        l.imageScale = 0.5;
        l.mix = 0.8;
        l.blur = 3;
        l.sourceAspect = 1.7;
        l.depthAnchor = {0.2, 0.3};
        l.motion = {0.9, 0.1, 0.01, 0.02, 0.7};
        // 120 is the frame a look is expected to copy into videoStart.
        l.timelineFrame = 120;
        l.fps = 25;
        l.videoStart = 9;
        l.videoOffset = 4;
        l.loop = false;
        l.glass = 3;
        // 7 is the asset that look 2 keeps.
        l.asset = 7;
        l.blurStyle = 2;
        l.tiltX = 10;
        l.tiltY = -10;
        l.refraction = 0.05;
        l.roughness = 0.002;
        l.dispersion = 0.3;
        l.clarity = 10;
    }
    return layers;
}

TEST(StarterLooks, NamesInIndexOrder) {
    const std::vector<std::string> want = {"Near leaves",  "Soft chain-link", "Close prism",       "Sheer linen",
                                           "Open doorway", "Event guest",     "Passing edge wipe", "String-light bokeh"};
    // Both the order and the exact spelling of the names are compared.
    EXPECT_EQ(quil::starterLooks(), want);
}

TEST(StarterLooks, UnknownIndexIsRefused) {
    for (int index : {-1, 8, 1000}) {
        SCOPED_TRACE(index);
        // The thrown message is compared for an index below zero, one just past the last look and
        // one far out.
        EXPECT_EQ(thrownMessage([&] { quil::starterLook(index, busyLayers()); }), "Unknown starter look.");
    }
}

TEST(StarterLooks, LayerOneGetsTheLookExactly) {
    // R: the slot's own reference proximity (2.5 for layer 1 here).
    constexpr double R = 2.5;
    struct Look {
        int index;
        const char* name;
        int asset, glass;
        double x, y, size, angle, parallax, opacity, exposure, blur;
        bool depthZoom, loop;
        int blurStyle;
    };
    // Looks 5 and 6 take their parallax from the slot's reference. Look 2 keeps the previous asset
    // and is the only one with a glass (5). Only look 4 is depth-aware, only look 6 stops looping
    // and only look 7 uses blur style 1.
    const Look looks[] = {
        {0, "Near Leaves Wide", 45, 0, 0.1, 0.75, 1.5, 25, 4.0, 1, -0.7, 64, false, true, 0},
        {1, "Chain-link / Center", 18, 0, 0.5, 0.5, 1.9, -8, 4.0, 1, -1.0, 72, false, true, 0},
        {2, "Handheld prism", 7 /* kept */, 5, 0.93, 0.6, 1.15, 23, 4.0, 1, 0, 14, false, true, 0},
        {3, "Swaying linen / Video", 22, 0, 0.03, 0.5, 1.8, 0, 4.0, 0.94, 0, 72, false, true, 0},
        {4, "Open Door / Charcoal", 58, 0, 0.5, 0.5, 1.0, 0, 2.2, 1, 0, 32, true, true, 0},
        {5, "Event guest / Video", 59, 0, 0.22, 0.5, 1.4, 0, R, 1, 0, 84, false, true, 0},
        {6, "Passing guest wipe / Video", 60, 0, 0.5, 0.5, 1.15, 0, R, 1, 0, 84, false, false, 0},
        {7, "String lights / 16:9", 53, 0, 0.5, 0.16, 1.25, 0, 4.0, 0.75, 0, 64, false, true, 1},
    };
    const quil::SceneLayers before = busyLayers();
    for (const Look& w : looks) {
        SCOPED_TRACE("look " + std::to_string(w.index));
        const quil::SceneLayers after = quil::starterLook(w.index, before);
        const quil::SceneLayer& l = after[0];
        const quil::SceneLayer& b = before[0];
        EXPECT_EQ(l.name, w.name);
        EXPECT_EQ(l.asset, w.asset);
        EXPECT_EQ(l.glass, w.glass);
        // The comparisons are exact, since the look's values are expected to be copied, not
        // computed.
        EXPECT_EQ(l.placement.x, w.x);
        EXPECT_EQ(l.placement.y, w.y);
        EXPECT_EQ(l.placement.size, w.size);
        EXPECT_EQ(l.placement.angle, w.angle);
        EXPECT_EQ(l.placement.parallax, w.parallax);
        EXPECT_EQ(l.placement.opacity, w.opacity);
        EXPECT_EQ(l.placement.exposure, w.exposure);
        EXPECT_EQ(l.blur, w.blur);
        EXPECT_EQ(l.placement.depthZoom, w.depthZoom);
        EXPECT_EQ(l.loop, w.loop);
        EXPECT_EQ(l.blurStyle, w.blurStyle);
        // The base every look starts from.
        EXPECT_TRUE(l.enabled);
        EXPECT_TRUE(l.mediaChanged);
        EXPECT_EQ(l.file, "");
        EXPECT_FALSE(l.placement.flipH);
        EXPECT_FALSE(l.placement.flipV);
        EXPECT_EQ(l.placement.blendMode, 0);
        EXPECT_EQ(l.tiltX, 0);
        EXPECT_EQ(l.tiltY, 0);
        EXPECT_EQ(l.refraction, 0.0125);
        EXPECT_EQ(l.dispersion, 0.045);
        EXPECT_EQ(l.clarity, 88);
        // The video restarts at the frame the timeline stood on, 120 here, with no offset.
        EXPECT_EQ(l.videoStart, b.timelineFrame);
        EXPECT_EQ(l.videoOffset, 0);
        // Cached media goes; what the base does not name stays.
        EXPECT_EQ(l.image, nullptr);
        EXPECT_EQ(l.unblurred, nullptr);
        EXPECT_EQ(l.video, nullptr);
        EXPECT_EQ(l.videoPath, "");
        EXPECT_EQ(l.roughness, b.roughness);
        EXPECT_EQ(l.imageScale, b.imageScale);
        EXPECT_EQ(l.mix, b.mix);
        EXPECT_EQ(l.sourceAspect, b.sourceAspect);
        EXPECT_EQ(l.depthAnchor.x, b.depthAnchor.x);
        EXPECT_EQ(l.motion.a, b.motion.a);
        EXPECT_EQ(l.linear, b.linear);
        EXPECT_EQ(l.reference, b.reference);
        EXPECT_EQ(l.timelineFrame, b.timelineFrame);
        EXPECT_EQ(l.fps, b.fps);
    }
}

TEST(StarterLooks, LayersTwoAndThreeAreOnlyDisabledAndEmptied) {
    const quil::SceneLayers before = busyLayers();
    // Every look is applied to the same busy input, so each slot is compared against identical
    // before values.
    for (int index = 0; index < quil::kStarterLookCount; ++index) {
        SCOPED_TRACE("look " + std::to_string(index));
        const quil::SceneLayers after = quil::starterLook(index, before);
        for (int i = 1; i < 3; ++i) {
            const quil::SceneLayer& l = after[i];
            const quil::SceneLayer& b = before[i];
            EXPECT_FALSE(l.enabled);
            EXPECT_EQ(l.image, nullptr);
            EXPECT_EQ(l.unblurred, nullptr);
            EXPECT_EQ(l.video, nullptr);
            EXPECT_EQ(l.videoPath, "");
            // Apart from being disabled and losing media, each slot keeps its settings, name, file
            // and asset included.
            EXPECT_EQ(l.name, b.name);
            EXPECT_EQ(l.file, b.file);
            EXPECT_EQ(l.asset, b.asset);
            EXPECT_EQ(l.glass, b.glass);
            EXPECT_EQ(l.mediaChanged, b.mediaChanged);
            EXPECT_EQ(l.placement.x, b.placement.x);
            EXPECT_EQ(l.placement.parallax, b.placement.parallax);
            EXPECT_EQ(l.placement.blendMode, b.placement.blendMode);
            EXPECT_EQ(l.blur, b.blur);
            EXPECT_EQ(l.clarity, b.clarity);
            EXPECT_EQ(l.loop, b.loop);
            EXPECT_EQ(l.videoStart, b.videoStart);
        }
    }
    // The input is never changed.
    EXPECT_NE(before[1].image, nullptr);
    EXPECT_TRUE(before[2].enabled);
}

}  // namespace

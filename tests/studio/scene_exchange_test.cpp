/*
 * Checks the exchange between the host effect and the studio. A host image becomes a scene
 * backdrop: its size, its row order, nearest sampling and alpha handling. Single layer values
 * follow: frame-rate fallback, layer names, glass softness and the preview image size. sceneEdits
 * compares the layers before the studio with a SceneResult and yields the parameter writes.
 * HostImage and unchanged build inputs for these tests.
 */
#include "studio/scene_exchange.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/catalog.h"

namespace {

using quil::PixelSize;
using quil::SceneEdit;

TEST(SceneBackdrop, SizeKeepsTheAspectAtMost1280WideAndAtLeastOneRow) {
    struct Case {
        int w, h;
        PixelSize want;
    };
    // The width is capped at 1280, with the height scaled and rounded and kept at least 1, e.g.
    // 1080 x 1280 / 1921 = 719.6 gives 720 and 3 x 1280 / 2000 = 1.92 gives 2. A portrait 720 x
    // 1280 is kept, since only the width is capped. A zero side gives 0 x 0.
    const Case cases[] = {
        {3840, 2160, {1280, 720}}, {720, 1280, {720, 1280}}, {4000, 1, {1280, 1}},
        {1280, 720, {1280, 720}},  {1921, 1080, {1280, 720}}, {2000, 3, {1280, 2}},  // 1.92 rounds up
        {0, 10, {0, 0}},           {10, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const PixelSize got = quil::backdropSize(c.w, c.h);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
    }
}

// A host image whose pixel (column c, row r counted from the top) holds
// R = c, G = r, B = 0.5, A = alpha, stored bottom row first.
struct HostImage {
    int width, height;
    std::vector<float> pixels;
    HostImage(int w, int h, float alpha) : width(w), height(h), pixels(std::size_t(w) * h * 4) {
        for (int hostRow = 0; hostRow < h; ++hostRow)
            for (int c = 0; c < w; ++c) {
                float* p = &pixels[(std::size_t(hostRow) * w + c) * 4];
                p[0] = float(c);
                p[1] = float(h - 1 - hostRow);
                p[2] = 0.5f;
                p[3] = alpha;
            }
    }
    quil::HostPixels view(bool opaque = false, bool straight = false) const {
        // Row bytes are width x 16: four floats of four bytes each per pixel.
        return {pixels.data(), width, height, std::ptrdiff_t(width) * 16, opaque, straight};
    }
};

// 5 x 1280 / 2600 = 2.46 rounds to 2 rows. Column c samples source column floor(c x 2600 / 1280),
// e.g. column 639 reads 1297.
TEST(SceneBackdrop, TopRowFirstNearestSamplesAndAlphaAsTheHostDescribesIt) {
    // 2600 x 5 becomes 1280 x 2: columns floor(c x 2600 / 1280), rows 0 and 2 from the top.
    const HostImage src(2600, 5, 0.5f);
    const quil::RGBA out = quil::sceneBackdrop(src.view());
    ASSERT_EQ(out.width, 1280);
    ASSERT_EQ(out.height, 2);
    for (int c : {0, 1, 639, 1279}) {
        EXPECT_EQ(out.row(0)[c * 4 + 0], float(c * 2600 / 1280)) << c;
        EXPECT_EQ(out.row(0)[c * 4 + 1], 0.0f) << c;
        EXPECT_EQ(out.row(1)[c * 4 + 1], 2.0f) << c;
    }
    struct Case {
        const char* how;
        bool opaque, straight;
        float blue, alpha;
    };
    // Straight alpha is premultiplied on the way in, 0.5 x 0.5 = 0.25. An opaque image gets alpha
    // 1 with its colour untouched, whether or not it is marked straight.
    const Case cases[] = {
        {"premultiplied", false, false, 0.5f, 0.5f},
        {"straight", false, true, 0.25f, 0.5f},
        {"opaque", true, false, 0.5f, 1.0f},
        {"opaque and straight", true, true, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const quil::RGBA o = quil::sceneBackdrop(src.view(c.opaque, c.straight));
        EXPECT_EQ(o.row(1)[4 * 7 + 2], c.blue);
        EXPECT_EQ(o.row(1)[4 * 7 + 3], c.alpha);
    }
}

TEST(SceneBackdrop, FollowsNegativeRowBytes) {
    // The same picture stored top row first, addressed from its bottom row.
    const HostImage bottomUp(3, 4, 1.0f);
    // Each row is 3 pixels x 4 floats = 12 floats. topDown holds the top row first.
    std::vector<float> topDown(bottomUp.pixels.size());
    for (int r = 0; r < 4; ++r)
        std::copy_n(&bottomUp.pixels[std::size_t(3 - r) * 12], 12, &topDown[std::size_t(r) * 12]);
    // The base pointer is the last stored row, the bottom of the picture, and the stride of -48
    // bytes steps upward, so the view describes bottom row first, like HostImage.
    const quil::HostPixels view{&topDown[3 * 12], 3, 4, -3 * 16, false, false};
    const quil::RGBA out = quil::sceneBackdrop(view);
    ASSERT_EQ(out.height, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(out.row(r)[1], float(r)) << r;
}

TEST(SceneLayerValues, FrameRateFallsBackTo24) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite rates all fall back to 24, while fractional rates such as
    // 23.976 pass unchanged.
    const double cases[][2] = {{25, 25}, {23.976, 23.976}, {0, 24}, {-30, 24}, {nan, 24}, {inf, 24}};
    for (const auto& c : cases) EXPECT_EQ(quil::sceneFps(c[0]), c[1]) << c[0];
}

TEST(SceneLayerValues, NameIsTheGlassKindOrTheFileNameOrTheCatalogueName) {
    struct Case {
        std::string file;
        long long asset, glass;
        std::string want;
    };
    // A file name loses its directory. Without a file, the asset index is clamped to the
    // catalogue, so 500 reads entry 60 and -2 reads entry 0.
    const Case cases[] = {
        {"/home/u/shots/leaves.mov", 3, 0, "leaves.mov"},
        {"leaves.png", 3, 0, "leaves.png"},
        {"", 5, 0, quil::catalogEntry(5).name},
        {"", 500, 0, quil::catalogEntry(60).name},
        {"", -2, 0, quil::catalogEntry(0).name},
        {"/home/u/leaves.png", 5, 6, "Drinking glass"},  // glass wins over file and asset
        {"", 5, 12, "Faceted crystal"},                   // kinds above 9 count as 9
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil::sceneLayerName(c.file, c.asset, c.glass), c.want) << c.file << " " << c.asset << " " << c.glass;
}

TEST(SceneLayerValues, GlassSoftnessScalesWithTheMapSideAndTheLayerSize) {
    // softness = side x blur / (max(size, 0.02) x 1920): 512 x 18 / 1152 = 8 and 768 x 18 / 1152 =
    // 12. A size of 0.001 is raised to 0.02.
    EXPECT_DOUBLE_EQ(quil::sceneGlassSoftness(6, 18, 0.6), 512 * 18 / (0.6 * 1920));
    EXPECT_DOUBLE_EQ(quil::sceneGlassSoftness(1, 18, 0.6), 768 * 18 / (0.6 * 1920));
    EXPECT_DOUBLE_EQ(quil::sceneGlassSoftness(1, 18, 0.001), 768 * 18 / (0.02 * 1920));
}

TEST(SceneLayerValues, PreviewImageLongerSideAtMost640) {
    struct Case {
        int w, h;
        PixelSize want;
    };
    // The longer side is capped at 640 and the other side is kept at least 1, e.g. 641 x 1 gives
    // 640 x 1. Images already within 640 are returned as the same pointer.
    const Case cases[] = {
        {1280, 720, {640, 360}}, {720, 1280, {360, 640}}, {641, 1, {640, 1}},
        {2000, 1, {640, 1}},     {640, 640, {640, 640}},  {10, 3, {10, 3}},
    };
    for (const Case& c : cases) {
        auto in = std::make_shared<const quil::RGBA>(c.w, c.h);
        const quil::SharedRGBA out = quil::scenePreviewImage(in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(out->height, c.want.height) << c.w << "x" << c.h;
        if (c.w <= 640 && c.h <= 640) {
            EXPECT_EQ(out, in) << "a small image is shared, not copied";
        }
    }
    EXPECT_FALSE(quil::scenePreviewImage(nullptr));
}

// A studio result that applies `layers` unchanged.
quil::SceneResult unchanged(const quil::SceneLayers& layers) {
    quil::SceneResult r;
    r.applied = true;
    r.layers = layers;
    for (int i = 0; i < 3; ++i) r.placements[i] = layers[i].placement;
    return r;
}

std::vector<std::string> names(const std::vector<SceneEdit>& edits) {
    std::vector<std::string> out;
    for (const SceneEdit& e : edits) out.push_back(e.param);
    return out;
}

TEST(SceneEdits, NothingChangedWritesNothing) {
    quil::SceneLayers before;
    before[1].glass = 6;
    before[2].file = "/x/y.png";
    // Non-default sources in before are matched by the unchanged result, so equal values write
    // nothing.
    EXPECT_TRUE(quil::sceneEdits(before, unchanged(before)).empty());
}

TEST(SceneEdits, EachChangedSettingIsWrittenOnceInTheEffectsOrderAndUnits) {
    quil::SceneLayers before;
    quil::SceneResult r = unchanged(before);
    quil::Layer& p = r.placements[0];
    p.depthZoom = true;
    p.parallax = 3;
    p.x = 0.25;
    p.y = 0.75;
    p.size = 1.5;
    p.blendMode = 2;
    p.opacity = 0.5;
    p.exposure = -1;
    p.angle = -170;
    p.flipH = true;
    p.flipV = true;
    quil::SceneLayer& l = r.layers[0];
    l.loop = false;
    l.videoStart = 12;
    l.videoOffset = 1.5;
    l.blurStyle = 3;
    l.enabled = true;
    l.tiltX = 10;
    l.tiltY = -20;
    l.blur = 18;
    l.clarity = 60;
    l.refraction = 0.025;
    l.dispersion = 0.2;
    // The expected list fixes the order, the one-based layer names, booleans written as 0 or 1,
    // and refraction written times 1920: 0.025 x 1920 = 48.
    const std::vector<SceneEdit> want = {
        {"layer1DepthZoom", 1},  {"layer1Parallax", 3.0},   {"layer1X", 0.25},         {"layer1Y", 0.75},
        {"layer1Size", 1.5},     {"layer1BlendMode", 2},    {"layer1Opacity", 0.5},    {"layer1Exposure", -1.0},
        {"layer1Loop", 0},       {"layer1VideoStart", 12.0}, {"layer1VideoOffset", 1.5}, {"layer1BlurStyle", 3},
        {"layer1Rotation", -170.0}, {"layer1FlipH", 1},     {"layer1FlipV", 1},        {"layer1Enabled", 1},
        {"layer1TiltX", 10.0},   {"layer1TiltY", -20.0},    {"layer1Blur", 18.0},      {"layer1Clarity", 60.0},
        {"layer1Refraction", 0.025 * 1920}, {"layer1Dispersion", 0.2},
    };
    EXPECT_EQ(quil::sceneEdits(before, r), want);
}

TEST(SceneEdits, RefractionIsWrittenTimes1920) {
    quil::SceneLayers before;
    before[0].glass = 3;
    before[0].refraction = 0.02;
    quil::SceneResult r = unchanged(before);
    r.layers[0].refraction = 0.01875;
    // 0.01875 x 1920 = 36, against the earlier 0.02 x 1920 = 38.4.
    const std::vector<SceneEdit> want = {{"layer1Refraction", 36.0}};
    EXPECT_EQ(quil::sceneEdits(before, r), want);
}

TEST(SceneEdits, PlacementComesFromThePlacementsNotTheLayerRecords) {
    quil::SceneLayers before;
    quil::SceneResult r = unchanged(before);
    // Only the placements decide placement edits, so a changed copy inside the layer record writes
    // nothing.
    r.layers[2].placement.x = 0.9;  // a stale copy: not what the studio returns as placed
    EXPECT_TRUE(quil::sceneEdits(before, r).empty());
    r.placements[2].x = 0.9;
    EXPECT_EQ(names(quil::sceneEdits(before, r)), std::vector<std::string>{"layer3X"});
}

TEST(SceneEdits, ANewSourceWritesItsThreeParametersEvenWhenEqual) {
    quil::SceneLayers before;
    before[1].asset = 7;
    before[1].file = "";
    quil::SceneResult r = unchanged(before);
    // mediaChanged forces the asset, file and material to be written even though they equal the
    // values before.
    r.layers[1].mediaChanged = true;
    const std::vector<SceneEdit> want = {
        {"layer2Asset", 7}, {"layer2File", std::string()}, {"layer2Material", 0}};
    EXPECT_EQ(quil::sceneEdits(before, r), want);

    // A changed source together with other edits: the source comes last for its layer.
    r.layers[1].glass = 6;
    r.layers[1].file = "/u/a.png";
    r.placements[1].size = 0.8;
    r.placements[0].x = 0.1;
    // Layer 1's edits come before layer 2's. Within layer 2, its size comes first and the three
    // source parameters last.
    EXPECT_EQ(names(quil::sceneEdits(before, r)),
              (std::vector<std::string>{"layer1X", "layer2Size", "layer2Asset", "layer2File", "layer2Material"}));
}

}  // namespace

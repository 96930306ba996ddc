// A scene layer's media at preview size: the 640-pixel cap, when the source is
// decoded and when it is reused, the defocus (none below 0.3 pixels, capped at
// 160), glass maps softened in proportion to their side (512 for the drinking
// glass, 768 otherwise), textures, video frames at the studio's time; and the
// prepared layers of the composite, which must match the render's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "compositing/glass.h"
#include "image/defocus.h"
#include "kit/pattern_still.h"
#include "kit/scratch_dir.h"
#include "kit/thrown_message.h"
#include "media/catalog.h"
#include "media/layer_media.h"
#include "media/support/built_resources.h"
#include "media/support/clip_writer.h"
#include "studio/preview_layer.h"

namespace {

using quil::PreviewBitmap;
using quil::RGBA;
using quil::SceneLayer;
using quil::SharedRGBA;
using quil::test::thrownMessage;

// Exact bitwise equality of the float pixels after a size check, with no tolerance; an empty image
// compares equal without calling memcmp on its data.
bool samePixels(const RGBA& a, const RGBA& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    return n == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), n * sizeof(float)) == 0;
}

// A flat opaque image of `value` in every colour channel.
SharedRGBA flat(int w, int h, float value = 0.25f) {
    auto image = std::make_shared<RGBA>(w, h);
    // Pixels are four consecutive floats, RGBA, so the loop steps by 4 and sets the three colour
    // channels, then alpha to 1.
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        image->pixels.data()[i] = image->pixels.data()[i + 1] = image->pixels.data()[i + 2] = value;
        image->pixels.data()[i + 3] = 1;
    }
    return image;
}

// A still of width x height written once per program.
std::string still(int width, int height) {
    // The size is part of the name, so each size is written once and reused while the file exists;
    // a test that removes it gets it rewritten on the next call.
    const std::string path =
        quil::test::scratchPath("still-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (!std::filesystem::exists(path)) quil::test::writePatternStill(path, width, height, 3);
    return path;
}

// An enabled image layer showing `file`, unblurred, at its reference proximity.
SceneLayer fileLayer(const std::string& file, double blur = 0) {
    SceneLayer layer;
    layer.enabled = true;
    layer.file = file;
    layer.blur = blur;
    // A placement size of 1 is the full frame width, the width the defocus radius below is
    // measured against.
    layer.placement.size = 1;
    return layer;
}

// raw is both input and output: it may hold a source already, and it is left holding the source
// the layer uses, which may be a reduced copy.
PreviewBitmap prepared(SceneLayer& layer, SharedRGBA& raw, double playbackSeconds = 0) {
    return quil::preparePreviewLayer(layer, raw, quil::test::builtResourceFolder(), playbackSeconds);
}

// Each case starts from a flat source and a file path that does not exist, so only the size
// reduction is exercised. The longest side becomes 640 and the other side rounds down, e.g. 999 x
// 640 / 1000 = 639.36 gives 639, and 2 x 640 / 3000 = 0.43 still keeps 1 pixel. The 1077 case
// expects exactly 640, since multiplying 1077 by 640 / 1077 in floating point can land just under
// 640 and floor to 639.
TEST(PreviewLayer, SourcesAreReducedToFit640Pixels) {
    struct Case {
        const char* why;
        int w, h;
        int wantW, wantH;
    };
    const Case cases[] = {
        {"4000 x 2000 becomes 640 x 320", 4000, 2000, 640, 320},
        {"portrait: the height is the longest side", 2000, 4000, 320, 640},
        {"one pixel over", 641, 641, 640, 640},
        {"sides round down", 1000, 999, 640, 639},
        {"a side that rounds to nothing keeps one pixel", 3000, 2, 640, 1},
        {"640 / 1077 in floating point would give 639", 1077, 500, 640, 297},
        {"640 x 480 is kept as it is", 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SceneLayer layer = fileLayer("/no/such/file.png");
        const SharedRGBA source = flat(c.w, c.h);
        SharedRGBA raw = source;
        const PreviewBitmap texture = prepared(layer, raw);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->width, c.wantW);
        EXPECT_EQ(raw->height, c.wantH);
        // A source that is reduced comes back as a new image, so pointer identity tells whether
        // the original was kept.
        EXPECT_EQ(raw == source, c.w == c.wantW && c.h == c.wantH) << "a source that fits is used as it is";
        // The aspect is height over width of the reduced source, e.g. 320 / 640 = 0.5.
        EXPECT_DOUBLE_EQ(layer.sourceAspect, double(c.wantH) / c.wantW);
        EXPECT_EQ(layer.image, raw) << "blur 0 shows the source itself";
        EXPECT_EQ(layer.imageScale, 1);
        EXPECT_EQ(texture.w, c.wantW);
        EXPECT_EQ(texture.h, c.wantH);
    }
}

// The expected radius is blur x 640 / (1920 x size), with the size taken as at least 0.02. For
// example, 48 at size 1 gives 16 pixels and at size 0.5 gives 32. A blur of 0.87 gives 0.29, under
// the 0.3 threshold, so no defocus. A size of 0.001 counts as 0.02: 640 / 38.4 = 16.67. A blur of
// 96 at size 0.19 gives 168.4, which stops at 160.
TEST(PreviewLayer, DefocusRadiusFollowsTheLayerWidthAndStopsAt160) {
    struct Case {
        const char* why;
        double blur, size;
        int style;
        double radius;  // pixels of the 640-pixel source; 0: none
    };
    const Case cases[] = {
        {"blur 0 keeps the source", 0, 1, 0, 0},
        {"48 across a full-width layer", 48, 1, 0, 48 * 640 / 1920.0},
        {"half the width, twice the radius", 48, 0.5, 1, 48 * 640 / 960.0},
        {"0.29 pixels does not show", 0.29 * 3, 1, 0, 0},
        {"0.3 pixels shows", 0.9, 1, 2, 0.3},
        {"sizes below 0.02 count as 0.02", 1, 0.001, 3, 640 / (0.02 * 1920)},
        {"a tiny layer with a strong blur stops at 160", 160, 0.02, 0, 160},
        {"just over 160 stops at 160 too", 96, 0.19, 1, 160},
        {"styles beyond the list clamp", 48, 1, 7, 48 * 640 / 1920.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SceneLayer layer = fileLayer("/no/such/file.png", c.blur);
        layer.placement.size = c.size;
        layer.blurStyle = c.style;
        const SharedRGBA source = flat(640, 360);
        SharedRGBA raw = source;
        prepared(layer, raw);
        // A 640 x 360 source already fits, so the source itself stays in raw even when it is
        // blurred.
        EXPECT_EQ(raw, source);
        if (c.radius == 0) {
            EXPECT_EQ(layer.image, raw);
            EXPECT_EQ(layer.imageScale, 1);
            continue;
        }
        // Styles outside 0 to 3 are clamped before choosing the blur style, so style 7 is expected
        // to match style 3.
        const RGBA want = quil::defocus(*source, c.radius, quil::BlurStyle(std::clamp(c.style, 0, 3)));
        ASSERT_NE(layer.image, raw);
        EXPECT_TRUE(samePixels(*layer.image, want));
        // The scale is recorded against 640 for whatever width defocus returns for the blurred
        // image.
        EXPECT_DOUBLE_EQ(layer.imageScale, double(want.width) / 640);
    }
}

// The still is decoded once, then its file is deleted. A second call with raw already set must not
// touch the file: no error, and the same image. Only after raw is reset does the call read the
// file again and fail with its path.
TEST(PreviewLayer, StillsAreDecodedOnceAndVideoFramesFetchedEveryTime) {
    // A still is read only while the layer has no source yet.
    SceneLayer layer = fileLayer(still(320, 180));
    SharedRGBA raw;
    prepared(layer, raw);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->width, 320);
    const SharedRGBA decoded = raw;
    std::filesystem::remove(quil::test::scratchPath("still-320x180.png"));
    EXPECT_EQ(thrownMessage([&] { prepared(layer, raw); }), quil::test::kNoError);
    EXPECT_EQ(raw, decoded);
    raw.reset();
    const std::string missing = quil::test::scratchPath("still-320x180.png");
    EXPECT_EQ(thrownMessage([&] { prepared(layer, raw); }), "Cannot open foreground image: " + missing);

    // A movie: 50 frames at 25 per second, each showing its index.
    const std::string movie = quil::test::scratchPath("frames.mp4");
    quil::test::ClipOptions options;
    options.frames = 50;
    quil::test::writeClip(movie, options);
    struct Case {
        const char* why;
        double timelineFrame, videoStart, fps, videoOffset, playback;
        bool loop;
        int index;
    };
    // The expected frame is floor(seconds x 25), where seconds = (timelineFrame - videoStart) /
    // fps + videoOffset + playback. For example, 20 / 20 + 0.2 + 0.4 = 1.6 s gives frame 40. 90 /
    // 20 + 0.6 = 5.1 s gives 127, which wraps to 127 mod 50 = 27 when looping and holds at 49
    // otherwise.
    const Case cases[] = {
        {"(30 - 10) / 20 + 0.2 + 0.4 seconds", 30, 10, 20, 0.2, 0.4, true, 40},
        {"the playback clock adds to the layer's time", 30, 10, 20, 0.2, 0, true, 30},
        {"a looping movie wraps", 100, 10, 20, 0.2, 0.4, true, 27},
        {"otherwise it holds its last frame", 100, 10, 20, 0.2, 0.4, false, 49},
    };
    SceneLayer video = fileLayer(movie);
    SharedRGBA frame;
    // The first call opens the decoder and records the path it was opened for; later calls compare
    // against that path.
    prepared(video, frame);
    const std::shared_ptr<quil::VideoSource> opened = video.video;
    ASSERT_TRUE(opened);
    EXPECT_EQ(video.videoPath, movie);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        video.timelineFrame = c.timelineFrame;
        video.videoStart = c.videoStart;
        video.fps = c.fps;
        video.videoOffset = c.videoOffset;
        video.loop = c.loop;
        prepared(video, frame, c.playback);
        ASSERT_TRUE(frame);
        EXPECT_EQ(quil::test::frameIndexShown(*frame), c.index);
        EXPECT_EQ(video.video, opened) << "the open decoder of the same path is reused";
    }
    // A recorded path that differs from the layer's file makes the next call open a new decoder
    // and record the file's path again.
    video.videoPath = "/elsewhere.mp4";
    prepared(video, frame);
    EXPECT_NE(video.video, opened) << "a decoder of another path is replaced";
    EXPECT_EQ(video.videoPath, movie);

    // A missing file ending in .mov fails with the video message rather than the image one.
    SceneLayer broken = fileLayer(quil::test::scratchPath("none.mov"));
    EXPECT_EQ(thrownMessage([&] { prepared(broken, frame); }),
              "Cannot open foreground video. Use a local MOV or MP4 file.");
}

// With no file, the layer's catalogue asset is read from the built resource folder and takes that
// entry's depth anchor.
TEST(PreviewLayer, IncludedAssetsComeFromTheResourcesWithTheirCatalogueAnchor) {
    SceneLayer layer;
    layer.enabled = true;
    layer.asset = 59;  // a movie whose anchor is off centre
    SharedRGBA raw;
    prepared(layer, raw);
    ASSERT_TRUE(raw);
    EXPECT_LE(std::max(raw->width, raw->height), 640);
    EXPECT_EQ(layer.videoPath, quil::test::builtResourceFolder() + "/" + quil::catalog[59].file);
    EXPECT_DOUBLE_EQ(layer.depthAnchor.x, quil::catalog[59].anchorX);
    EXPECT_DOUBLE_EQ(layer.depthAnchor.y, quil::catalog[59].anchorY);

    // The same layer showing a file of the user's anchors at the centre.
    layer.file = still(64, 64);
    raw.reset();
    prepared(layer, raw);
    EXPECT_DOUBLE_EQ(layer.depthAnchor.x, 0.5);
    EXPECT_DOUBLE_EQ(layer.depthAnchor.y, 0.5);
}

// The expected softening is K x blur / (size x 1920): 512 x 30 / 768 = 20 map pixels for the
// drinking glass, and 768 x 30 / 768 = 30 for the others. The values set in roughness, imageScale
// and depthAnchor are deliberately off default, so the test sees that a glass layer resets them.
TEST(PreviewLayer, GlassMapsSoftenInProportionToTheirSide) {
    struct Case {
        const char* why;
        int kind;
        double K;  // map pixels of softening per frame width of blur, times 1920
    };
    const Case cases[] = {
        {"the drinking glass, a 512-pixel map", 6, 512},
        {"reeded glass, a 768-pixel map", 1, 768},
        {"a glass sphere, a 768-pixel map", 7, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SceneLayer layer;
        layer.enabled = true;
        layer.glass = c.kind;
        layer.blur = 30;
        layer.placement.size = 0.4;
        layer.tiltX = 20;
        layer.tiltY = -10;
        layer.roughness = 0.3;
        layer.imageScale = 2;
        layer.depthAnchor = {0.1, 0.9};
        SharedRGBA raw;
        const PreviewBitmap texture = prepared(layer, raw);
        EXPECT_FALSE(raw) << "a glass layer has no source";
        const quil::SharedRGBA want = quil::glassMap(c.kind, 20, -10, c.K * 30 / (0.4 * 1920));
        // 1280 - K swaps 512 and 768, so the image must differ from a map softened as if it had
        // the other side.
        const quil::SharedRGBA wrongK = quil::glassMap(c.kind, 20, -10, (1280 - c.K) * 30 / (0.4 * 1920));
        ASSERT_TRUE(layer.image);
        EXPECT_TRUE(samePixels(*layer.image, *want));
        EXPECT_FALSE(samePixels(*layer.image, *wrongK)) << "the other map side would soften differently";
        EXPECT_EQ(layer.imageScale, 1);
        EXPECT_EQ(layer.roughness, 0);
        EXPECT_DOUBLE_EQ(layer.depthAnchor.x, 0.5);
        EXPECT_DOUBLE_EQ(layer.depthAnchor.y, 0.5);

        // The texture shows reflection strength v = (B + 0.08) * A as (0.85 v, 0.95 v, v, v).
        ASSERT_EQ(texture.w, want->width);
        ASSERT_EQ(texture.h, want->height);
        int wrong = 0;
        // Three sample points: a corner, the centre and an off-axis pixel. Each channel may be off
        // by 1 after clamping to 0 to 1 and rounding to 0 to 255.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{want->width / 2, want->height / 2},
                                  std::pair{want->width / 3, want->height / 5}}) {
            const float* p = want->row(y) + 4 * x;
            const double v = (p[2] + 0.08) * p[3];
            const std::uint8_t* b = &texture.bytes[(std::size_t(y) * texture.w + x) * 4];
            const double expected[4] = {0.85 * v, 0.95 * v, v, v};
            for (int k = 0; k < 4; ++k)
                wrong += std::abs(b[k] - std::lround(std::clamp(expected[k], 0.0, 1.0) * 255)) > 1;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PreviewLayer, TextureTakesTheExposureGain) {
    // The expected red is 0.25 x 2^exposure x 255, rounded: 63.75 gives 64, 127.5 gives 128, and
    // 31.875 gives 32.
    for (const auto& [exposure, red] : {std::pair{0.0, 64}, std::pair{1.0, 128}, std::pair{-1.0, 32}}) {
        SCOPED_TRACE(exposure);
        SceneLayer layer = fileLayer("/no/such/file.png");
        layer.placement.exposure = exposure;
        SharedRGBA raw = flat(8, 4, 0.25f);
        const PreviewBitmap texture = prepared(layer, raw);
        // An 8 x 4 texture holds one byte per channel: 8 x 4 x 4 = 128 bytes.
        ASSERT_EQ(texture.bytes.size(), 8u * 4 * 4);
        EXPECT_EQ(texture.bytes[0], red);
        EXPECT_EQ(texture.bytes[3], 255) << "alpha takes no gain";
    }
}

// The composite's layers sit where the render puts the same layers.
TEST(PreviewLayer, CompositeLayersMatchTheRendersPreparation) {
    // Each case prepares one layer twice and compares the results: once through the preview path,
    // and once through the render's prepareLayer built from equivalent settings.
    const int W = 320, H = 180;
    const std::string file = still(200, 100);
    struct Case {
        const char* why;
        int glass;
        double parallax, mix;
        bool flipH;
    };
    const Case cases[] = {
        {"an image at its reference proximity", 0, 2, 1, false},
        {"an image nearer the camera, flipped, at half mix", 0, 3.5, 0.5, true},
        {"glass farther away", 1, 1, 1, false},
        {"a drinking glass nearer the camera", 6, 5, 0.8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::SceneLayers scene;
        SceneLayer& layer = scene[0];
        layer.enabled = true;
        layer.file = file;
        layer.glass = c.glass;
        layer.blur = 0;
        layer.mix = c.mix;
        layer.placement = {.x = 0.4, .y = 0.6, .size = 0.5, .angle = 12, .parallax = c.parallax, .opacity = 0.9,
                           .exposure = 0.5, .flipH = c.flipH};
        // The preview layer keeps refraction as a fraction of a 1920-pixel frame width, while the
        // render settings take the same 36 in pixels.
        layer.refraction = 36 / 1920.0;
        layer.dispersion = 0.1;
        layer.clarity = 70;
        layer.motion = {.a = 1.1, .b = 0.05, .tx = 0.02, .ty = -0.01, .confidence = 1};
        SharedRGBA raw;
        prepared(layer, raw);
        const std::vector<quil::PreparedLayer> preview = quil::previewPreparedLayers(scene, W, H);
        ASSERT_EQ(preview.size(), 1u);

        quil::LayerSettings settings;
        settings.enabled = true;
        settings.layer = layer.placement;
        settings.material = c.glass;
        settings.file = file;
        settings.refraction = 36;
        settings.dispersion = 0.1;
        settings.clarity = 70;
        quil::FrameSettings frame;
        frame.width = W;
        frame.height = H;
        frame.mix = c.mix;
        frame.detail = quil::kDetailFull;
        quil::LayerMediaCache cache;
        const quil::PreparedLayer render = quil::prepareLayer(cache, 1, settings, frame, layer.motion);

        const quil::PreparedLayer& p = preview[0];
        EXPECT_EQ(p.asset->width, render.asset->width);
        // u and v are compared per component, with a looser tolerance on z than on x and y.
        for (const auto& [a, b] : {std::pair{p.u, render.u}, std::pair{p.v, render.v}}) {
            EXPECT_NEAR(a.x, b.x, 1e-6);
            EXPECT_NEAR(a.y, b.y, 1e-6);
            EXPECT_NEAR(a.z, b.z, 1e-3);
        }
        EXPECT_EQ(p.rect.x0, render.rect.x0);
        EXPECT_EQ(p.rect.y0, render.rect.y0);
        EXPECT_EQ(p.rect.x1, render.rect.x1);
        EXPECT_EQ(p.rect.y1, render.rect.y1);
        EXPECT_FLOAT_EQ(p.opacity, render.opacity);
        EXPECT_FLOAT_EQ(p.gain, render.gain);
        EXPECT_EQ(p.glassKind, render.glassKind);
        EXPECT_FLOAT_EQ(p.refraction, render.refraction);
        EXPECT_FLOAT_EQ(p.dispersion, render.dispersion);
        EXPECT_FLOAT_EQ(p.veil, render.veil);
        // Blur and roughness are both zero in these cases, so the preview layer has no softening
        // radius.
        EXPECT_EQ(p.radius, 0);
    }

    // Layers that are off or hold no image are left out; a glass layer's
    // softening is its roughness in frame widths, scaled with the layer.
    quil::SceneLayers scene;
    // Layer 0 has an image but is disabled, and layer 1 is enabled with no image, so only layer 2
    // should reach the composite.
    scene[0].enabled = false;
    scene[0].image = flat(4, 4);
    scene[1].enabled = true;
    scene[2].enabled = true;
    scene[2].glass = 3;
    scene[2].reference = 4;
    scene[2].placement.parallax = 8;
    scene[2].roughness = 0.01;
    scene[2].image = quil::glassMap(3, 0, 0, 0);
    const std::vector<quil::PreparedLayer> layers = quil::previewPreparedLayers(scene, W, H);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].glassKind, 3);
    // With a parallax of 8 against a reference of 4, the expected radius is 0.01 x 320 x 2 = 6.4
    // pixels.
    EXPECT_FLOAT_EQ(layers[0].radius, float(0.01 * W * 2));
}

}  // namespace

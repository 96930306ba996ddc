// Layer media from settings to prepared layers: the working size a detail level
// gives, the quantised defocus radius and its cache key, what reloads media from
// disk and what a failed load leaves behind, how little work scrubbing does, the
// time of a video layer, glass maps and optics in their pixels, and the rescaling
// of a layer for its camera proximity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "compositing/glass.h"
#include "media/catalog.h"
#include "media/defocus_radius.h"
#include "media/layer_media.h"
#include "media/video_source.h"
#include "kit/pattern_still.h"
#include "kit/scratch_dir.h"
#include "media/support/built_resources.h"
#include "support/clip_writer.h"
#include "tests/image/decode_files.h"

namespace {

using quil::FrameSettings;
using quil::LayerMediaCache;
using quil::LayerSettings;
using quil::PreparedLayer;
using quil::test::writePatternStill;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kW = 96, kH = 54;

// A still of width x height written once per program.
std::string still(int width, int height) {
    const std::string path =
        quil::test::scratchPath("still-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (!std::filesystem::exists(path)) writePatternStill(path, width, height, width % 7);
    return path;
}

// Layer 1 showing `file` at its reference proximity (2), full frame width.
LayerSettings mediaSettings(const std::string& file, double blur = 0) {
    LayerSettings s;
    s.enabled = true;
    s.file = file;
    s.blur = blur;
    s.layer.parallax = 2;
    return s;
}

// Layer 1 as glass of `kind` at its reference proximity.
LayerSettings glassSettings(int kind) {
    LayerSettings s;
    s.enabled = true;
    s.material = kind;
    s.layer.parallax = 2;
    s.refraction = 36;
    s.dispersion = 0.08;
    s.clarity = 80;
    return s;
}

FrameSettings frameSettings(int detail = quil::kDetailFull) {
    FrameSettings f;
    f.width = kW;
    f.height = kH;
    f.detail = detail;
    f.resourceFolder = quil::test::builtResourceFolder();
    return f;
}

PreparedLayer prepared(LayerMediaCache& cache, const LayerSettings& s, const FrameSettings& f, int n = 1) {
    return quil::prepareLayer(cache, n, s, f, quil::Motion{});
}

bool samePixels(const quil::RGBA& a, const quil::RGBA& b) {
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    return n == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), n * sizeof(float)) == 0;
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(DefocusRadius, QuantisedToEighthsAndCapped) {
    struct Case {
        const char* why;
        double pixels, quantised;
        bool shows;
    };
    const Case cases[] = {
        {"a whole radius", 25, 25, true},
        {"a half step rounds away from zero", 25.0625, 25.125, true},
        {"below a half step rounds down", 25.06, 25, true},
        {"200 pixels stops at 160", 200, 160, true},
        {"0.2 pixels is a quarter, which does not show", 0.2, 0.25, false},
        {"0.3 pixels is a quarter too", 0.3, 0.25, false},
        {"0.35 pixels is three eighths, which shows", 0.35, 0.375, true},
        {"a negative radius does not show", -0.0625, -0.125, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::quantisedDefocusPixels(c.pixels), c.quantised);
        EXPECT_EQ(quil::defocusShows(quil::quantisedDefocusPixels(c.pixels)), c.shows);
    }
    EXPECT_TRUE(std::isnan(quil::quantisedDefocusPixels(kNaN)));
    EXPECT_FALSE(quil::defocusShows(kNaN)) << "a radius that is not a number keeps the image";
}

// Full detail keeps up to 8192, draft 512; balanced keeps a sharp layer at twice
// the size of a blurred one. Out-of-range levels clamp.
TEST(LayerMedia, DetailChoosesTheWorkingSize) {
    struct Case {
        const char* why;
        int width, height;
        int detail;
        double blur;  // at the reference proximity: the effective blur
        const char* sizeKey;
    };
    const Case cases[] = {
        {"draft", 1000, 500, quil::kDetailDraft, 48, "512x256"},
        {"full detail", 1000, 500, quil::kDetailFull, 48, "1000x500"},
        {"balanced, sharp", 3000, 1500, quil::kDetailBalanced, 3.9, "2048x1024"},
        {"balanced, blurred", 3000, 1500, quil::kDetailBalanced, 4, "1024x512"},
        {"a level above the list counts as draft", 1000, 500, 7, 0, "512x256"},
        {"a level below the list counts as balanced", 3000, 1500, -1, 0, "2048x1024"},
        {"portrait draft", 300, 1200, quil::kDetailDraft, 0, "128x512"},
        {"a side that rounds to nothing becomes one pixel", 1200, 1, quil::kDetailDraft, 0, "512x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LayerMediaCache cache;
        prepared(cache, mediaSettings(still(c.width, c.height), c.blur), frameSettings(c.detail));
        EXPECT_EQ(cache.sizeKey, c.sizeKey);
        const std::string size = std::to_string(cache.resized->width) + "x" + std::to_string(cache.resized->height);
        EXPECT_EQ(size, c.sizeKey);
        const bool reduced = std::string(c.sizeKey) != std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(cache.resized == cache.decoded, !reduced) << "an unreduced image is the decoded one itself";
        EXPECT_EQ(cache.work.resizes, reduced ? 1 : 0);
    }
    EXPECT_EQ(quil::workingDimension(quil::kDetailFull, 100), 8192);
    EXPECT_EQ(quil::workingDimension(quil::kDetailDraft, 0), 512);
}

// Blur is set in reference pixels; the radius in working pixels is quantised to
// 1/8 (halves away from zero) and stops at 160.
TEST(LayerMedia, BlurKeyHoldsTheQuantisedWorkingRadius) {
    struct Case {
        const char* why;
        int width;  // of a still twice as wide as high, at full detail
        double blur, size;
        int style;
        const char* blurKey;
        bool defocused;
    };
    const Case cases[] = {
        {"48 on a 1000-pixel image at full width", 1000, 48, 1, 0, "0|25.000000", true},
        {"a half step rounds up", 1920, 25.0625, 1, 0, "0|25.125000", true},
        {"0.2 pixels is no blur", 1000, 0.384, 1, 0, "0|0.250000", false},
        {"200 pixels stops at 160", 1000, 96, 0.25, 1, "1|160.000000", true},
        {"the style is part of the key", 1000, 48, 1, 3, "3|25.000000", true},
        {"styles beyond the list clamp", 1000, 48, 1, 9, "3|25.000000", true},
        {"negative styles clamp", 1000, 48, 1, -2, "0|25.000000", true},
        {"no blur", 1000, 0, 1, 0, "0|0.000000", false},
        {"a blur that is not a number is no blur", 1000, kNaN, 1, 0, "0|0.000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LayerSettings s = mediaSettings(still(c.width, c.width / 2), c.blur);
        s.layer.size = c.size;
        s.blurStyle = c.style;
        LayerMediaCache cache;
        prepared(cache, s, frameSettings());
        if (!std::isnan(c.blur)) {
            EXPECT_EQ(cache.blurKey, c.blurKey);
        }
        EXPECT_EQ(cache.blurred != cache.resized, c.defocused);
        EXPECT_EQ(cache.work.defocuses, c.defocused ? 1 : 0);
    }
}

// A reload from disk happens when the path, the colour decoding or the asset
// revision changes, and then only.
TEST(LayerMedia, RevisionAndColourEncodingReloadTheMedia) {
    const std::string path = quil::test::scratchPath("replaced.png");
    writePatternStill(path, 100, 50, 1);
    const LayerSettings s = mediaSettings(path, 48);
    FrameSettings f = frameSettings();
    LayerMediaCache cache;
    prepared(cache, s, f);
    EXPECT_EQ(cache.sourceKey, path + "|0|0");
    EXPECT_EQ(cache.work.loads, 1);

    // The file changes on disk: the cache does not notice by itself.
    writePatternStill(path, 80, 40, 2);
    f.time = 1;
    prepared(cache, s, f);
    EXPECT_EQ(cache.decoded->width, 100);
    EXPECT_EQ(cache.work.loads, 1);

    f.assetRevision = 1;  // "Reload media"
    prepared(cache, s, f);
    EXPECT_EQ(cache.sourceKey, path + "|0|1");
    EXPECT_EQ(cache.decoded->width, 80);
    EXPECT_EQ(cache.work.loads, 2);
    const long long defocuses = cache.work.defocuses;
    const quil::SharedRGBA display = cache.decoded;

    f.linear = true;
    prepared(cache, s, f);
    EXPECT_EQ(cache.sourceKey, path + "|1|1");
    EXPECT_EQ(cache.work.loads, 3);
    EXPECT_EQ(cache.work.defocuses, defocuses + 1) << "the blur is rebuilt from the new decode";
    EXPECT_LT(cache.decoded->pixels[4 * 10 + 1], display->pixels[4 * 10 + 1]) << "linear values are darker";

    f.linear = false;
    prepared(cache, s, f);
    EXPECT_EQ(cache.work.loads, 4);
    EXPECT_TRUE(samePixels(*cache.decoded, *display));
}

// A load that fails keeps the entry that was there, and the next call tries again.
TEST(LayerMedia, FailedLoadKeepsThePreviousEntry) {
    LayerMediaCache cache;
    prepared(cache, mediaSettings(still(100, 50), 48), frameSettings());
    const LayerMediaCache before = cache;

    const std::string later = quil::test::scratchPath("appears-later.png");
    EXPECT_EQ(messageOf([&] { prepared(cache, mediaSettings(later, 48), frameSettings()); }),
              "Cannot open foreground image: " + later);
    EXPECT_EQ(cache.sourceKey, before.sourceKey);
    EXPECT_EQ(cache.sizeKey, before.sizeKey);
    EXPECT_EQ(cache.blurKey, before.blurKey);
    EXPECT_EQ(cache.decoded, before.decoded);
    EXPECT_EQ(cache.blurred, before.blurred);
    EXPECT_EQ(cache.work.loads, 1);

    writePatternStill(later, 30, 20);
    prepared(cache, mediaSettings(later, 48), frameSettings());
    EXPECT_EQ(cache.sourceKey, later + "|0|0");
    EXPECT_EQ(cache.decoded->width, 30);
    EXPECT_EQ(cache.work.loads, 2);
}

// Scrubbing a moving still layer back and forth decodes it once, resizes it once
// per working size and defocuses it once per style and radius step.
TEST(LayerMedia, ScrubbingDecodesOnceAndReusesResizeAndBlur) {
    LayerSettings s = mediaSettings(still(1000, 500), 48);
    FrameSettings f = frameSettings(quil::kDetailDraft);  // 512 x 256
    LayerMediaCache cache;
    auto scrub = [&] {
        for (int t : {0, 3, 7, 10, 6, 2, 0, 5, 10}) {
            f.time = t;
            s.layer.x = 0.2 + 0.06 * t;
            prepared(cache, s, f);
        }
    };
    struct Step {
        const char* why;
        std::function<void()> change;
        long long loads, resizes, defocuses;  // totals after the step
    };
    const Step steps[] = {
        {"first scrub", [] {}, 1, 1, 1},
        {"a blur within the same radius step", [&] { s.blur = 47.9; }, 1, 1, 1},
        {"another blur style", [&] { s.blurStyle = 1; }, 1, 1, 2},
        {"a larger radius", [&] { s.blur = 60; }, 1, 1, 3},
        {"full detail: no resize needed, new radius", [&] { f.detail = quil::kDetailFull; }, 1, 1, 4},
        {"an opacity change touches no cache", [&] { s.layer.opacity = 0.5; }, 1, 1, 4},
        {"a mix change touches no cache", [&] { f.mix = 0.5; }, 1, 1, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        step.change();
        scrub();
        EXPECT_EQ(cache.work.loads, step.loads);
        EXPECT_EQ(cache.work.resizes, step.resizes);
        EXPECT_EQ(cache.work.defocuses, step.defocuses);
    }
}

// Video time is (time - videoStart) / fps + videoOffset seconds; past the end
// the movie holds its last frame or, looping, starts again.
TEST(LayerMedia, VideoTimeFollowsTheFrameRate) {
    const std::string movie = quil::test::scratchPath("layer.mov");
    quil::test::writeClip(movie, {.codec = quil::test::ClipCodec::png});  // 50 frames at 25 fps
    struct Case {
        const char* why;
        double fps;
        bool loop;
        int shown;  // frame index
    };
    // Time 24, start 12, offset 0.2 s.
    const Case cases[] = {
        {"8 fps: 1.7 s", 8, false, 42},
        {"24 fps: 0.7 s", 24, false, 17},
        {"4 fps: 3.2 s holds the last frame", 4, false, 49},
        {"4 fps looping: 3.2 s is 1.2 s", 4, true, 30},
    };
    LayerSettings s = mediaSettings(movie);
    s.videoStart = 12;
    s.videoOffset = 0.2;
    LayerMediaCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s.loop = c.loop;
        FrameSettings f = frameSettings();
        f.time = 24;
        f.fps = c.fps;
        prepared(cache, s, f);
        ASSERT_NE(cache.video, nullptr);
        EXPECT_EQ(quil::test::frameIndexShown(*cache.decoded), c.shown);
        EXPECT_EQ(cache.blurred, cache.decoded) << "no blur";
        EXPECT_EQ(cache.resized, cache.decoded);
    }
    EXPECT_EQ(cache.work.loads, 1) << "one decoder for all frames";
}

// A video layer's blur is a fraction of its frame width: the same on-screen
// blur whatever the working size.
TEST(LayerMedia, VideoBlurScalesWithTheFrame) {
    const std::string movie = quil::test::scratchPath("blurred.mov");
    quil::test::writeClip(movie, {.codec = quil::test::ClipCodec::png, .width = 128, .height = 64, .frames = 4});
    // 128-pixel frames at full width: 30 reference pixels are 2 frame pixels, a
    // round bokeh that adds a margin of 2 on each side.
    LayerSettings s = mediaSettings(movie, 30);
    s.blurStyle = 1;
    LayerMediaCache cache;
    prepared(cache, s, frameSettings());
    EXPECT_EQ(cache.decoded->width, 128);
    EXPECT_EQ(cache.blurred->width, 132);
    s.layer.size = 0.5;  // half as wide on screen: twice the radius in frame pixels
    prepared(cache, s, frameSettings());
    EXPECT_EQ(cache.blurred->width, 136);
}

// "Blur" on a glass layer softens its map in map pixels at the layer's width:
// blur x map side / (size x 1920).
TEST(LayerMedia, GlassMapSofteningIsInMapPixels) {
    struct Case {
        const char* why;
        int material;
        double blur, size;
        double softness;  // expected, map pixels
    };
    const Case cases[] = {
        {"drinking glass, 512-pixel map", 6, 48, 1, 12.8},
        {"sphere, 768-pixel map", 7, 48, 1, 19.2},
        {"half the width doubles the softness", 7, 48, 0.5, 38.4},
        {"sizes below 0.02 count as 0.02", 1, 2, 0.001, 2 * 768 / (0.02 * 1920)},
        {"no blur: the sharp map", 3, 0, 1, 0},
        {"kinds above 9 count as 9", 12, 48, 1, 19.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LayerSettings s = glassSettings(c.material);
        s.blur = c.blur;
        s.layer.size = c.size;
        s.tiltX = 10;
        s.tiltY = -20;
        LayerMediaCache cache;
        const PreparedLayer layer = prepared(cache, s, frameSettings());
        const int kind = std::min(c.material, 9);
        EXPECT_EQ(layer.glassKind, kind);
        const quil::SharedRGBA want = quil::glassMap(kind, 10, -20, c.softness);
        EXPECT_TRUE(samePixels(*layer.asset, *want));
        if (c.softness > 0) {
            const quil::SharedRGBA other = quil::glassMap(kind, 10, -20, c.softness * 1.25);
            EXPECT_FALSE(samePixels(*layer.asset, *other));
        }
    }
}

// Refraction in reference pixels becomes output pixels, scaled with the layer for
// its proximity; clarity becomes the veil.
TEST(LayerMedia, GlassOpticsInOutputPixels) {
    struct Case {
        const char* why;
        int n;  // layer number: its reference proximity is n + 1
        double clarity, parallax;
        float veil, refraction;
    };
    const Case cases[] = {
        {"clear glass", 1, 100, 2, 0, 1.8f},
        {"no clarity", 1, 0, 2, 0.65f, 1.8f},
        {"default clarity", 1, 80, 2, 0.13f, 1.8f},
        {"negative clarity", 1, -5, 2, 0.65f, 1.8f},
        {"clarity above 100", 1, 150, 2, 0, 1.8f},
        {"twice the reference proximity", 1, 80, 4, 0.13f, 3.6f},
        {"proximity below 0.25 counts as 0.25", 1, 80, 0, 0.13f, 0.225f},
        {"layer 3 at its reference proximity", 3, 80, 4, 0.13f, 1.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LayerSettings s = glassSettings(4);
        s.clarity = c.clarity;
        s.layer.parallax = c.parallax;
        LayerMediaCache cache;
        const PreparedLayer layer = prepared(cache, s, frameSettings(), c.n);
        EXPECT_FLOAT_EQ(layer.veil, c.veil);
        EXPECT_FLOAT_EQ(layer.refraction, c.refraction);  // 36 at W = 96
        EXPECT_FLOAT_EQ(layer.dispersion, 0.08f);
        EXPECT_EQ(layer.radius, 0.0f);
    }
}

// A layer turned into glass leaves its media cache alone, so turning it back
// costs no reload.
TEST(LayerMedia, GlassLeavesTheMediaCacheAlone) {
    const std::string file = quil::test::scratchPath("media.png");
    writePatternStill(file, 120, 60);
    LayerSettings s = mediaSettings(file, 48);
    LayerMediaCache cache;
    prepared(cache, s, frameSettings());
    const LayerMediaCache before = cache;

    s.material = 5;
    prepared(cache, s, frameSettings());
    EXPECT_EQ(cache.sourceKey, before.sourceKey);
    EXPECT_EQ(cache.blurKey, before.blurKey);
    EXPECT_EQ(cache.blurred, before.blurred);

    s.material = 0;
    const PreparedLayer layer = prepared(cache, s, frameSettings());
    EXPECT_EQ(layer.asset, before.blurred);
    EXPECT_EQ(cache.work.loads, 1);
}

// The layer-space point whose image coordinate is (x, y) under the layer's
// inverse map.
quil::Point onScreen(const PreparedLayer& p, double x, double y) {
    const double a = p.u.x, b = p.u.y, c = p.v.x, d = p.v.y;
    const double rx = x - p.u.z, ry = y - p.v.z, det = a * d - b * c;
    return {(d * rx - b * ry) / det, (a * ry - c * rx) / det};
}

// Away from its reference proximity a media layer grows or shrinks about the
// anchor of its media: the catalogue's anchor for an included asset, the centre
// for a user file. The anchor stays where it is on screen.
TEST(LayerMedia, ProximityRescalesAboutTheMediaAnchor) {
    const std::string file = quil::test::scratchPath("anchored.png");
    writePatternStill(file, 160, 90);
    struct Case {
        const char* why;
        int asset;  // -1: the user file
        double anchorX, anchorY;
    };
    const Case cases[] = {
        {"user file: the centre", -1, 0.5, 0.5},
        {"included asset: its catalogue anchor", 59, 0.887392, 0.649328},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LayerSettings s = mediaSettings(c.asset < 0 ? file : std::string());
        s.asset = c.asset;
        s.layer.x = 0.4;
        s.layer.y = 0.6;
        s.layer.size = 0.5;
        LayerMediaCache cache;
        quil::Point reference{};
        double referenceScale = 0;
        for (double parallax : {2.0, 4.0, 1.0}) {
            SCOPED_TRACE(parallax);
            s.layer.parallax = parallax;
            const PreparedLayer layer = prepared(cache, s, frameSettings());
            const quil::RGBA& image = *layer.asset;
            const quil::Point anchor = onScreen(layer, c.anchorX * image.width - 0.5, c.anchorY * image.height - 0.5);
            const double scale = std::hypot(layer.u.x, layer.u.y);  // image pixels per output pixel
            if (parallax == 2.0) {
                reference = anchor, referenceScale = scale;
                continue;
            }
            EXPECT_NEAR(anchor.x, reference.x, 1e-2);
            EXPECT_NEAR(anchor.y, reference.y, 1e-2);
            EXPECT_NEAR(scale * parallax / 2, referenceScale, 1e-5 * referenceScale) << "size times parallax / 2";
        }
    }
}

// The frame's layers: one per enabled layer in layer order, none when the mix
// is not above 0, every opacity times the mix.
TEST(LayerMedia, FrameLayersFollowEnabledAndMix) {
    std::array<LayerMediaCache, quil::kLayerCount> caches;
    std::array<LayerSettings, quil::kLayerCount> layers = {glassSettings(2), glassSettings(3), glassSettings(7)};
    layers[1].enabled = false;
    layers[2].layer.parallax = 4;  // layer 3's reference
    layers[0].layer.opacity = 0.8;
    struct Case {
        const char* why;
        double mix;
        std::size_t count;
    };
    for (const Case& c : {Case{"full mix", 1, 2}, Case{"half mix", 0.5, 2}, Case{"no mix", 0, 0},
                          Case{"negative mix", -1, 0}, Case{"mix not a number", kNaN, 0}}) {
        SCOPED_TRACE(c.why);
        FrameSettings f = frameSettings();
        f.mix = c.mix;
        const std::vector<PreparedLayer> got = quil::prepareLayers(caches, layers, f, quil::Motion{});
        ASSERT_EQ(got.size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(got[0].glassKind, 2);
        EXPECT_EQ(got[1].glassKind, 7);
        EXPECT_FLOAT_EQ(got[0].opacity, float(0.8 * c.mix));
        EXPECT_FLOAT_EQ(got[1].opacity, float(c.mix));
        EXPECT_FLOAT_EQ(got[1].refraction, got[0].refraction) << "both at their reference proximity";
    }
    for (const LayerMediaCache& cache : caches) EXPECT_TRUE(cache.sourceKey.empty()) << "glass loads no media";
}

}  // namespace

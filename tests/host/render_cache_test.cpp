// The per-layer media caches as renders through the host fill them: working
// size from the detail settings, the quantised blur, what forces a reload from
// disk, what a failed load leaves behind, how little work scrubbing does, and
// the video time of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "media/video_source.h"
#include "ofx/ofx.h"

namespace {

using quil::host::Cache;
using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::runner::Status;
using quil::test::pluginInstance;
using quil::test::scratchPath;
using quil::test::startedHost;
using quil::test::writeStill;

HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, 64, 36};
    return o;
}

// A still of width x height written once per program, shown on layer 1.
std::string still(int width, int height) {
    const std::string path = scratchPath("still-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (!std::filesystem::exists(path)) writeStill(path, width, height, width % 7);
    return path;
}

std::string failure(const Host& host) { return host.persistentMessage() ? host.persistentMessage()->text : "none"; }

Status renderAt(Host& host, double time, bool interactive) {
    RenderRequest r;
    r.time = time;
    r.interactive = interactive;
    return host.render(r);
}

const Cache& layer1(Host& host) { return pluginInstance(host).caches[0]; }

// "Preview detail" applies only to interactive renders, "Export detail" to all
// others; "Balanced" keeps a sharp layer at twice the size of a blurred one.
TEST(RenderCache, DetailSettingChoosesTheWorkingSize) {
    struct Case {
        const char* why;
        int width, height;
        bool interactive;
        int quality, exportQuality;
        double blur;  // layer 1 at its reference proximity: the effective blur
        const char* sizeKey;
    };
    const Case cases[] = {
        {"draft preview", 1000, 500, true, 2, 1, 48, "512x256"},
        {"export keeps full detail", 1000, 500, false, 2, 1, 48, "1000x500"},
        {"draft export", 1000, 500, false, 0, 2, 48, "512x256"},
        {"full detail preview", 1000, 500, true, 1, 2, 48, "1000x500"},
        {"balanced, sharp", 3000, 1500, true, 0, 1, 3.9, "2048x1024"},
        {"balanced, blurred", 3000, 1500, true, 0, 1, 4, "1024x512"},
        {"out-of-range quality counts as draft", 1000, 500, true, 7, 1, 0, "512x256"},
        {"portrait draft", 300, 1200, true, 2, 1, 0, "128x512"},
        {"a side that rounds to nothing becomes one pixel", 1200, 1, true, 2, 1, 0, "512x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost(frameOptions());
        host->setValue("layer1File", still(c.width, c.height));
        host->setValue("quality", c.quality);
        host->setValue("exportQuality", c.exportQuality);
        host->setValue("layer1Blur", c.blur);
        ASSERT_EQ(renderAt(*host, 0, c.interactive), kOfxStatOK) << failure(*host);
        const Cache& cache = layer1(*host);
        EXPECT_EQ(cache.sizeKey, c.sizeKey);
        const std::string size = std::to_string(cache.resized->width) + "x" + std::to_string(cache.resized->height);
        EXPECT_EQ(size, c.sizeKey);
        const bool reduced = std::string(c.sizeKey) != std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(cache.resized == cache.decoded, !reduced) << "an unreduced image is the decoded one itself";
        EXPECT_EQ(cache.work.resizes, reduced ? 1 : 0);
    }
}

// Blur is set in pixels of a 1920-wide frame; the radius in working pixels is
// quantised to 1/8 (halves away from zero) and stops at 160.
TEST(RenderCache, BlurKeyHoldsTheQuantisedWorkingRadius) {
    struct Case {
        const char* why;
        int width;  // of a still twice as wide as high, shown at export detail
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
        {"no blur", 1000, 0, 1, 0, "0|0.000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost(frameOptions());
        host->setValue("layer1File", still(c.width, c.width / 2));
        host->setValue("layer1Blur", c.blur);
        host->setValue("layer1Size", c.size);
        host->setValue("layer1BlurStyle", c.style);
        ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
        const Cache& cache = layer1(*host);
        EXPECT_EQ(cache.blurKey, c.blurKey);
        EXPECT_EQ(cache.blurred != cache.resized, c.defocused);
        EXPECT_EQ(cache.work.defocuses, c.defocused ? 1 : 0);
    }
}

// A reload from disk happens when the path, the colour decoding or the asset
// revision changes, and then only.
TEST(RenderCache, RevisionAndColourEncodingReloadTheMedia) {
    auto host = startedHost(frameOptions());
    const std::string path = scratchPath("replaced.png");
    writeStill(path, 100, 50, 1);
    host->setValue("layer1File", path);
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    const Cache& cache = layer1(*host);
    EXPECT_EQ(cache.sourceKey, path + "|0|0");
    EXPECT_EQ(cache.work.loads, 1);

    // The file changes on disk: the cache does not notice by itself.
    writeStill(path, 80, 40, 2);
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(cache.decoded->width, 100);
    EXPECT_EQ(cache.work.loads, 1);

    host->setValue("assetRevision", 1);  // "Reload media"
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(cache.sourceKey, path + "|0|1");
    EXPECT_EQ(cache.decoded->width, 80);
    EXPECT_EQ(cache.work.loads, 2);
    const long long defocuses = cache.work.defocuses;
    const quil::SharedRGBA display = cache.decoded;

    host->setValue("color", 1);  // linear light
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(cache.sourceKey, path + "|1|1");
    EXPECT_EQ(cache.work.loads, 3);
    EXPECT_EQ(cache.work.defocuses, defocuses + 1) << "the blur is rebuilt from the new decode";
    EXPECT_LT(cache.decoded->pixels[4 * 10 + 1], display->pixels[4 * 10 + 1]) << "linear values are darker";

    host->setValue("color", 0);
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(cache.work.loads, 4);
    EXPECT_TRUE(quil::test::samePixels(*cache.decoded, *display));
}

// A load that fails keeps the entry that was there, and the next render tries
// again.
TEST(RenderCache, FailedLoadKeepsThePreviousEntry) {
    auto host = startedHost(frameOptions());
    host->setValue("layer1File", still(100, 50));
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    const Cache& cache = layer1(*host);
    const Cache before = cache;

    const std::string later = scratchPath("appears-later.png");
    host->setValue("layer1File", later);
    EXPECT_EQ(renderAt(*host, 0, false), kOfxStatFailed);
    EXPECT_EQ(failure(*host), "Cannot open foreground image: " + later);
    EXPECT_EQ(cache.sourceKey, before.sourceKey);
    EXPECT_EQ(cache.sizeKey, before.sizeKey);
    EXPECT_EQ(cache.blurKey, before.blurKey);
    EXPECT_EQ(cache.decoded, before.decoded);
    EXPECT_EQ(cache.blurred, before.blurred);
    EXPECT_EQ(cache.work.loads, 1);

    writeStill(later, 30, 20);
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK);
    EXPECT_EQ(cache.sourceKey, later + "|0|0");
    EXPECT_EQ(cache.decoded->width, 30);
    EXPECT_EQ(cache.work.loads, 2);
}

// Scrubbing a moving still layer back and forth decodes it once, resizes it
// once per working size and defocuses it once per style and radius step.
TEST(RenderCache, ScrubbingDecodesOnceAndReusesResizeAndBlur) {
    auto host = startedHost(frameOptions());
    host->setValue("layer1File", still(1000, 500));
    host->setValue("quality", 2);  // draft preview: 512 x 256
    host->setKey("layer1X", 0, 0.2);
    host->setKey("layer1X", 10, 0.8);
    const Cache& cache = layer1(*host);
    auto scrub = [&](bool interactive) {
        for (int t : {0, 3, 7, 10, 6, 2, 0, 5, 10}) ASSERT_EQ(renderAt(*host, t, interactive), kOfxStatOK) << failure(*host);
    };
    struct Step {
        const char* why;
        std::function<void()> change;
        bool interactive;
        long long loads, resizes, defocuses;  // totals after the step
    };
    const Step steps[] = {
        {"first scrub", [] {}, true, 1, 1, 1},
        {"a blur within the same radius step", [&] { host->setValue("layer1Blur", 47.9); }, true, 1, 1, 1},
        {"another blur style", [&] { host->setValue("layer1BlurStyle", 1); }, true, 1, 1, 2},
        {"a larger radius", [&] { host->setValue("layer1Blur", 60.0); }, true, 1, 1, 3},
        {"export at full detail: no resize needed, new radius", [] {}, false, 1, 1, 4},
        {"an opacity change touches no cache", [&] { host->setValue("layer1Opacity", 0.5); }, false, 1, 1, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        s.change();
        scrub(s.interactive);
        EXPECT_EQ(cache.work.loads, s.loads);
        EXPECT_EQ(cache.work.resizes, s.resizes);
        EXPECT_EQ(cache.work.defocuses, s.defocuses);
    }
}

// Video time is (t - "VideoStart") / fps + "VideoOffset" with the source
// clip's frame rate; when the clip gives none that makes sense, the effect
// instance's own (project) rate; 24 when neither does.
TEST(RenderCache, VideoTimeFollowsTheSourceFrameRate) {
    const std::string movie =
        (quil::test::bundleBinary().parent_path().parent_path() / "Resources" / "swaying-linen.mov").string();
    ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
    quil::VideoSource reference(movie);
    const quil::SharedRGBA at1 = reference.frame(1.0, true, 8192, false);
    const quil::SharedRGBA at2 = reference.frame(2.0, true, 8192, false);
    ASSERT_FALSE(quil::test::samePixels(*at1, *at2)) << "the test needs a moving picture";

    auto host = startedHost(frameOptions());
    host->setValue("layer1Asset", 22);  // "Swaying linen / Video"
    host->setValue("layer1Blur", 0.0);
    host->setValue("layer1VideoStart", 12.0);
    host->setValue("layer1VideoOffset", 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::optional<double> missing;
    struct Case {
        const char* why;
        std::optional<double> clipFps, projectFps;  // nullopt: the property is absent
        const quil::SharedRGBA* expected;
    };
    // Render time 24: (24 - 12) / 24 + 0.5 = 1 s; at 8 fps (24 - 12) / 8 + 0.5 = 2 s.
    const Case cases[] = {
        {"the clip's rate", 8.0, 24.0, &at2},
        {"the clip's rate over the project's", 24.0, 8.0, &at1},
        {"clip rate 0: the project's", 0.0, 8.0, &at2},
        {"clip rate negative: the project's", -5.0, 8.0, &at2},
        {"clip rate NaN: the project's", nan, 8.0, &at2},
        {"clip rate infinite: the project's", inf, 8.0, &at2},
        {"no clip rate at all: the project's", missing, 8.0, &at2},
        {"neither makes sense: 24", 0.0, nan, &at1},
        {"neither is given: 24", missing, missing, &at1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto put = [](quil::runner::PropertySet& props, std::optional<double> fps) {
            props.remove(kOfxImageEffectPropFrameRate);
            if (fps) props.addDouble(kOfxImageEffectPropFrameRate, {*fps});
        };
        put(host->clipProperties("Source"), c.clipFps);
        put(host->instanceProperties(), c.projectFps);
        ASSERT_EQ(renderAt(*host, 24, false), kOfxStatOK) << failure(*host);
        const Cache& cache = layer1(*host);
        ASSERT_NE(cache.video, nullptr);
        EXPECT_TRUE(quil::test::samePixels(*cache.decoded, **c.expected));
        EXPECT_EQ(cache.blurred, cache.decoded) << "no blur";
    }
    EXPECT_EQ(layer1(*host).work.loads, 1) << "one decoder for all frames";
}

}  // namespace

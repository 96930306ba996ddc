// What the render action hands the layer media for each frame, seen through the
// frames it renders: the detail setting of the render kind, reloads on the asset
// revision and the colour decoding only, a failed load and the retry, and the
// frame rate of video time. The media rules themselves are tested with the layer
// media (tests/media/layer_media_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::runner::Status;
using quil::test::outputPixels;
using quil::test::scratchPath;
using quil::test::startedHost;
using quil::test::writePatternStill;

HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, 64, 36};
    return o;
}

// A still of width x height written once per program, shown on layer 1.
std::string still(int width, int height) {
    const std::string path = scratchPath("still-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (!std::filesystem::exists(path)) writePatternStill(path, width, height, width % 7);
    return path;
}

std::string failure(const Host& host) { return host.persistentMessage() ? host.persistentMessage()->text : "none"; }

Status renderAt(Host& host, double time, bool interactive) {
    RenderRequest r;
    r.time = time;
    r.interactive = interactive;
    return host.render(r);
}

// The frame a fresh instance renders of a blurred 1000 x 500 still with the given
// detail settings.
std::vector<float> detailFrame(bool interactive, int quality, int exportQuality) {
    auto host = startedHost(frameOptions());
    host->setValue("layer1File", still(1000, 500));
    host->setValue("layer1Blur", 48.0);
    host->setValue("quality", quality);
    host->setValue("exportQuality", exportQuality);
    EXPECT_EQ(renderAt(*host, 0, interactive), kOfxStatOK) << failure(*host);
    return outputPixels(*host);
}

// "Preview detail" applies only to interactive renders, "Export detail" to all
// others.
TEST(RenderCache, DetailSettingFollowsTheRenderKind) {
    const std::vector<float> draft = detailFrame(false, 2, 2), full = detailFrame(false, 1, 1);
    ASSERT_NE(draft, full) << "the test needs the detail to show";
    struct Case {
        const char* why;
        bool interactive;
        int quality, exportQuality;
        const std::vector<float>* expected;
    };
    const Case cases[] = {
        {"draft preview", true, 2, 1, &draft},
        {"export keeps full detail", false, 2, 1, &full},
        {"draft export", false, 1, 2, &draft},
        {"full detail preview", true, 1, 2, &full},
        {"out-of-range preview detail counts as draft", true, 7, 1, &draft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(detailFrame(c.interactive, c.quality, c.exportQuality), *c.expected);
    }
}

// A file changed on disk shows only after "Reload media" (the asset revision);
// the colour decoding reloads too, and coming back to it gives the first frame.
TEST(RenderCache, RevisionAndColourEncodingReloadTheMedia) {
    auto host = startedHost(frameOptions());
    const std::string path = scratchPath("replaced.png");
    writePatternStill(path, 100, 50, 1);
    host->setValue("layer1File", path);
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    const std::vector<float> first = outputPixels(*host);

    writePatternStill(path, 80, 40, 2);
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(outputPixels(*host), first) << "the cache does not notice the file by itself";

    host->setValue("assetRevision", 1);  // "Reload media"
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    const std::vector<float> replaced = outputPixels(*host);
    EXPECT_NE(replaced, first);

    host->setValue("color", 1);  // linear light
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_NE(outputPixels(*host), replaced);

    host->setValue("color", 0);
    ASSERT_EQ(renderAt(*host, 1, false), kOfxStatOK);
    EXPECT_EQ(outputPixels(*host), replaced);
}

// A load that fails fails the render with its message and keeps the media that
// were there; the next render tries again.
TEST(RenderCache, FailedLoadFailsTheRenderAndTheNextOneTriesAgain) {
    auto host = startedHost(frameOptions());
    host->setValue("layer1File", still(100, 50));
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    const std::vector<float> before = outputPixels(*host);

    const std::string later = scratchPath("appears-later.png");
    host->setValue("layer1File", later);
    EXPECT_EQ(renderAt(*host, 0, false), kOfxStatFailed);
    EXPECT_EQ(failure(*host), "Cannot open foreground image: " + later);

    host->setValue("layer1File", still(100, 50));
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    EXPECT_EQ(outputPixels(*host), before);

    writePatternStill(later, 30, 20);
    host->setValue("layer1File", later);
    ASSERT_EQ(renderAt(*host, 0, false), kOfxStatOK) << failure(*host);
    EXPECT_NE(outputPixels(*host), before);
}

// Video time is (t - "VideoStart") / fps + "VideoOffset" with the source
// clip's frame rate; when the clip gives none that makes sense, the effect
// instance's own (project) rate; 24 when neither does.
TEST(RenderCache, VideoTimeFollowsTheSourceFrameRate) {
    auto host = startedHost(frameOptions());
    host->setValue("layer1Asset", 22);  // "Swaying linen / Video"
    host->setValue("layer1Blur", 0.0);
    host->setValue("layer1VideoStart", 12.0);
    host->setValue("layer1VideoOffset", 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::optional<double> missing;
    auto put = [](quil::runner::PropertySet& props, std::optional<double> fps) {
        props.remove(kOfxImageEffectPropFrameRate);
        if (fps) props.addDouble(kOfxImageEffectPropFrameRate, {*fps});
    };
    // Render time 24: (24 - 12) / 24 + 0.5 = 1 s; at 8 fps (24 - 12) / 8 + 0.5 = 2 s.
    auto frameAt = [&](std::optional<double> clipFps, std::optional<double> projectFps) {
        put(host->clipProperties("Source"), clipFps);
        put(host->instanceProperties(), projectFps);
        EXPECT_EQ(renderAt(*host, 24, false), kOfxStatOK) << failure(*host);
        return outputPixels(*host);
    };
    const std::vector<float> at1 = frameAt(24.0, 24.0), at2 = frameAt(8.0, 8.0);
    ASSERT_NE(at1, at2) << "the test needs a moving picture";
    struct Case {
        const char* why;
        std::optional<double> clipFps, projectFps;  // nullopt: the property is absent
        const std::vector<float>* expected;
    };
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
        EXPECT_EQ(frameAt(c.clipFps, c.projectFps), *c.expected);
    }
}

}  // namespace

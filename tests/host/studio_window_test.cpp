// The studio opened from the effect's "OPEN QUILLANE …" button inside the
// standalone host, under a virtual display of the test's own, driven by the
// window's scripted input: what it opens with (backdrop, layer names, frame
// rate) and what Apply and Cancel write back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "image/still_readers.h"
#include "kit/scratch_dir.h"
#include "kit/virtual_display.h"
#include "media/catalog.h"
#include "ofx/ofx.h"
#include "ofx/quillane_window_props.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::test::ScratchDir;
using quil::test::startedHost;

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Pictures the tests keep for people to look at, in the build tree.
std::string artifact(const std::string& name) {
    const char* build = std::getenv("QUIL_BUILD_DIR");
    const std::filesystem::path dir = std::filesystem::path(build ? build : "/tmp") / "test-artifacts" / "windows";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The part of a trace line after `key ` up to the next " |" or ";".
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + " ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 1;
    return line.substr(start, line.find_first_of("|", start) - start - 1);
}

// The word after " key " in a trace line.
std::string word(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + " ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

std::vector<std::string> writtenParams(const Host& host) {
    std::vector<std::string> out;
    for (const auto& w : host.valueWrites()) out.push_back(w.param);
    return out;
}

class StudioWindow : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = std::make_unique<quil::test::VirtualDisplay>();
        if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->problem();
        // This test process owns its environment: the plug-in finds the display
        // and the library store (favourites, presets) here.
        setenv("DISPLAY", display_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_CONFIG_HOME", scratch_.path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        unsetenv("XDG_CONFIG_HOME");
    }

    std::unique_ptr<Host> host(HostOptions options = {}) {
        if (options.source.bounds.x2 == 64) options.source.bounds = options.output.bounds = {0, 0, 320, 180};
        auto h = startedHost(std::move(options));
        h->setValue("layer1Enabled", 1);
        return h;
    }
    // Presses `button` with `script` driving the studio; the trace's lines.
    std::vector<std::string> open(Host& h, const std::string& script, const char* button = "browse") {
        h.hostProperties().addString(kQuillaneWindowPropScript, {script});
        h.hostProperties().addString(kQuillaneWindowPropTrace, {trace()});
        std::filesystem::remove(trace());
        h.clearRecords();
        EXPECT_EQ(h.press(button), kOfxStatOK) << (h.persistentMessage() ? h.persistentMessage()->text : "");
        EXPECT_TRUE(h.hostErrors().empty()) << h.hostErrors().front();
        return lines(trace());
    }
    std::string trace() const { return scratch_ / "trace.txt"; }

    ScratchDir scratch_;
    std::unique_ptr<quil::test::VirtualDisplay> display_;
};

TEST_F(StudioWindow, ApplyWithoutChangesWritesOnlyTheToggleAndTheRevisionInOneUndoStep) {
    for (const char* button : {"browse", "depthView"}) {
        SCOPED_TRACE(button);
        auto h = host();
        h->setValue("showROI", 1);
        const int revision = h->integer("assetRevision");
        const auto traced = open(*h, "wait 2; trace; click Apply changes", button);
        ASSERT_FALSE(traced.empty());
        EXPECT_NE(traced.front().find("Apply changes enabled"), std::string::npos) << traced.front();
        EXPECT_EQ(traced.back(), "ended by Apply");
        ASSERT_EQ(h->undoGroups().size(), 1u);
        EXPECT_EQ(h->undoGroups()[0].name, "Edit Quillane foregrounds");
        EXPECT_FALSE(h->undoGroups()[0].open);
        EXPECT_EQ(h->undoGroups()[0].params, (std::vector<std::string>{"showROI", "assetRevision"}));
        EXPECT_EQ(writtenParams(*h), (std::vector<std::string>{"showROI", "assetRevision"}));
        EXPECT_EQ(h->integer("showROI"), 1);
        EXPECT_EQ(h->integer("assetRevision"), revision + 1);
    }
}

TEST_F(StudioWindow, CancelAndTheCloseBoxChangeNothing) {
    for (const char* script : {"wait 2; click Cancel", "wait 2; close", "wait 2; click Show tracking area; close"}) {
        SCOPED_TRACE(script);
        auto h = host();
        const auto traced = open(*h, script);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.back(), "ended by Cancel");
        EXPECT_TRUE(h->valueWrites().empty()) << h->valueWrites().front().param;
        EXPECT_TRUE(h->undoGroups().empty());
    }
}

TEST_F(StudioWindow, ANewAssetForLayer2WritesItsSourceParameters) {
    auto h = host();
    h->setValue("editLayer", 1);  // the studio opens on layer 2
    h->setValue("layer2Asset", 45);
    const std::string card = std::string("card:") + quil::catalogEntry(45).name;
    // The same asset again: its three source parameters are written all the same.
    const auto traced = open(*h, "wait 2; click " + card + "; wait 2; trace; click Apply changes");
    ASSERT_GE(traced.size(), 2u);
    EXPECT_NE(traced[0].find("layer 2 enabled 1"), std::string::npos) << traced[0];
    ASSERT_EQ(h->undoGroups().size(), 1u);
    EXPECT_EQ(h->undoGroups()[0].params, (std::vector<std::string>{"layer2Enabled", "layer2Asset", "layer2File",
                                                                    "layer2Material", "showROI", "assetRevision"}));
    EXPECT_EQ(h->integer("layer2Asset"), 45);
    EXPECT_EQ(h->integer("layer2Enabled"), 1);
}

TEST_F(StudioWindow, OpensWithTheBackdropSizeLayerNamesAndFrameRateOfTheShot) {
    struct Case {
        const char* how;
        int width, height;
        std::optional<double> clipFps, projectFps;  // nullopt: the property is absent
        const char* backdrop;
        const char* fps;
    };
    const Case cases[] = {
        {"UHD", 3840, 2160, 25.0, 25.0, "1280x720", "25.000"},
        {"portrait", 720, 1280, 0.0, std::nullopt, "720x1280", "24.000"},
        {"one row", 4000, 1, std::nullopt, std::nullopt, "1280x1", "24.000"},
        {"rate from the project", 320, 180, 0.0, 30.0, "320x180", "30.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        HostOptions options;
        options.source.bounds = options.output.bounds = {0, 0, c.width, c.height};
        auto h = host(std::move(options));
        auto put = [](quil::runner::PropertySet& props, std::optional<double> fps) {
            props.remove(kOfxImageEffectPropFrameRate);
            if (fps) props.addDouble(kOfxImageEffectPropFrameRate, {*fps});
        };
        put(h->clipProperties("Source"), c.clipFps);
        put(h->instanceProperties(), c.projectFps);
        // A user file that is not there (the studio still opens, named by the
        // file), an included asset, and a drinking glass over a file.
        h->setValue("layer1File", (scratch_ / "gone/leaf.png"));
        h->setValue("layer2Asset", 3);
        h->setValue("layer3Material", 6);
        h->setValue("layer3File", "/somewhere/else.png");
        const auto traced = open(*h, "trace; click Cancel");
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(field(traced[0], "backdrop"), c.backdrop);
        EXPECT_EQ(field(traced[0], "fps"), c.fps);
        EXPECT_EQ(field(traced[0], "names"),
                  std::string("leaf.png; ") + quil::catalogEntry(3).name + "; Drinking glass");
        EXPECT_TRUE(h->valueWrites().empty());
    }
}

TEST_F(StudioWindow, ScreenshotIsWrittenOnceThePreviewIsCompleteAndCancels) {
    auto h = host();
    h->setValue("layer1Asset", 45);
    h->setValue("layer2Enabled", 1);
    h->setValue("layer2Material", 6);
    h->setValue("showROI", 1);
    const std::string picture = artifact("studio.png");
    std::filesystem::remove(picture);
    h->hostProperties().addString(kQuillaneWindowPropScreenshot, {picture});
    h->clearRecords();
    EXPECT_EQ(h->press("browse"), kOfxStatOK);
    EXPECT_TRUE(std::filesystem::exists(picture));
    EXPECT_TRUE(h->valueWrites().empty());
}

// The value the last write of `param` set (nothing when it was not written).
std::optional<double> written(const Host& host, const std::string& param) {
    std::optional<double> v;
    for (const auto& w : host.valueWrites())
        if (w.param == param) v = host.number(param);
    return v;
}

TEST_F(StudioWindow, CameraGesturesEditTheSelectedLayer) {
    struct Case {
        const char* gesture;
        const char* param;
        double from, to;  // the value before, the value written (NAN: not written)
    };
    const double none = std::nan("");
    const double x0 = 0.5, size0 = 0.6, angle0 = 0;
    const Case cases[] = {
        // 75.6 points are a tenth of the 756-point wide view of a 16:9 shot
        // (on the screen within a pixel: 0.0015 of the width).
        {"drag view by 75.6 0", "layer1X", x0, x0 + 0.1},
        {"drag view by 75.6 0 with alt", "layer1X", x0, none},  // a tilt, and only glass tilts
        {"wheel view by 2 with ctrl", "layer1Size", size0, size0 * std::exp(0.05)},
        {"wheel view by 190 with shift", "layer1Rotation", angle0, -170},
        {"wheel view by 2", "layer1Size", size0, none},  // plain wheel does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        auto h = host();
        h->setValue("layer1X", x0);
        h->setValue("layer1Size", size0);
        h->setValue("layer1Rotation", angle0);
        open(*h, std::string("wait 2; ") + c.gesture + "; wait 2; click Apply changes");
        const auto v = written(*h, c.param);
        if (std::isnan(c.to)) {
            EXPECT_FALSE(v.has_value()) << *v;
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_NEAR(*v, c.to, 2e-3);
        }
    }
}

TEST_F(StudioWindow, DoubleClickResetsBlurTo48OrToTheGlassDefault18) {
    for (const auto& [material, want] : {std::pair{0, 48.0}, std::pair{3, 18.0}}) {
        SCOPED_TRACE(material);
        auto h = host();
        h->setValue("layer1Material", material);
        h->setValue("layer1Blur", 100.0);
        open(*h, "wait 2; doubleclick Blur@0.9; wait 2; click Apply changes");
        const auto v = written(*h, "layer1Blur");
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, want);
    }
}

TEST_F(StudioWindow, EscapeCancelsAndReturnApplies) {
    for (const auto& [key, applied] : {std::pair{"Escape", false}, std::pair{"Return", true}}) {
        SCOPED_TRACE(key);
        auto h = host();
        const auto traced = open(*h, std::string("wait 2; drag view by 75.6 0; wait 2; key ") + key);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.back(), applied ? "ended by Apply" : "ended by Cancel");
        EXPECT_EQ(h->undoGroups().size(), applied ? 1u : 0u);
        EXPECT_EQ(written(*h, "layer1X").has_value(), applied);
    }
}

TEST_F(StudioWindow, APresetSavedUnderATrimmedNameBringsTheLayersBack) {
    auto h = host();
    h->setValue("layer1X", 0.5);
    open(*h,
         "wait 2; click Presets…; wait 1; click Save current layers…; wait 2; type   My look  ; wait 1; "
         "click Save; wait 2; drag view by 75.6 0; wait 2; trace; click Presets…; wait 1; click preset:My look; "
         "wait 2; trace; click Apply changes");
    const auto traced = lines(trace());
    ASSERT_GE(traced.size(), 3u);
    EXPECT_NEAR(std::stod(word(traced[0], "x")), 0.6, 2e-3) << traced[0];
    EXPECT_EQ(word(traced[1], "x"), "0.5000") << traced[1];
    EXPECT_FALSE(written(*h, "layer1X").has_value());
    std::ifstream store(scratch_ / "com.quillane.studio.library.json");
    std::stringstream text;
    text << store.rdbuf();
    EXPECT_NE(text.str().find("\"My look\""), std::string::npos) << text.str();
}

// Preset names are 1 to 80 characters: 80 is stored, 81 is ignored without a
// word (no alert, nothing in the store).
TEST_F(StudioWindow, PresetNamesLongerThan80CharactersAreIgnored) {
    for (const auto& [name, stored] : {std::pair{std::string(80, 'a'), true}, std::pair{std::string(81, 'b'), false}}) {
        SCOPED_TRACE(name.size());
        auto h = host();
        const auto traced = open(*h, "wait 2; click Presets…; wait 1; click Save current layers…; wait 2; type " + name +
                                         "; wait 1; click Save; wait 2; trace; click Cancel");
        ASSERT_GE(traced.size(), 2u);
        EXPECT_EQ(field(traced[0], "alert"), "-") << traced[0];
        std::ifstream store(scratch_ / "com.quillane.studio.library.json");
        std::stringstream text;
        text << store.rdbuf();
        EXPECT_EQ(text.str().find("\"" + name + "\"") != std::string::npos, stored) << text.str();
        std::filesystem::remove(scratch_ / "com.quillane.studio.library.json");
    }
}

TEST_F(StudioWindow, VideoForegroundsPlayOnTheWindowsClockUpToTheirEnd) {
    auto h = host();
    h->setValue("layer1Asset", 12);  // a still: no video controls
    auto traced = open(*h, "wait 2; trace; click Cancel");
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(word(traced[0], "playback"), "hidden") << traced[0];

    // An included movie that plays once from the shot frame: the slider runs
    // to the movie's end; playing follows the window's (scripted) clock.
    h = host();
    h->setValue("layer1Asset", 22);
    h->setValue("layer1Loop", 0);
    traced = open(*h, "wait 2; trace; click Play foregrounds; time 0.5; wait 3; trace; time 1000; wait 3; trace; "
                      "click Cancel");
    ASSERT_GE(traced.size(), 3u);
    EXPECT_EQ(word(traced[0], "playback"), "Play") << traced[0];
    const double end = std::stod(word(traced[0], "of"));
    EXPECT_GT(end, 0.5) << traced[0];
    EXPECT_EQ(word(traced[1], "playback"), "Pause") << traced[1];
    const std::size_t at = traced[1].find("playback Pause ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(traced[1].substr(at + 15)), 0.5, 1.0 / 24 + 1e-9) << traced[1];
    // At the end it stops there, the button back to "Play foregrounds".
    EXPECT_EQ(word(traced[2], "playback"), "Play") << traced[2];
    EXPECT_NE(traced[2].find(word(traced[0], "of") + " of"), std::string::npos) << traced[2];
    EXPECT_TRUE(h->valueWrites().empty());
}

// What you see is what you render. The studio opens over a 320 x 180 shot, so
// its backdrop (shots are shrunk only beyond 1280 x 720) and the composite its
// camera view shows are at the render's own size: the two are compared pixel
// for pixel, with no resampling between them. The layers use what the preview
// and the render must both get right: a moved and scaled image, a glass layer
// refracting the shot, a blurred layer, a blend mode and an opacity. The
// composite is stored as 8-bit (rounded, at most 0.5/255 off) and both paths
// compute in float, so a faithful preview is within 1/255 of the render in
// every channel; a preview that drops or misplaces any of these effects is off
// by far more.
TEST_F(StudioWindow, TheNextRenderIsTheLastCameraModeComposite) {
    quil::test::PanShot shot(320, 180, 0, 0, 0, 99);
    HostOptions options;
    shot.install(options);
    auto h = host(std::move(options));
    h->setValue("layer1Asset", 45);
    h->setValue("layer1BlendMode", 2);  // Screen
    h->setValue("layer1Opacity", 0.8);
    h->setValue("layer2Enabled", 1);
    h->setValue("layer2Material", 2);  // wavy glass
    h->setValue("layer2X", 0.3);
    h->setValue("layer3Enabled", 1);
    h->setValue("layer3Asset", 3);
    h->setValue("layer3Blur", 30.0);
    const std::string composite = scratch_ / "composite.png";
    h->hostProperties().addString(kQuillaneWindowPropComposite, {composite});
    const auto traced =
        open(*h, "wait 2; drag view by 75.6 20; wheel view by 4 with ctrl; wait 2; click Apply changes");
    ASSERT_FALSE(traced.empty());
    ASSERT_EQ(traced.back(), "ended by Apply");
    ASSERT_TRUE(written(*h, "layer1X").has_value());

    std::FILE* file = std::fopen(composite.c_str(), "rb");
    ASSERT_NE(file, nullptr) << "no composite written";
    const quil::Bitmap shown = quil::readPng(file);
    std::fclose(file);
    ASSERT_EQ(shown.width, 320);
    ASSERT_EQ(shown.height, 180);

    quil::runner::RenderRequest request;
    request.time = h->options().time;
    ASSERT_EQ(h->render(request), kOfxStatOK) << (h->persistentMessage() ? h->persistentMessage()->text : "");
    const quil::runner::HostImage& out = h->outputImage();
    double worst = 0;
    int worstX = 0, worstY = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const float* r = out.pixel(x, 179 - y);  // the host's rows run upwards
            const std::uint8_t* c = &shown.bytes[(std::size_t(y) * 320 + std::size_t(x)) * 4];
            for (int k = 0; k < 4; ++k) {
                const double d = std::abs(std::clamp(double(r[k]), 0.0, 1.0) - c[k] / 255.0);
                if (d > worst) worst = d, worstX = x, worstY = y;
            }
        }
    EXPECT_LE(worst, 1.0 / 255) << "worst " << worst * 255 << "/255 at (" << worstX << ", " << worstY
                                << ") from the top-left";
}

}  // namespace

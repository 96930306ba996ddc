// The render action as a host drives it: what reaches the compositor, how the
// host's image layouts come out, failures (persistent message, images released,
// output untouched), abort, and the stored track.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "compositing/render_cpu.h"
#include "host/support/bundle.h"
#include "host/support/failing_reads.h"
#include "host/support/render_setup.h"
#include "media/layer_media.h"
#include "motion/constrain.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::PreparedLayer;
using quil::runner::HostImage;
using quil::runner::HostOptions;
using quil::runner::PropertySet;
using quil::runner::RenderRequest;
using quil::test::startedHost;

// The frame size used for both the source and the output.
constexpr int kW = 96, kH = 54;

// A picture whose every pixel differs from its neighbours and from its mirror
// images, with partial alpha, premultiplied.
void picture(int x, int y, float* p) {
    // Alpha rises from 0.5 at the left edge towards 1 at the right. Red follows x and green
    // follows y, each multiplied by alpha so the pixel is premultiplied. This way a horizontal or
    // a vertical mirror changes the values.
    const float a = 0.5f + 0.5f * float(x) / kW;
    p[0] = a * float(x) / kW;
    p[1] = a * float(y) / kH;
    p[2] = a * 0.25f;
    p[3] = a;
}

// Host coordinates count rows upwards; the picture's row 0 is its top.
void fillPicture(double, HostImage& image) {
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x)
            picture(x - image.bounds().x1, image.bounds().y2 - 1 - y, image.pixel(x, y));
}

HostOptions frameOptions() {
    HostOptions o;
    // The source and the output share the bounds 0,0–96,54, and the source frames are filled with
    // the picture.
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
    o.sourceFrames = fillPicture;
    return o;
}

// A still on layer 1 placed off-centre, so that a picture turned upside down or
// mirrored cannot match.
void offCentreStill(quil::runner::Host& host) {
    // The static initialiser writes the still once per process; every later call reuses its path.
    static const std::string file = [] {
        const std::string path = quil::test::scratchPath("offcentre.png");
        quil::test::writePatternStill(path, 64, 48, 3);
        return path;
    }();
    host.setValue("layer1File", file);
    // A placement away from the centre, with no blur and opacity 0.8.
    host.setValue("layer1X", 0.3);
    host.setValue("layer1Y", 0.25);
    host.setValue("layer1Size", 0.4);
    host.setValue("layer1Blur", 0.0);
    host.setValue("layer1Opacity", 0.8);
}

// Flattens the RGBA floats row by row, from the lowest host row upwards. Two images compare equal
// only if they have the same size and the same pixels.
std::vector<float> pixelsOf(const HostImage& image) {
    std::vector<float> out;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) out.insert(out.end(), image.pixel(x, y), image.pixel(x, y) + 4);
    return out;
}

// Points the compositor's surface at the host image's own memory, bounds and row bytes.
quil::Surface surfaceOf(HostImage& image, bool unpremultiplied = false) {
    quil::Surface s;
    s.data = static_cast<float*>(image.data());
    s.x0 = image.bounds().x1;
    s.y0 = image.bounds().y1;
    s.x1 = image.bounds().x2;
    s.y1 = image.bounds().y2;
    s.rowBytes = image.rowBytes();
    s.unpremultiplied = unpremultiplied;
    return s;
}

// With mix 0, the output must equal the source inside the render window and keep its fill outside
// it.
TEST(RenderAction, MixZeroCompositesNoLayerAndCopiesTheSourceInTheWindow) {
    auto host = startedHost(frameOptions());
    offCentreStill(*host);
    host->setValue("mix", 0.0);

    // The fill value 9 shows up any write outside the window.
    host->outputImage().fill(9, 9, 9, 9);
    RenderRequest r;
    // The window covers x 10 to 50 and y 5 to 40 in host coordinates, with the far edges excluded.
    r.window = OfxRectI{10, 5, 50, 40};
    ASSERT_EQ(host->render(r), kOfxStatOK);

    HostImage source(OfxRectI{0, 0, kW, kH});
    fillPicture(0, source);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= 10 && x < 50 && y >= 5 && y < 40;
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(host->outputImage().pixel(x, y)[c], inside ? source.pixel(x, y)[c] : 9.0f)
                    << x << "," << y << " channel " << c;
        }
    EXPECT_TRUE(host->hostErrors().empty());
}

// The layer settings of layer n as the host holds them at `time`, read back
// through the host's parameter values.
quil::LayerSettings settingsOf(quil::runner::Host& host, int n, double time) {
    const std::string p = "layer" + std::to_string(n);
    // number reads a double and choice reads an int; a value of any other type makes std::get
    // throw.
    auto number = [&](const char* name) { return std::get<double>(host.value(p + name, time)); };
    auto choice = [&](const char* name) { return std::get<int>(host.value(p + name, time)); };
    quil::LayerSettings s;
    s.enabled = choice("Enabled") != 0;
    s.layer.x = number("X");
    s.layer.y = number("Y");
    s.layer.size = number("Size");
    s.layer.angle = number("Rotation");
    s.layer.flipH = choice("FlipH") != 0;
    s.layer.flipV = choice("FlipV") != 0;
    s.layer.parallax = number("Parallax");
    s.layer.depthZoom = choice("DepthZoom") != 0;
    s.layer.blendMode = choice("BlendMode");
    s.layer.opacity = number("Opacity");
    s.layer.exposure = number("Exposure");
    s.material = choice("Material");
    // The file name is read without a time argument, unlike every other setting.
    s.file = std::get<std::string>(host.value(p + "File"));
    s.asset = choice("Asset");
    s.blur = number("Blur");
    s.blurStyle = choice("BlurStyle");
    s.tiltX = number("TiltX");
    s.tiltY = number("TiltY");
    s.refraction = number("Refraction");
    s.dispersion = number("Dispersion");
    s.clarity = number("Clarity");
    return s;
}

// The frame through the host is the CPU compositor's output, bit for bit, for the
// layers the layer media prepare from the host's parameter values: an included
// blurred still, a user still and a glass layer, moved by a stored track.
TEST(RenderAction, FrameEqualsTheCompositorOnThePreparedLayers) {
    // The expected frame is built independently: the same settings are read back from the host,
    // prepared into layers, moved by the camera from the track and rendered on the CPU. The host's
    // output must then match it byte for byte.
    auto host = startedHost(frameOptions());
    quil::Track track;
    track.start = 0;
    // Three samples starting at frame 0, so the render at time 2 uses the third.
    track.frames = {quil::Motion{}, quil::Motion{1.01, 0.02, 0.03, -0.01, 0.9}, quil::Motion{1.02, 0.03, 0.05, -0.02, 0.8}};
    host->setValue("trackData", track.encode());
    host->setValue("layer1Asset", 12);  // an included still, blurred
    host->setValue("layer1Blur", 20.0);
    host->setValue("layer2Enabled", 1);
    offCentreStill(*host);  // layer 1 would take the file; move it to layer 2
    host->setValue("layer1File", std::string());
    host->setValue("layer2File", quil::test::scratchPath("offcentre.png"));
    host->setValue("layer2BlendMode", 2);
    host->setValue("layer3Enabled", 1);
    host->setValue("layer3Material", 2);  // wavy glass
    host->setValue("layer3Size", 0.5);
    // Smoothing 0 matches the second argument of smoothedAt below.
    host->setValue("smoothing", 0.0);
    host->setValue("motionMode", 0);  // follow everything

    RenderRequest r;
    r.time = 2;
    ASSERT_EQ(host->render(r), kOfxStatOK) << (host->persistentMessage() ? host->persistentMessage()->text : "");

    quil::FrameSettings frame;
    frame.time = 2;
    frame.width = kW;
    frame.height = kH;
    // The frame settings are read at time 2, the same time as the render.
    frame.detail = std::get<int>(host->value("exportQuality", 2));
    frame.linear = std::get<int>(host->value("color", 2)) == 1;
    frame.assetRevision = std::get<int>(host->value("assetRevision", 2));
    frame.mix = std::get<double>(host->value("mix", 2));
    // The resource folder is two directory levels above the bundle binary.
    frame.resourceFolder = (quil::test::bundleBinary().parent_path().parent_path() / "Resources").string();
    std::array<quil::LayerSettings, quil::kLayerCount> settings;
    for (int n = 1; n <= quil::kLayerCount; ++n) settings[n - 1] = settingsOf(*host, n, 2);
    std::array<quil::LayerMediaCache, quil::kLayerCount> caches;
    // The camera is built as the test expects the render to build it: the sample at time 2 with
    // smoothing 0, constrained with every flag off.
    const quil::Motion camera = quil::constrainMotion(track.smoothedAt(2, 0), 0, false, false, false, false);
    const std::vector<PreparedLayer> layers = quil::prepareLayers(caches, settings, frame, camera);
    // Three prepared layers: the included still without glass, the user still with blend mode 2,
    // and glass of kind 2.
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].glassKind, 0);
    EXPECT_EQ(layers[1].blendMode, 2);
    EXPECT_EQ(layers[2].glassKind, 2);

    HostImage source(OfxRectI{0, 0, kW, kH});
    fillPicture(2, source);
    HostImage expected(OfxRectI{0, 0, kW, kH});
    quil::renderCPU(surfaceOf(source), surfaceOf(expected), quil::Window{0, 0, kW, kH}, layers);
    const std::vector<float> got = pixelsOf(host->outputImage()), want = pixelsOf(expected);
    ASSERT_EQ(got.size(), want.size());
    // memcmp compares the bytes, so values that compare equal as floats but differ in their bits
    // would still fail.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    // Guards against a pass in which no layer showed at all.
    EXPECT_NE(pixelsOf(host->outputImage()), pixelsOf(source)) << "the layers must show";
}

// Whatever the host's layout (row order, padding, bounds offset, alpha
// convention), the same picture comes out at the same place.
TEST(RenderAction, HostImageLayoutsGiveTheSamePicture) {
    // The reference output, rendered with the default layout.
    auto reference = startedHost(frameOptions());
    offCentreStill(*reference);
    ASSERT_EQ(reference->render(RenderRequest{}), kOfxStatOK);
    const HostImage& want = reference->outputImage();
    // The layer sits in the upper left: rows near the top (high host y) change,
    // the bottom right keeps the source.
    HostImage source(OfxRectI{0, 0, kW, kH});
    fillPicture(0, source);
    // Near the layer's spot, at x int(28.8) = 28 and picture row 13, which is host row 40, the
    // output must differ from the source. At (94,1), near the bottom right, it must equal the
    // source.
    EXPECT_NE(want.pixel(int(0.3 * kW), kH - 1 - int(0.25 * kH))[0], source.pixel(int(0.3 * kW), kH - 1 - int(0.25 * kH))[0]);
    EXPECT_EQ(want.pixel(kW - 2, 1)[0], source.pixel(kW - 2, 1)[0]);

    struct Case {
        const char* why;
        std::function<void(HostOptions&)> setUp;
        bool unpremultipliedOutput;
    };
    // Each case changes one aspect of the layout and must match the reference within 1e-5.
    const Case cases[] = {
        {"negative source row bytes", [](HostOptions& o) { o.source.negativeRowBytes = true; }, false},
        {"negative output row bytes", [](HostOptions& o) { o.output.negativeRowBytes = true; }, false},
        {"padded rows", [](HostOptions& o) { o.source.rowPaddingBytes = 48, o.output.rowPaddingBytes = 16; }, false},
        {"bounds away from the origin",
         [](HostOptions& o) {
             // The bounds are shifted by -20 in x and +7 in y; the loop below reads the output
             // relative to its own bounds origin.
             o.source.bounds = o.output.bounds = OfxRectI{-20, 7, kW - 20, kH + 7};
         },
         false},
        {"unpremultiplied source",
         [](HostOptions& o) {
             o.source.premultiplication = kOfxImageUnPreMultiplied;
             // Divides the colour by alpha to store it unpremultiplied. Alpha is at least 0.5, so
             // the division never meets 0.
             o.sourceFrames = [](double t, HostImage& img) {
                 fillPicture(t, img);
                 for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
                     for (int x = img.bounds().x1; x < img.bounds().x2; ++x)
                         for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] /= img.pixel(x, y)[3];
             };
         },
         false},
        {"unpremultiplied output", [](HostOptions& o) { o.output.premultiplication = kOfxImageUnPreMultiplied; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions o = frameOptions();
        c.setUp(o);
        auto host = startedHost(o);
        offCentreStill(*host);
        RenderRequest r;
        // The window is the output's bounds, which differ from the default in the shifted case.
        r.window = o.output.bounds;
        ASSERT_EQ(host->render(r), kOfxStatOK);
        const HostImage& got = host->outputImage();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const float* g = got.pixel(got.bounds().x1 + x, got.bounds().y1 + y);
                const float* w = want.pixel(x, y);
                float expect[4] = {w[0], w[1], w[2], w[3]};
                // For an unpremultiplied output, the expected colour is the reference divided by
                // its alpha, wherever alpha is above 0.
                if (c.unpremultipliedOutput && w[3] > 0)
                    for (int k = 0; k < 3; ++k) expect[k] = w[k] / w[3];
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(g[k], expect[k], 1e-5f) << x << "," << y << " channel " << k;
            }
    }

    // An opaque source reads alpha as 1: the same as a source stored with alpha 1.
    HostOptions opaque = frameOptions(), solid = frameOptions();
    // An opaque source stored with alpha 0.25 must render like a source stored with alpha 1.
    opaque.source.premultiplication = kOfxImageOpaque;
    opaque.sourceFrames = [](double t, HostImage& img) {
        fillPicture(t, img);
        for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
            for (int x = img.bounds().x1; x < img.bounds().x2; ++x) img.pixel(x, y)[3] = 0.25f;
    };
    solid.sourceFrames = [](double t, HostImage& img) {
        fillPicture(t, img);
        for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
            for (int x = img.bounds().x1; x < img.bounds().x2; ++x) img.pixel(x, y)[3] = 1;
    };
    auto a = startedHost(opaque), b = startedHost(solid);
    offCentreStill(*a);
    offCentreStill(*b);
    ASSERT_EQ(a->render(RenderRequest{}), kOfxStatOK);
    ASSERT_EQ(b->render(RenderRequest{}), kOfxStatOK);
    EXPECT_EQ(pixelsOf(a->outputImage()), pixelsOf(b->outputImage()));
}

// Every failure: status 1, the text as a persistent "quillane.error" message,
// both images back with the host, the output not written.
TEST(RenderAction, FailuresPostTheirMessageAndReleaseBothImages) {
    // A path of a file the test never creates.
    const std::string missing = quil::test::scratchPath("no-such-file.png");
    struct Case {
        const char* why;
        std::function<void(HostOptions&)> options;
        std::function<void(quil::runner::Host&)> setUp;
        std::string message;
    };
    // Do-nothing set-ups for cases that change only the options or only the host.
    const auto none = [](HostOptions&) {};
    const auto nothing = [](quil::runner::Host&) {};
    const Case cases[] = {
        {"byte source", [](HostOptions& o) { o.source.pixelDepth = kOfxBitDepthByte; }, nothing,
         "Requires CPU float RGBA images."},
        {"alpha-only output", [](HostOptions& o) { o.output.components = kOfxImageComponentAlpha; }, nothing,
         "Requires CPU float RGBA images."},
        {"empty source", [](HostOptions& o) { o.source.bounds = OfxRectI{0, 0, 0, kH}; }, nothing,
         "Empty source image."},
        {"empty output", [](HostOptions& o) { o.output.bounds = OfxRectI{5, 5, 5, 9}; }, nothing,
         "Empty source image."},
        {"source frame unavailable",
         [](HostOptions& o) { o.sourceFrames = [](double, HostImage&) { throw std::runtime_error("gone"); }; },
         nothing, "Resolve could not provide the requested frame."},
        {"missing user file", none, [&](quil::runner::Host& h) { h.setValue("layer1File", missing); },
         "Cannot open foreground image: " + missing},
        {"user file that is no image", none,
         [](quil::runner::Host& h) {
             const std::string path = quil::test::scratchPath("not-an-image.png");
             FILE* f = std::fopen(path.c_str(), "wb");
             std::fputs("not a picture", f);
             std::fclose(f);
             h.setValue("layer1File", path);
         },
         "Cannot decode foreground image."},
        {"zero size", none, [](quil::runner::Host& h) { h.setValue("layer1Size", 0.0); }, "Invalid foreground size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions o = frameOptions();
        c.options(o);
        auto host = startedHost(o);
        c.setUp(*host);
        // The empty-output case has no pixels to fill, so it is skipped.
        if (!host->outputImage().empty()) host->outputImage().fill(7, 7, 7, 7);
        const std::vector<float> before = pixelsOf(host->outputImage());
        RenderRequest r;
        r.window = OfxRectI{0, 0, kW, kH};
        EXPECT_EQ(host->render(r), kOfxStatFailed);
        ASSERT_TRUE(host->persistentMessage().has_value());
        EXPECT_EQ(host->persistentMessage()->type, kOfxMessageError);
        EXPECT_EQ(host->persistentMessage()->id, "quillane.error");
        EXPECT_EQ(host->persistentMessage()->text, c.message);
        EXPECT_EQ(pixelsOf(host->outputImage()), before);
        // The message streamed after the check is built only when the check fails, so front() runs
        // only on a list that is not empty.
        EXPECT_TRUE(host->hostErrors().empty()) << host->hostErrors().front();
    }
}

// Failures from the in-arguments and the parameters, sent as a host would.
TEST(RenderAction, MissingArgumentsAndUnreadableParametersFail) {
    // Builds the render in-arguments by hand: time 0, an optional render window, and the OpenCL
    // flag.
    auto renderArgs = [](bool window, bool openCL) {
        PropertySet in("render");
        in.addDouble(kOfxPropTime, {0});
        if (window) in.addInt(kOfxImageEffectPropRenderWindow, {0, 0, kW, kH});
        in.addInt(kOfxImageEffectPropOpenCLEnabled, {openCL ? 1 : 0});
        return in;
    };
    {
        auto host = startedHost(frameOptions());
        PropertySet in = renderArgs(false, false);
        // Without a render window, the render fails with its own message.
        EXPECT_EQ(host->send(kOfxImageEffectActionRender, &in), kOfxStatFailed);
        EXPECT_EQ(host->persistentMessage()->text, "Missing render window.");
    }
    {
        auto host = startedHost(frameOptions());
        PropertySet in = renderArgs(true, true);  // no queue property
        EXPECT_EQ(host->send(kOfxImageEffectActionRender, &in), kOfxStatFailed);
        EXPECT_EQ(host->persistentMessage()->text, "Missing OpenCL command queue.");
        EXPECT_TRUE(host->hostErrors().empty());
    }
    struct Case {
        const char* param;
        const char* message;
    };
    for (const Case& c : {Case{"layer1Blur", "Cannot read number parameter."},
                          Case{"layer1BlurStyle", "Cannot read integer parameter."},
                          Case{"layer1File", "Cannot read string parameter."},
                          Case{"trackData", "Cannot read string parameter."},
                          Case{"mix", "Cannot read number parameter."}}) {
        SCOPED_TRACE(c.param);
        // Built step by step so that parameter reads can be intercepted before load.
        quil::runner::Host host(frameOptions());
        host.open(quil::test::bundleBinary());
        quil::test::interceptParameterReads(host);
        ASSERT_EQ(host.load(), kOfxStatOK);
        ASSERT_EQ(host.describe(), kOfxStatOK);
        ASSERT_EQ(host.describeInContext(), kOfxStatOK);
        ASSERT_EQ(host.createInstance(), kOfxStatOK);
        // The read fails only during the render; the list is emptied right after.
        quil::test::failReadsOf({c.param});
        EXPECT_EQ(host.render(RenderRequest{}), kOfxStatFailed);
        quil::test::failReadsOf({});
        ASSERT_TRUE(host.persistentMessage().has_value());
        EXPECT_EQ(host.persistentMessage()->text, c.message);
        EXPECT_TRUE(host.hostErrors().empty());
    }
}

TEST(RenderAction, AbortLeavesTheOutputAsTheHostGaveIt) {
    HostOptions o = frameOptions();
    // With abortAfter 0, the render still returns OK but must leave the output as filled, post no
    // message and raise no host error.
    o.abortAfter = 0;
    auto host = startedHost(o);
    offCentreStill(*host);
    host->outputImage().fill(3, 3, 3, 3);
    const std::vector<float> before = pixelsOf(host->outputImage());
    EXPECT_EQ(host->render(RenderRequest{}), kOfxStatOK);
    EXPECT_EQ(pixelsOf(host->outputImage()), before);
    EXPECT_FALSE(host->persistentMessage().has_value());
    EXPECT_TRUE(host->hostErrors().empty());
}

// A "trackData" text that does not decode fails every render with the
// decoder's message until it is fixed, and the track decoded before stays.
TEST(RenderAction, BrokenTrackFailsEveryRenderAndKeepsThePreviousTrack) {
    auto host = startedHost(frameOptions());
    offCentreStill(*host);
    quil::Track track;
    track.frames = {quil::Motion{1, 0, 0.05, 0, 1}, quil::Motion{1, 0, 0.1, 0, 1}};  // moved from frame 0
    const std::string good = track.encode();
    host->setValue("trackData", good);
    ASSERT_EQ(host->render(RenderRequest{}), kOfxStatOK);
    // The output while the good track is in use, kept for later comparison.
    const std::vector<float> followed = pixelsOf(host->outputImage());

    host->setValue("trackData", std::string("QUIL1 0 2\n1 0 0 0 1\n"));  // one sample short
    // Two attempts, to show that the failure repeats after it has been reported once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(host->render(RenderRequest{}), kOfxStatFailed);
        ASSERT_TRUE(host->persistentMessage().has_value());
        EXPECT_EQ(host->persistentMessage()->text, "Invalid tracking sample.");
    }

    // The good text again: the track decoded from it before is still the one in use.
    host->setValue("trackData", good);
    // Restoring the good text must give exactly the followed picture again.
    ASSERT_EQ(host->render(RenderRequest{}), kOfxStatOK);
    EXPECT_EQ(pixelsOf(host->outputImage()), followed);

    // An empty track text renders OK, without the motion of the track.
    host->setValue("trackData", std::string());
    EXPECT_EQ(host->render(RenderRequest{}), kOfxStatOK);
    const std::vector<float> still = pixelsOf(host->outputImage());
    EXPECT_NE(still, followed) << "no track: the layer does not move";
    // A fresh host with the same still and no track gives the reference for a picture without
    // motion.
    auto fresh = startedHost(frameOptions());
    offCentreStill(*fresh);
    ASSERT_EQ(fresh->render(RenderRequest{}), kOfxStatOK);
    EXPECT_EQ(still, pixelsOf(fresh->outputImage()));
}

}  // namespace

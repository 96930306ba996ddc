// What the render hands the compositor for each kind of layer: glass maps
// softened in map pixels, the glass optics converted to output pixels, and
// media layers rescaled for camera proximity about their anchor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compositing/glass.h"
#include "host/ofx/ofx.h"
#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "motion/track.h"

namespace {

using quil::PreparedLayer;
using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::pluginInstance;
using quil::test::startedHost;

constexpr int kW = 96, kH = 54;

HostOptions frameOptions() {
    HostOptions o;
    o.source.bounds = o.output.bounds = OfxRectI{0, 0, kW, kH};
    return o;
}

std::string failure(const Host& host) { return host.persistentMessage() ? host.persistentMessage()->text : "none"; }

// Renders frame 0 and returns the layers the compositor received.
std::vector<PreparedLayer> renderLayers(Host& host) {
    std::vector<PreparedLayer> layers;
    pluginInstance(host).preparedObserver = [&](const std::vector<PreparedLayer>& l) { layers = l; };
    EXPECT_EQ(host.render(RenderRequest{}), kOfxStatOK) << failure(host);
    pluginInstance(host).preparedObserver = nullptr;
    return layers;
}

// "Blur" is in pixels of a 1920-wide frame; a glass map is softened by it in
// map pixels at the layer's width: Blur x map side / (Size x 1920).
TEST(RenderLayers, GlassMapSofteningIsInMapPixels) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost(frameOptions());
        host->setValue("layer1Material", c.material);
        host->setValue("layer1Blur", c.blur);
        host->setValue("layer1Size", c.size);
        host->setValue("layer1TiltX", 10.0);
        host->setValue("layer1TiltY", -20.0);
        const std::vector<PreparedLayer> layers = renderLayers(*host);
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].glassKind, c.material);
        const quil::SharedRGBA want = quil::glassMap(c.material, 10, -20, c.softness);
        EXPECT_TRUE(quil::test::samePixels(*layers[0].asset, *want));
        if (c.softness > 0) {
            const quil::SharedRGBA other = quil::glassMap(c.material, 10, -20, c.softness * 1.25);
            EXPECT_FALSE(quil::test::samePixels(*layers[0].asset, *other));
        }
    }
}

// Refraction in 1920-wide pixels becomes output pixels, scaled with the layer
// for its proximity; clarity becomes the veil.
TEST(RenderLayers, GlassOpticsInOutputPixels) {
    struct Case {
        const char* why;
        double clarity, parallax;
        float veil, refraction;
    };
    const Case cases[] = {
        {"clear glass", 100, 2, 0, 1.8f},
        {"no clarity", 0, 2, 0.65f, 1.8f},
        {"default clarity", 80, 2, 0.13f, 1.8f},
        {"negative clarity", -5, 2, 0.65f, 1.8f},
        {"clarity above 100", 150, 2, 0, 1.8f},
        {"twice the reference proximity", 80, 4, 0.13f, 3.6f},
        {"proximity below 0.25 counts as 0.25", 80, 0, 0.13f, 0.225f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost(frameOptions());
        host->setValue("layer1Material", 4);
        host->setValue("layer1Clarity", c.clarity);
        host->setValue("layer1Parallax", c.parallax);  // layer 1's reference is 2
        const std::vector<PreparedLayer> layers = renderLayers(*host);
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_FLOAT_EQ(layers[0].veil, c.veil);
        EXPECT_FLOAT_EQ(layers[0].refraction, c.refraction);  // default 36 at W = 96
        EXPECT_FLOAT_EQ(layers[0].dispersion, 0.08f);
        EXPECT_EQ(layers[0].radius, 0.0f);
    }
}

// A layer turned into glass leaves its media cache alone, so turning it back
// costs no reload.
TEST(RenderLayers, GlassLeavesTheMediaCacheAlone) {
    auto host = startedHost(frameOptions());
    const std::string file = quil::test::scratchPath("media.png");
    quil::test::writeStill(file, 120, 60);
    host->setValue("layer1File", file);
    ASSERT_EQ(renderLayers(*host).size(), 1u);
    const quil::host::Cache& cache = pluginInstance(*host).caches[0];
    const quil::host::Cache before = cache;

    host->setValue("layer1Material", 5);
    ASSERT_EQ(renderLayers(*host).size(), 1u);
    EXPECT_EQ(cache.sourceKey, before.sourceKey);
    EXPECT_EQ(cache.blurred, before.blurred);

    host->setValue("layer1Material", 0);
    const std::vector<PreparedLayer> layers = renderLayers(*host);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].asset, before.blurred);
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
// anchor of its media: the catalogue's anchor for an included asset, the
// centre for a user file. The anchor stays where it is on screen.
TEST(RenderLayers, ProximityRescalesAboutTheMediaAnchor) {
    const std::string file = quil::test::scratchPath("anchored.png");
    quil::test::writeStill(file, 160, 90);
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
        auto host = startedHost(frameOptions());
        if (c.asset < 0)
            host->setValue("layer1File", file);
        else
            host->setValue("layer1Asset", c.asset);
        host->setValue("layer1Blur", 0.0);
        host->setValue("layer1X", 0.4);
        host->setValue("layer1Y", 0.6);
        host->setValue("layer1Size", 0.5);
        quil::Point reference{};
        double referenceScale = 0;
        for (double parallax : {2.0, 4.0, 1.0}) {
            SCOPED_TRACE(parallax);
            host->setValue("layer1Parallax", parallax);
            const std::vector<PreparedLayer> layers = renderLayers(*host);
            ASSERT_EQ(layers.size(), 1u);
            const quil::RGBA& image = *layers[0].asset;
            const quil::Point anchor =
                onScreen(layers[0], c.anchorX * image.width - 0.5, c.anchorY * image.height - 0.5);
            const double scale = std::hypot(layers[0].u.x, layers[0].u.y);  // image pixels per output pixel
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

// Every parameter is read at the render time, not at the host's current time.
TEST(RenderLayers, ParametersAreReadAtTheRenderTime) {
    auto keyed = startedHost(frameOptions()), fixed = startedHost(frameOptions());
    for (Host* h : {keyed.get(), fixed.get()}) h->setValue("layer1Material", 2);
    keyed->setKey("layer1X", 0, 0.2);
    keyed->setKey("layer1X", 10, 0.8);
    keyed->setKey("layer1Size", 0, 0.3);
    keyed->setKey("layer1Size", 10, 0.6);
    fixed->setValue("layer1X", 0.8);
    fixed->setValue("layer1Size", 0.6);
    ASSERT_EQ(keyed->time(), 0);
    std::vector<PreparedLayer> a, b;
    pluginInstance(*keyed).preparedObserver = [&](const std::vector<PreparedLayer>& l) { a = l; };
    pluginInstance(*fixed).preparedObserver = [&](const std::vector<PreparedLayer>& l) { b = l; };
    RenderRequest r;
    r.time = 10;
    ASSERT_EQ(keyed->render(r), kOfxStatOK);
    ASSERT_EQ(fixed->render(r), kOfxStatOK);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].u.z, b[0].u.z);
    EXPECT_EQ(a[0].u.x, b[0].u.x);
    EXPECT_EQ(a[0].v.z, b[0].v.z);
}

// The layers follow the stored track, smoothed and reduced to the tracking
// type: dropping a component gives what a track without it gives.
TEST(RenderLayers, CameraMotionFollowsTrackingTypeFreezesAndSmoothing) {
    auto trackOf = [](bool rotateAndZoom, bool moveX) {
        quil::Track t;
        for (int k = 0; k <= 10; ++k) {
            const double angle = rotateAndZoom ? 0.01 * k * k : 0, zoom = rotateAndZoom ? 1 + 0.01 * k : 1;
            t.frames.push_back({zoom * std::cos(angle), zoom * std::sin(angle), moveX ? 0.002 * k * k : 0, -0.01 * k, 1});
        }
        return t.encode();
    };
    auto layersFor = [](const std::string& track, int mode, bool freezeX, double smoothing) {
        auto host = startedHost(frameOptions());
        host->setValue("layer1Material", 3);
        host->setValue("trackData", track);
        host->setValue("motionMode", mode);
        host->setValue("freezeX", freezeX ? 1 : 0);
        host->setValue("smoothing", smoothing);
        std::vector<PreparedLayer> layers;
        pluginInstance(*host).preparedObserver = [&](const std::vector<PreparedLayer>& l) { layers = l; };
        RenderRequest r;
        r.time = 6;
        EXPECT_EQ(host->render(r), kOfxStatOK) << failure(*host);
        EXPECT_EQ(layers.size(), 1u);
        return layers.empty() ? PreparedLayer{} : layers[0];
    };
    auto same = [](const PreparedLayer& a, const PreparedLayer& b) {
        const float e = 1e-4f;
        return std::abs(a.u.x - b.u.x) < e && std::abs(a.u.y - b.u.y) < e && std::abs(a.u.z - b.u.z) < e &&
               std::abs(a.v.x - b.v.x) < e && std::abs(a.v.y - b.v.y) < e && std::abs(a.v.z - b.v.z) < e;
    };
    const std::string full = trackOf(true, true);
    const PreparedLayer followed = layersFor(full, 0, false, 0);
    EXPECT_FALSE(same(followed, layersFor(std::string(), 0, false, 0))) << "the track moves the layer";
    EXPECT_TRUE(same(layersFor(full, 1, false, 0), layersFor(trackOf(false, true), 0, false, 0)))
        << "position only";
    EXPECT_TRUE(same(layersFor(full, 4, true, 0), layersFor(trackOf(true, false), 0, false, 0)))
        << "custom with X frozen";
    EXPECT_TRUE(same(layersFor(full, 0, true, 0), followed)) << "freeze flags act only in the custom type";
    EXPECT_FALSE(same(layersFor(full, 0, false, 0.5), followed)) << "smoothing";
}

}  // namespace

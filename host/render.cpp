#include "host/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "compositing/glass.h"
#include "compositing/layer.h"
#include "compositing/render_cpu.h"
#include "host/state.h"
#include "image/anchor.h"
#include "image/defocus.h"
#include "image/load_asset.h"
#include "image/resize.h"
#include "media/catalog.h"
#include "media/video_source.h"
#include "motion/constrain.h"

namespace quil::host {

namespace {

// Blur and refraction settings are in pixels of a frame this wide.
constexpr double kReferenceWidth = 1920;
// Defocus radii share a cache entry within this step (working pixels) and stop here.
constexpr double kRadiusStep = 1.0 / 8;
constexpr double kMaxRadius = 160;
// Below this radius (working pixels) a defocus would not show: the image is used as is.
constexpr double kNegligibleRadius = 0.3;

std::string stringProperty(OfxPropertySetHandle props, const char* name) {
    char* value = nullptr;
    if (state.prop->propGetString(props, name, 0, &value) != kOfxStatOK || !value) return {};
    return value;
}

int intProperty(OfxPropertySetHandle props, const char* name, int fallback) {
    int value = fallback;
    if (state.prop->propGetInt(props, name, 0, &value) != kOfxStatOK) return fallback;
    return value;
}

// "<style>|<radius with six decimals>", written in the C conventions whatever the
// process locale (the key must not change with a decimal comma).
std::string blurKey(int style, double radius) {
    char buf[64];
    auto [end, error] = std::to_chars(buf, buf + sizeof buf, radius, std::chars_format::fixed, 6);
    if (error != std::errc()) end = buf;
    return std::to_string(style) + "|" + std::string(buf, end);
}

// Frames per second for layer video time: the source clip's rate, else the
// effect instance's own rate (the project rate hosts set there when their clips
// carry none), else 24.
double sourceFrameRate(const Instance& inst) {
    auto rateOf = [](OfxPropertySetHandle props) {
        double fps = 0;
        if (!props || state.prop->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &fps) != kOfxStatOK ||
            !std::isfinite(fps) || fps <= 0)
            return 0.0;
        return fps;
    };
    OfxPropertySetHandle clip = nullptr;
    if (state.effect->clipGetPropertySet(inst.sourceClip, &clip) != kOfxStatOK) clip = nullptr;
    if (const double fps = rateOf(clip); fps > 0) return fps;
    OfxPropertySetHandle effect = nullptr;
    if (state.effect->getPropertySet(inst.effectHandle, &effect) != kOfxStatOK) effect = nullptr;
    if (const double fps = rateOf(effect); fps > 0) return fps;
    return 24;
}

// Loads the media of `path` into a fresh cache entry; the caller swaps it in only
// when this returns, so a failure leaves the old entry untouched.
Cache loadMedia(const std::string& path, bool linear, const std::string& key) {
    Cache fresh;
    if (isVideo(path)) {
        fresh.video = std::make_shared<VideoSource>(path);
    } else {
        auto decoded = std::make_shared<const RGBA>(loadAsset(path, linear));
        fresh.anchor = visibleAssetAnchor(*decoded);
        fresh.decoded = std::move(decoded);
    }
    fresh.sourceKey = key;
    return fresh;
}

// A layer showing an image or video (steps: source, cache refill, working size,
// defocus, proximity, preparation).
PreparedLayer mediaLayer(Instance& inst, Cache& cache, const std::string& prefix, const Layer& layer, int P,
                         const Motion& motion, double t, int W, int H, int q, bool linear) {
    // Where the media come from, and the point that stays put when the layer is
    // rescaled for its proximity.
    const std::string file = inst.text(prefix + "File");
    const int index = catalogIndex(inst.choice(prefix + "Asset", t));
    std::string path;
    Point anchor{0.5, 0.5};
    if (file.empty()) {
        path = includedAssetPath(state.resourcePath, index);
        anchor = {catalog[index].anchorX, catalog[index].anchorY};
    } else {
        path = file;
    }

    // Effective values at this layer's proximity relative to its reference P.
    const double m = std::max(layer.parallax, 0.25) / P;
    const double b = inst.number(prefix + "Blur", t) * m;
    const double s = layer.size * m;
    const int style = std::clamp<std::int32_t>(inst.choice(prefix + "BlurStyle", t), 0, 3);
    const std::int32_t revision = inst.choice("assetRevision", t);

    const std::string sourceKey = path + "|" + (linear ? "1" : "0") + "|" + std::to_string(revision);
    if (sourceKey != cache.sourceKey) {
        Cache fresh = loadMedia(path, linear, sourceKey);
        fresh.work = cache.work;
        ++fresh.work.loads;
        cache = std::move(fresh);
    }

    const int D = workingDimension(q, b);
    if (cache.video) {
        // Defocus as a fraction of the frame's width: b over the layer's
        // on-screen width in 1920-wide pixels.
        const double blurFraction = b / (std::max(s, 0.02) * kReferenceWidth);
        const double fps = sourceFrameRate(inst);
        const double seconds = (t - inst.number(prefix + "VideoStart", t)) / fps + inst.number(prefix + "VideoOffset", t);
        const bool loop = inst.choice(prefix + "Loop", t) != 0;
        VideoFrame frame = cache.video->preparedFrame(seconds, loop, D, linear, blurFraction, style, true);
        cache.anchor = visibleAssetAnchor(*frame.frame);
        cache.decoded = frame.frame;
        cache.resized = frame.frame;
        cache.blurred = frame.prepared;
    } else {
        const int w = cache.decoded->width, h = cache.decoded->height;
        const double k = std::min(double(D) / std::max(w, h), 1.0);
        long rw = std::lround(w * k), rh = std::lround(h * k);
        if (rw < 2) rw = 1;
        if (rh < 2) rh = 1;
        const std::string sizeKey = std::to_string(rw) + "x" + std::to_string(rh);
        if (sizeKey != cache.sizeKey) {
            if (k == 1) {
                cache.resized = cache.decoded;
            } else {
                cache.resized = std::make_shared<const RGBA>(resize(*cache.decoded, int(rw), int(rh)));
                ++cache.work.resizes;
            }
            cache.sizeKey = sizeKey;
            cache.blurKey.clear();
        }
        // Radius in working pixels: b scaled from the 1920-wide frame to the
        // layer's on-screen width of rw working pixels.
        const double onScreen = std::max(s, 0.02) * kReferenceWidth;
        const double r = std::round(std::min(b * double(rw) / onScreen, kMaxRadius) / kRadiusStep) * kRadiusStep;
        const std::string key = blurKey(style, r);
        if (key != cache.blurKey) {
            if (r < kNegligibleRadius) {
                cache.blurred = cache.resized;
            } else {
                cache.blurred = std::make_shared<const RGBA>(defocus(*cache.resized, r, BlurStyle(style)));
                ++cache.work.defocuses;
            }
            cache.blurKey = key;
        }
    }

    const RGBA& resized = *cache.resized;
    const Layer placed =
        atProximity(layer, P, anchor, double(resized.height) / resized.width, double(H) / W);
    return prepare(cache.blurred, resized.width, placed, motion, W, H);
}

// A glass layer: a generated map instead of media; the layer's cache is not touched.
PreparedLayer glassLayer(Instance& inst, const std::string& prefix, Layer layer, int kind, int P,
                         const Motion& motion, double t, int W, int H) {
    // Softening in map pixels: the blur scaled from the 1920-wide frame to the
    // map's side at the layer's on-screen width.
    const double mapSide = kind == kDrinkingGlass ? kDrinkingGlassMapSize : kGlassMapSize;
    const double g = inst.number(prefix + "Blur", t) * mapSide / (std::max(layer.size, 0.02) * kReferenceWidth);
    const double tiltX = inst.number(prefix + "TiltX", t);
    const double tiltY = inst.number(prefix + "TiltY", t);
    SharedRGBA map = glassMap(kind, tiltX, tiltY, g);

    const double m = std::max(layer.parallax, 0.25) / P;
    layer.size *= m;
    const int mapWidth = map->width;
    PreparedLayer prepared = prepare(std::move(map), mapWidth, layer, motion, W, H);
    prepared.glassKind = kind;
    prepared.refraction = float(inst.number(prefix + "Refraction", t) * W / kReferenceWidth * m);
    prepared.dispersion = float(inst.number(prefix + "Dispersion", t));
    prepared.radius = 0;
    // Clarity 100 is clear glass; every step below adds 0.65 % of milky veil.
    const double clarity = inst.number(prefix + "Clarity", t);
    prepared.veil = float(clarity < 0 ? 0.65 : (100 - std::min(clarity, 100.0)) * 0.0065);
    return prepared;
}

// Releases the image and then throws `message`.
[[noreturn]] void releaseAndThrow(OfxPropertySetHandle& handle, const char* message) {
    state.effect->clipReleaseImage(handle);
    handle = nullptr;
    throw std::runtime_error(message);
}

}  // namespace

Image::Image(OfxImageClipHandle clip, double time) {
    if (state.effect->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK || !handle) {
        handle = nullptr;
        throw std::runtime_error("Resolve could not provide the requested frame.");
    }
    if (stringProperty(handle, kOfxImageEffectPropPixelDepth) != kOfxBitDepthFloat ||
        stringProperty(handle, kOfxImageEffectPropComponents) != kOfxImageComponentRGBA)
        releaseAndThrow(handle, "Requires CPU float RGBA images.");
    if (state.prop->propGetPointer(handle, kOfxImagePropData, 0, &data) != kOfxStatOK)
        releaseAndThrow(handle, "Missing image data.");
    int b[4] = {0, 0, 0, 0};
    if (state.prop->propGetIntN(handle, kOfxImagePropBounds, 4, b) != kOfxStatOK)
        releaseAndThrow(handle, "Missing image bounds.");
    bounds = {b[0], b[1], b[2], b[3]};
    if (state.prop->propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes) != kOfxStatOK)
        releaseAndThrow(handle, "Missing row stride.");
    if (!data || bounds.x1 >= bounds.x2 || bounds.y1 >= bounds.y2) releaseAndThrow(handle, "Empty source image.");
    const std::string premultiplication = stringProperty(handle, kOfxImageEffectPropPreMultiplication);
    unpremultiplied = premultiplication == kOfxImageUnPreMultiplied;
    opaque = premultiplication == kOfxImageOpaque;
}

Image::~Image() {
    if (handle) state.effect->clipReleaseImage(handle);
}

Surface Image::surface() const {
    Surface s;
    s.data = static_cast<float*>(data);
    s.x0 = bounds.x1;
    s.y0 = bounds.y1;
    s.x1 = bounds.x2;
    s.y1 = bounds.y2;
    s.rowBytes = rowBytes;
    s.unpremultiplied = unpremultiplied ? 1 : 0;
    s.opaque = opaque ? 1 : 0;
    return s;
}

int workingDimension(int q, double b) {
    if (q == 1) return 8192;
    if (q == 2) return 512;
    return b < 4 ? 2048 : 1024;
}

Motion currentMotion(Instance& inst, double time) {
    const double smoothing = inst.number("smoothing", time);
    const Motion m = inst.track.smoothedAt(time, smoothing);
    const int mode = inst.choice("motionMode", time);
    const bool freezeX = inst.choice("freezeX", time) != 0;
    const bool freezeY = inst.choice("freezeY", time) != 0;
    const bool freezeRotation = inst.choice("freezeRotation", time) != 0;
    const bool freezeZoom = inst.choice("freezeZoom", time) != 0;
    return constrainMotion(m, mode, freezeX, freezeY, freezeRotation, freezeZoom);
}

std::vector<PreparedLayer> prepareLayers(Instance& inst, double t, int W, int H, bool interactive) {
    std::lock_guard<std::mutex> guard(inst.lock);

    // The stored track, decoded again only when its text changed. A text that
    // does not decode fails the render and leaves the previous track in place.
    std::string text = inst.text("trackData");
    if (text != inst.trackText) {
        inst.track = Track::decode(text);
        inst.trackText = std::move(text);
    }
    const Motion motion = currentMotion(inst, t);

    const std::int32_t color = inst.choice("color", t);
    const std::int32_t quality = inst.choice("quality", t);
    const std::int32_t exportQuality = inst.choice("exportQuality", t);
    const int q = std::clamp<std::int32_t>(interactive ? quality : exportQuality, 0, 2);
    const bool linear = color == 1;

    std::vector<PreparedLayer> layers;
    const double mix = inst.number("mix", t);
    if (!(mix > 0)) return layers;

    for (int n = 1; n <= 3; ++n) {
        const std::string p = "layer" + std::to_string(n);
        const int P = n + 1;  // the proximity at which the layer shows at its set size
        if (inst.choice(p + "Enabled", t) == 0) continue;

        Layer layer;
        layer.x = inst.number(p + "X", t);
        layer.y = inst.number(p + "Y", t);
        layer.size = inst.number(p + "Size", t);
        layer.angle = inst.number(p + "Rotation", t);
        layer.flipH = inst.choice(p + "FlipH", t) != 0;
        layer.flipV = inst.choice(p + "FlipV", t) != 0;
        layer.parallax = inst.number(p + "Parallax", t);
        layer.depthZoom = inst.choice(p + "DepthZoom", t) != 0;
        layer.blendMode = inst.choice(p + "BlendMode", t);
        layer.opacity = inst.number(p + "Opacity", t) * mix;
        layer.exposure = inst.number(p + "Exposure", t);

        const std::int32_t material = inst.choice(p + "Material", t);
        const int kind = std::clamp<std::int32_t>(material, 0, 9);
        if (material > 0)
            layers.push_back(glassLayer(inst, p, layer, kind, P, motion, t, W, H));
        else
            layers.push_back(mediaLayer(inst, inst.caches[n - 1], p, layer, P, motion, t, W, H, q, linear));
    }
    return layers;
}

OfxStatus render(Instance& inst, OfxPropertySetHandle inArgs) {
    double time = 0;
    state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    int w[4] = {0, 0, 0, 0};
    required(state.prop->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, w) != kOfxStatOK,
             "Missing render window.");
    const Window window{w[0], w[1], w[2], w[3]};
    const bool gpu = intProperty(inArgs, kOfxImageEffectPropOpenCLEnabled, 0) != 0;

    // Released in reverse order, output first, on every path.
    const Image source(inst.sourceClip, time);
    const Image output(inst.outputClip, time);
    const bool interactive = intProperty(inArgs, kOfxImageEffectPropInteractiveRenderStatus, 0) == 1;

    const std::vector<PreparedLayer> layers =
        prepareLayers(inst, time, source.width(), source.height(), interactive);
    if (inst.preparedObserver) inst.preparedObserver(layers);

    // An abort leaves the output as the host gave it; that is no failure.
    if (state.effect->abort(inst.effectHandle) != 0) return kOfxStatOK;

    if (!gpu) {
        renderCPU(source.surface(), output.surface(), window, layers);
        return kOfxStatOK;
    }
    void* queue = nullptr;
    required(state.prop->propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue) != kOfxStatOK ||
                 !queue,
             "Missing OpenCL command queue.");
    // The effect does not offer GPU rendering in its description; images that
    // live on the GPU cannot be composited on the CPU.
    throw std::runtime_error("Requires CPU float RGBA images.");
}

}  // namespace quil::host

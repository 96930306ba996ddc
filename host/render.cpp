/*
 * Implements the render action and the parameter readers that the render, the viewer overlay and
 * the scene studio share. An Image holds one host image from fetch to release, and surface()
 * passes its pointer, bounds and stride to a compositor. render fetches the source and output
 * images, and prepareLayers turns the track, frame settings and per-layer settings into prepared
 * layers under instance.lock. The layers are then composited on the CPU or with the instance's
 * OpenCL renderer. Camera motion is always smoothed first and then constrained, so every caller
 * sees the same motion for the same parameters.
 */
#include "host/render.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "compositing/opencl_renderer.h"
#include "compositing/render_cpu.h"
#include "host/state.h"
#include "media/layer_media.h"
#include "motion/constrain.h"

namespace quil::host {

namespace {

// A failed read or a null string both give an empty string, so the kOfx constant comparisons below
// fail cleanly instead of reading through a null pointer.
std::string stringProperty(OfxPropertySetHandle props, const char* name) {
    char* value = nullptr;
    if (state.prop->propGetString(props, name, 0, &value) != kOfxStatOK || !value) return {};
    return value;
}

// On a failed read the fallback is returned, not whatever the host may have written into value.
int intProperty(OfxPropertySetHandle props, const char* name, int fallback) {
    int value = fallback;
    if (state.prop->propGetInt(props, name, 0, &value) != kOfxStatOK) return fallback;
    return value;
}

// Releases the image and then throws `message`.
[[noreturn]] void releaseAndThrow(OfxPropertySetHandle& handle, const char* message) {
    state.effect->clipReleaseImage(handle);
    handle = nullptr;
    throw std::runtime_error(message);
}

}  // namespace

// Each candidate must be finite and above 0. For example, a clip rate of 0 with an effect rate of
// 25 gives 25, and neither readable gives 24.
double sourceFrameRate(const Instance& instance) {
    auto rateOf = [](OfxPropertySetHandle props) {
        double fps = 0;
        if (!props || state.prop->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &fps) != kOfxStatOK ||
            !std::isfinite(fps) || fps <= 0)
            return 0.0;
        return fps;
    };
    OfxPropertySetHandle clip = nullptr;
    // A failed lookup resets the handle to null, which rateOf turns into 0 so the next source is
    // tried.
    if (state.effect->clipGetPropertySet(instance.sourceClip, &clip) != kOfxStatOK) clip = nullptr;
    if (const double fps = rateOf(clip); fps > 0) return fps;
    OfxPropertySetHandle effect = nullptr;
    if (state.effect->getPropertySet(instance.effectHandle, &effect) != kOfxStatOK) effect = nullptr;
    if (const double fps = rateOf(effect); fps > 0) return fps;
    return 24;
}

Image::Image(OfxImageClipHandle clip, double time) {
    // Passing a null region asks for the whole image. The checks below run in order, and each one
    // releases the image before it throws.
    if (state.effect->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK || !handle) {
        handle = nullptr;
        throw std::runtime_error("Resolve could not provide the requested frame.");
    }
    if (stringProperty(handle, kOfxImageEffectPropPixelDepth) != kOfxBitDepthFloat ||
        stringProperty(handle, kOfxImageEffectPropComponents) != kOfxImageComponentRGBA)
        releaseAndThrow(handle, "Requires CPU float RGBA images.");
    if (state.prop->propGetPointer(handle, kOfxImagePropData, 0, &data) != kOfxStatOK)
        releaseAndThrow(handle, "Missing image data.");
    int rect[4] = {0, 0, 0, 0};
    if (state.prop->propGetIntN(handle, kOfxImagePropBounds, 4, rect) != kOfxStatOK)
        releaseAndThrow(handle, "Missing image bounds.");
    bounds = {rect[0], rect[1], rect[2], rect[3]};
    if (state.prop->propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes) != kOfxStatOK)
        releaseAndThrow(handle, "Missing row stride.");
    // Zero width or height counts as empty; for example, bounds (0, 0, 0, 1080) are rejected here.
    if (!data || bounds.x1 >= bounds.x2 || bounds.y1 >= bounds.y2) releaseAndThrow(handle, "Empty source image.");
    const std::string premultiplication = stringProperty(handle, kOfxImageEffectPropPreMultiplication);
    // Any other premultiplication value, including premultiplied, leaves both flags false.
    unpremultiplied = premultiplication == kOfxImageUnPreMultiplied;
    opaque = premultiplication == kOfxImageOpaque;
}

Image::~Image() {
    if (handle) state.effect->clipReleaseImage(handle);
}

// The Surface points at the host's pixels without copying them, so it is valid only while this
// Image holds its handle. x1 and y1 stay exclusive, and a negative rowBytes is passed through as
// it is.
Surface Image::surface() const {
    Surface pixels;
    pixels.data = static_cast<float*>(data);
    pixels.x0 = bounds.x1;
    pixels.y0 = bounds.y1;
    pixels.x1 = bounds.x2;
    pixels.y1 = bounds.y2;
    pixels.rowBytes = rowBytes;
    pixels.unpremultiplied = unpremultiplied ? 1 : 0;
    pixels.opaque = opaque ? 1 : 0;
    return pixels;
}

// A disabled layer returns with only enabled set; every other field keeps its default. A material
// above 0 reads the glass parameters, and material 0 reads the media ones (file, asset, video
// timing). The group that is not read keeps its defaults.
LayerSettings layerSettings(const Instance& instance, int n, double time) {
    const std::string prefix = "layer" + std::to_string(n);
    auto number = [&](const char* name) { return instance.number(prefix + name, time); };
    auto choice = [&](const char* name) { return instance.choice(prefix + name, time); };
    LayerSettings settings;
    settings.enabled = choice("Enabled") != 0;
    if (!settings.enabled) return settings;

    Layer& layer = settings.layer;
    layer.x = number("X");
    layer.y = number("Y");
    layer.size = number("Size");
    layer.angle = number("Rotation");
    layer.flipH = choice("FlipH") != 0;
    layer.flipV = choice("FlipV") != 0;
    layer.parallax = number("Parallax");
    layer.depthZoom = choice("DepthZoom") != 0;
    layer.blendMode = choice("BlendMode");
    layer.opacity = number("Opacity");
    layer.exposure = number("Exposure");

    settings.material = choice("Material");
    settings.blur = number("Blur");
    if (settings.material > 0) {
        settings.tiltX = number("TiltX");
        settings.tiltY = number("TiltY");
        settings.refraction = number("Refraction");
        settings.dispersion = number("Dispersion");
        settings.clarity = number("Clarity");
    } else {
        settings.file = instance.text(prefix + "File");
        settings.asset = choice("Asset");
        settings.blurStyle = choice("BlurStyle");
        settings.videoStart = number("VideoStart");
        settings.videoOffset = number("VideoOffset");
        settings.loop = choice("Loop") != 0;
    }
    return settings;
}

// smoothedAt runs before constrainMotion, so the freeze flags and motion mode act on the already
// smoothed motion.
Motion cameraMotion(const Instance& instance, const Track& track, double time) {
    const double smoothing = instance.number("smoothing", time);
    const Motion smoothed = track.smoothedAt(time, smoothing);
    const int mode = instance.choice("motionMode", time);
    const bool freezeX = instance.choice("freezeX", time) != 0;
    const bool freezeY = instance.choice("freezeY", time) != 0;
    const bool freezeRotation = instance.choice("freezeRotation", time) != 0;
    const bool freezeZoom = instance.choice("freezeZoom", time) != 0;
    return constrainMotion(smoothed, mode, freezeX, freezeY, freezeRotation, freezeZoom);
}

Motion currentMotion(Instance& instance, double time) { return cameraMotion(instance, instance.track, time); }

FrameSettings frameSettings(const Instance& instance, double time, int width, int height, bool interactive) {
    FrameSettings frame;
    frame.time = time;
    frame.width = width;
    frame.height = height;
    // Only choice 1 selects linear; every other value of "color" gives false.
    frame.linear = instance.choice("color", time) == 1;
    const std::int32_t previewDetail = instance.choice("quality", time);
    const std::int32_t exportDetail = instance.choice("exportQuality", time);
    // Both choices are read whatever the value of interactive, so a failed read of either one
    // throws in both modes.
    frame.detail = interactive ? previewDetail : exportDetail;
    frame.mix = instance.number("mix", time);
    frame.assetRevision = instance.choice("assetRevision", time);
    frame.fps = sourceFrameRate(instance);
    frame.resourceFolder = state.resourcePath;
    return frame;
}

std::vector<PreparedLayer> prepareLayers(Instance& instance, double time, int width, int height,
                                         bool interactive) {
    // The lock is held through track decoding and through quil::prepareLayers, which refills
    // instance.layerMedia. The overlay and the scene bridge take the same lock before they read
    // that cache.
    std::lock_guard<std::mutex> guard(instance.lock);

    // The stored track, decoded again only when its text changed. A text that
    // does not decode fails the render and leaves the previous track in place.
    std::string text = instance.text("trackData");
    if (text != instance.trackText) {
        // If decode throws, neither track nor trackText is assigned, so the next call compares
        // against the old text and tries again.
        instance.track = Track::decode(text);
        instance.trackText = std::move(text);
    }
    const Motion motion = currentMotion(instance, time);
    const FrameSettings frame = frameSettings(instance, time, width, height, interactive);

    std::array<LayerSettings, kLayerCount> layers;
    // Parameters are 1-based ("layer1..."), while the array and layerMedia are 0-based.
    for (int n = 1; n <= kLayerCount; ++n) layers[n - 1] = layerSettings(instance, n, time);
    return quil::prepareLayers(instance.layerMedia, layers, frame, motion);
}

OfxStatus render(Instance& instance, OfxPropertySetHandle inArgs) {
    double time = 0;
    state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    int rect[4] = {0, 0, 0, 0};
    throwIf(state.prop->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, rect) != kOfxStatOK,
            "Missing render window.");
    const Window window{rect[0], rect[1], rect[2], rect[3]};
    // The OpenCL flag is read before any image is fetched; a missing property counts as disabled.
    const bool gpu = intProperty(inArgs, kOfxImageEffectPropOpenCLEnabled, 0) != 0;

    // Released in reverse order, output first, on every path.
    const Image source(instance.sourceClip, time);
    // If this fetch throws, the already constructed source is still destroyed and releases its
    // image.
    const Image output(instance.outputClip, time);
    // Only a status of exactly 1 counts as interactive; a missing property gives 0, which selects
    // export detail.
    const bool interactive = intProperty(inArgs, kOfxImageEffectPropInteractiveRenderStatus, 0) == 1;

    // The layers are sized by the whole source image rather than the render window. They are
    // prepared, and the media caches refilled, before the abort check.
    const std::vector<PreparedLayer> layers =
        prepareLayers(instance, time, source.width(), source.height(), interactive);

    // An abort leaves the output as the host gave it; that is no failure.
    if (state.effect->abort(instance.effectHandle) != 0) return kOfxStatOK;

    // The CPU path composites synchronously into the output image's memory.
    if (!gpu) {
        renderCPU(source.surface(), output.surface(), window, layers);
        return kOfxStatOK;
    }
    // A host that enables OpenCL but gives no queue fails the render with the message below.
    void* queue = nullptr;
    throwIf(state.prop->propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue) != kOfxStatOK ||
                !queue,
            "Missing OpenCL command queue.");
    // The images' data are the host's cl_mem buffers.
    instance.renderer.render(static_cast<cl_command_queue>(queue), source.surface(), output.surface(), window, layers);
    // The OpenCL work may still be running when this returns; the images are released at scope
    // exit.
    return kOfxStatOK;
}

}  // namespace quil::host

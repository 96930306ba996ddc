/*
 * Builds the scene studio's request from the source frame and the current parameters, and writes
 * the studio's result back into the parameters. sceneRequest captures the backdrop, runs layer
 * preparation only to refill the media caches, and then reads each of the three layers under
 * instance.lock along with the edit layer and region. openDepth runs sceneRequest, passes the
 * request to the show callback, and hands the request's layers to applySceneResult as the state
 * before editing. applySceneResult compares that state with the result and writes the differing
 * parameters inside one parameter edit block.
 */
#include "host/scene_bridge.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "compositing/glass.h"
#include "host/controls.h"
#include "host/render.h"
#include "host/state.h"
#include "media/catalog.h"

namespace quil::host {

namespace {

// The source frame at `time`, reduced to the studio's backdrop; `size` gets
// the source's width and height. The host image is released on every way out.
RGBA captureBackdrop(const Instance& inst, double time, PixelSize& size) {
    // pixels points into the host image, so sceneBackdrop must produce its result before source is
    // destroyed at return.
    const Image source(inst.sourceClip, time);
    HostPixels pixels;
    pixels.data = source.data;
    pixels.width = source.width();
    pixels.height = source.height();
    pixels.rowBytes = source.rowBytes;
    pixels.opaque = source.opaque;
    pixels.straightAlpha = source.unpremultiplied;
    size = {pixels.width, pixels.height};
    return sceneBackdrop(pixels);
}

// Layer n (1..3) as the studio shows it. The caller holds inst.lock.
SceneLayer readLayer(Instance& inst, int n, double t, double fps, const Motion& motion, bool linear, double mix) {
    const std::string p = "layer" + std::to_string(n);
    // n runs 1..3, so the cache index is 0..2.
    const LayerMediaCache& cache = inst.layerMedia[std::size_t(n - 1)];
    SceneLayer l;
    l.enabled = inst.choice(p + "Enabled", t) != 0;
    // Both images come from the cache that prepareLayers refills; they may be null when a layer's
    // media failed to load.
    l.image = cache.blurred;
    l.unblurred = cache.resized;
    l.reference = layerReferenceProximity(n);

    const std::int32_t asset = catalogIndex(inst.choice(p + "Asset", t));
    const std::string file = inst.text(p + "File");
    // Only a catalog asset with no user file gets the catalog's depth anchor; otherwise
    // depthAnchor keeps its default.
    if (file.empty()) {
        const CatalogEntry& entry = catalogEntry(asset);
        l.depthAnchor = {entry.anchorX, entry.anchorY};
    }
    // The ratio of the blurred image's width to the resized image's width; for example, 480 over
    // 960 gives 0.5. It stays at its default when either image is missing or the width is 0.
    if (l.image && l.unblurred && l.unblurred->width > 0) l.imageScale = double(l.image->width) / l.unblurred->width;
    // Height over width of the unblurred image: 1080 over 1920 gives 0.5625.
    if (l.unblurred && l.unblurred->width > 0) l.sourceAspect = double(l.unblurred->height) / l.unblurred->width;
    l.motion = motion;
    l.timelineFrame = t;

    l.videoStart = inst.number(p + "VideoStart", t);
    l.videoOffset = inst.number(p + "VideoOffset", t);
    l.loop = inst.choice(p + "Loop", t) != 0;
    l.fps = fps;
    l.clarity = inst.number(p + "Clarity", t);
    l.tiltX = inst.number(p + "TiltX", t);
    l.tiltY = inst.number(p + "TiltY", t);
    // The material choice is clamped to 0..9 before it selects a glass map.
    l.glass = std::clamp<std::int32_t>(inst.choice(p + "Material", t), 0, 9);
    l.asset = asset;
    l.file = file;
    l.blur = inst.number(p + "Blur", t);
    l.blurStyle = inst.choice(p + "BlurStyle", t);
    l.linear = linear;
    l.mix = mix;
    l.refraction = inst.number(p + "Refraction", t) / kRefractionScale;
    l.dispersion = inst.number(p + "Dispersion", t);

    Layer& pl = l.placement;
    pl.x = inst.number(p + "X", t);
    pl.y = inst.number(p + "Y", t);
    pl.size = inst.number(p + "Size", t);
    pl.angle = inst.number(p + "Rotation", t);
    pl.parallax = inst.number(p + "Parallax", t);
    pl.depthZoom = inst.choice(p + "DepthZoom", t) != 0;
    pl.blendMode = inst.choice(p + "BlendMode", t);
    pl.opacity = inst.number(p + "Opacity", t);
    pl.exposure = inst.number(p + "Exposure", t);
    pl.flipH = inst.choice(p + "FlipH", t) != 0;
    pl.flipV = inst.choice(p + "FlipV", t) != 0;

    // A glass layer replaces the cached image with a generated glass map at scale 1, so the
    // imageScale computed above no longer applies.
    if (l.glass != 0) {
        l.image = glassMap(l.glass, l.tiltX, l.tiltY, sceneGlassSoftness(l.glass, l.blur, pl.size));
        l.imageScale = 1;
        l.roughness = 0;
    }
    // The preview conversion runs last, after the glass image may have replaced the cached one.
    l.image = scenePreviewImage(l.image);
    l.name = sceneLayerName(file, asset, l.glass);
    return l;
}

// The variant's string alternative is passed as a C string; every other alternative is passed by
// value to the variadic paramSetValue.
void write(const Instance& inst, const SceneEdit& edit) {
    const OfxParamHandle h = inst.handle(edit.param);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                state.param->paramSetValue(h, v.c_str());
            else
                state.param->paramSetValue(h, v);
        },
        edit.value);
}

}  // namespace

SceneRequest sceneRequest(Instance& inst, double time) {
    SceneRequest request;
    PixelSize size;
    request.backdrop = captureBackdrop(inst, time, size);

    // Layer preparation refills the caches the studio's images come from; its
    // layers themselves are not needed. A layer whose media cannot be loaded
    // (a moved file, say) must not keep the studio shut, where the user can
    // choose another: the layer then opens without a cached image and its
    // preview reports the failure.
    try {
        (void)prepareLayers(inst, time, size.width, size.height, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }

    // These reads do not touch the media cache or the track, so they run outside the lock.
    const double fps = sourceFrameRate(inst);
    const bool linear = inst.choice("color", time) == 1;
    const double mix = inst.number("mix", time);
    {
        // The lock covers currentMotion, which reads instance.track, and readLayer, which reads
        // layerMedia.
        const std::lock_guard<std::mutex> hold(inst.lock);
        const Motion motion = currentMotion(inst, time);
        for (int n = 1; n <= 3; ++n)
            request.layers[std::size_t(n - 1)] = readLayer(inst, n, time, fps, motion, linear, mix);
    }

    request.editLayer = inst.choice("editLayer", time);
    request.region = {inst.number("left", time), inst.number("top", time), inst.number("right", time),
                      inst.number("bottom", time)};
    request.showRegion = inst.choice("showROI", time) != 0;
    request.resourceFolder = state.resourcePath;
    return request;
}

// Nothing is written unless the result was applied. On a throw, paramEditEnd runs before the
// rethrow so that each begin stays paired with an end. refreshUI runs only after a successful
// edit.
void applySceneResult(Instance& inst, double time, const SceneLayers& before, const SceneResult& result) {
    if (!result.applied) return;
    state.param->paramEditBegin(inst.paramSet, "Edit Quillane foregrounds");
    try {
        // sceneEdits yields only the parameters where the result differs from the before state.
        for (const SceneEdit& edit : sceneEdits(before, result)) write(inst, edit);
        state.param->paramSetValue(inst.handle("showROI"), result.showRegion ? 1 : 0);
        bumpAssets(inst, time);
    } catch (...) {
        state.param->paramEditEnd(inst.paramSet);
        throw;
    }
    state.param->paramEditEnd(inst.paramSet);
    refreshUI(inst);
}

// The request's layers are passed as the before state, so edits are measured against what the
// studio was shown.
void openDepth(Instance& inst, double time, const ShowScene& show) {
    const SceneRequest request = sceneRequest(inst, time);
    const SceneResult result = show(request);
    applySceneResult(inst, time, request.layers, result);
}

}  // namespace quil::host

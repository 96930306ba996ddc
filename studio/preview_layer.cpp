#include "studio/preview_layer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "image/defocus.h"
#include "image/load_asset.h"
#include "image/resize.h"
#include "media/catalog.h"
#include "media/defocus_radius.h"
#include "media/layer_media.h"
#include "media/layer_steps.h"
#include "media/video_source.h"

namespace quil {

namespace {

// Where the layer's media come from, as the render finds them.
MediaSource sourceOf(const SceneLayer& layer, const std::string& resources) {
    LayerSettings settings;
    settings.file = layer.file;
    settings.asset = layer.asset;
    FrameSettings frame;
    frame.linear = layer.linear;
    frame.resourceFolder = resources;
    return mediaSource(settings, frame);
}

// The glass map's texture: its reflection strength as a pale blue-white.
PreviewBitmap glassTexture(const RGBA& map) {
    RGBA tinted(map.width, map.height, noInit);
    const std::size_t count = std::size_t(map.width) * std::size_t(map.height) * 4;
    const float* in = map.pixels.data();
    float* out = tinted.pixels.data();
    for (std::size_t i = 0; i < count; i += 4) {
        const float v = (in[i + 2] + 0.08f) * in[i + 3];
        out[i + 0] = 0.85f * v;
        out[i + 1] = 0.95f * v;
        out[i + 2] = v;
        out[i + 3] = v;
    }
    return bitmapPixels(tinted.pixels.data(), tinted.width, tinted.height, 1, false);
}

// The media layer's source at preview size in `raw`: a video frame fetched anew
// every time, a still decoded once.
void loadRaw(SceneLayer& layer, SharedRGBA& raw, const std::string& path, double playbackSeconds) {
    if (isVideo(path)) {
        if (!layer.video || layer.videoPath != path) {
            layer.video = std::make_shared<VideoSource>(path);
            layer.videoPath = path;
        }
        const double seconds =
            (layer.timelineFrame - layer.videoStart) / layer.fps + layer.videoOffset + playbackSeconds;
        raw = layer.video->frame(seconds, layer.loop, kPreviewSide, layer.linear);
    } else if (!raw) {
        raw = std::make_shared<const RGBA>(loadAsset(path, layer.linear));
    }
}

}  // namespace

PreviewBitmap preparePreviewLayer(SceneLayer& layer, SharedRGBA& raw, const std::string& resources,
                                  double playbackSeconds) {
    const double size = layer.placement.size;
    if (layer.glass > 0) {
        layer.depthAnchor = {0.5, 0.5};
        layer.image = layerGlassMap(layer.glass, layer.tiltX, layer.tiltY, layer.blur, size);
        layer.imageScale = 1;
        layer.roughness = 0;
        return glassTexture(*layer.image);
    }

    const MediaSource source = sourceOf(layer, resources);
    layer.depthAnchor = source.anchor;
    loadRaw(layer, raw, source.path, playbackSeconds);

    // Each side times 640 / the longest, rounded down, in integers: the longest
    // side comes out at exactly 640 whatever the rounding of the ratio.
    const long long w = raw->width, h = raw->height, longest = std::max(w, h);
    if (longest > kPreviewSide) {
        const int width = int(std::max(1LL, w * kPreviewSide / longest));
        const int height = int(std::max(1LL, h * kPreviewSide / longest));
        raw = std::make_shared<const RGBA>(resize(*raw, width, height));
    }
    layer.sourceAspect = double(raw->height) / raw->width;

    // Capped as the render caps its radii: beyond that the blur's margins would
    // grow the image without bound (a tiny layer with a strong blur).
    const double radius = std::min(layerDefocusPixels(layer.blur, size, raw->width), kMaxDefocusPixels);
    if (defocusShows(radius)) {
        const auto style = BlurStyle(std::clamp<std::int32_t>(layer.blurStyle, 0, 3));
        layer.image = std::make_shared<const RGBA>(defocus(*raw, radius, style));
    } else {
        layer.image = raw;
    }
    layer.imageScale = double(layer.image->width) / raw->width;
    return bitmapPixels(layer.image->pixels.data(), layer.image->width, layer.image->height,
                        std::exp2(layer.placement.exposure), false);
}

std::vector<PreparedLayer> previewPreparedLayers(const SceneLayers& layers, int W, int H) {
    std::vector<PreparedLayer> prepared;
    for (const SceneLayer& layer : layers) {
        if (!layer.enabled || !layer.image) continue;
        Layer placement = layer.placement;
        placement.opacity *= layer.mix;
        const double proximity = proximityScale(placement.parallax, layer.reference);
        const Layer placed =
            atProximity(placement, layer.reference, layer.depthAnchor, layer.sourceAspect, double(H) / W);
        // The width the layer's size stretches across the frame: the undefocused
        // source's, without the defocus margin.
        const double referenceWidth = std::round(layer.image->width / layer.imageScale);
        if (!(referenceWidth >= 1 && referenceWidth < 1e9)) throw std::runtime_error("Invalid foreground size.");
        PreparedLayer p = prepare(layer.image, int(referenceWidth), placed, layer.motion, W, H);
        if (layer.glass > 0)
            setGlassOptics(p, layer.glass, layer.refraction * kReferenceWidth, layer.dispersion, layer.clarity, W,
                           proximity, layer.roughness * W * proximity);
        prepared.push_back(std::move(p));
    }
    return prepared;
}

}  // namespace quil

/*
 * Turns each enabled foreground layer's settings into a prepared layer for the compositor.
 * prepareLayers walks the layers in order and prepareLayer scales opacity by the frame's mix, then
 * sends glass to glassLayer and media to mediaLayer. mediaLayer scales blur and size for proximity
 * and reloads the cache only when the source key changes. It then takes a prepared video frame, or
 * has prepareStill resize and defocus the still, skipping each step whose size or blur key is
 * unchanged. The anchor helpers reuse mediaSource, so placement agrees with what was loaded.
 */
#include "media/layer_media.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "image/anchor.h"
#include "image/defocus.h"
#include "image/load_asset.h"
#include "image/resize.h"
#include "media/catalog.h"
#include "media/defocus_radius.h"
#include "media/video_source.h"

namespace quil {

namespace {

// "<style>|<radius with six decimals>", written in the C conventions whatever the
// process locale (the key must not change with a decimal comma).
std::string blurKey(int style, double radius) {
    char buf[64];
    // For example, style 1 at radius 17.125 gives "1|17.125000"; if the conversion fails, the
    // radius part is left empty.
    auto [end, error] = std::to_chars(buf, buf + sizeof buf, radius, std::chars_format::fixed, 6);
    if (error != std::errc()) end = buf;
    return std::to_string(style) + "|" + std::string(buf, end);
}

// Loads the media of `path` into a fresh cache entry; the caller swaps it in only
// when this returns, so a failure leaves the old entry untouched.
LayerMediaCache loadMedia(const std::string& path, bool linear, const std::string& key) {
    // A video gets only an open source here; its anchor stays at the centre until mediaLayer reads
    // the first frame.
    LayerMediaCache fresh;
    if (isVideo(path)) {
        fresh.video = std::make_shared<VideoSource>(path);
    } else {
        auto decoded = std::make_shared<const RGBA>(loadAsset(path, linear));
        // The anchor is measured before the pointer is moved out of `decoded`.
        fresh.anchor = visibleAssetAnchor(*decoded);
        fresh.decoded = std::move(decoded);
    }
    // The size and blur keys stay empty in the fresh entry, so the next prepareStill always
    // resizes and defocuses again.
    fresh.sourceKey = key;
    return fresh;
}

// Fills cache.resized and cache.blurred from the still in cache.decoded: reduced
// to fit workingSide x workingSide pixels, then defocused by `blur` reference
// pixels across a layer `size` frame widths wide.
void prepareStill(LayerMediaCache& cache, int workingSide, double blur, double size, int style) {
    const int w = cache.decoded->width, h = cache.decoded->height;
    // Never above 1, so images are only reduced: 4000 x 3000 at side 2048 gives 0.512, so 2048 x
    // 1536.
    const double scale = std::min(double(workingSide) / std::max(w, h), 1.0);
    long workingWidth = std::lround(w * scale), workingHeight = std::lround(h * scale);
    // A sliver that rounds to 0 pixels still keeps one.
    if (workingWidth < 2) workingWidth = 1;
    if (workingHeight < 2) workingHeight = 1;
    const std::string sizeKey = std::to_string(workingWidth) + "x" + std::to_string(workingHeight);
    if (sizeKey != cache.sizeKey) {
        if (scale == 1) {
            cache.resized = cache.decoded;
        } else {
            cache.resized = std::make_shared<const RGBA>(resize(*cache.decoded, int(workingWidth), int(workingHeight)));
            ++cache.work.resizes;
        }
        cache.sizeKey = sizeKey;
        // A new working image makes the old defocus stale, so its key is cleared to force a new
        // one.
        cache.blurKey.clear();
    }
    // Radius in working pixels: the blur scaled from reference pixels to the
    // layer's on-screen width of workingWidth working pixels.
    const double radiusPixels = quantisedDefocusPixels(layerDefocusPixels(blur, size, double(workingWidth)));
    const std::string key = blurKey(style, radiusPixels);
    if (key != cache.blurKey) {
        if (!defocusShows(radiusPixels)) {
            // Too small to show, so `blurred` shares the resized image.
            cache.blurred = cache.resized;
        } else {
            cache.blurred = std::make_shared<const RGBA>(defocus(*cache.resized, radiusPixels, BlurStyle(style)));
            ++cache.work.defocuses;
        }
        cache.blurKey = key;
    }
}

// An image or video layer (steps: source, cache refill, working size, defocus,
// proximity, preparation).
PreparedLayer mediaLayer(LayerMediaCache& cache, int n, const LayerSettings& settings, const Layer& layer,
                         const FrameSettings& frame, const Motion& camera) {
    const MediaSource source = mediaSource(settings, frame);

    // Blur and size at this layer's proximity.
    const double proximity = proximityScale(layer.parallax, layerReferenceProximity(n));
    const double blur = settings.blur * proximity;
    const double size = layer.size * proximity;
    const int style = std::clamp<std::int32_t>(settings.blurStyle, 0, 3);

    // loadMedia runs before the assignment, so if it throws the old cache stays as it was. The
    // work counters carry over to the new entry.
    if (source.key != cache.sourceKey) {
        LayerMediaCache fresh = loadMedia(source.path, frame.linear, source.key);
        fresh.work = cache.work;
        ++fresh.work.loads;
        cache = std::move(fresh);
    }

    const int workingSide = workingDimension(frame.detail, blur);
    if (cache.video) {
        VideoFrameRequest request;
        // Frames are converted to movie seconds: at time 48, start 24, 24 fps and offset 2, the
        // movie is at 3 s.
        request.time = (frame.time - settings.videoStart) / frame.fps + settings.videoOffset;
        request.loop = settings.loop;
        request.maxSize = workingSide;
        request.linear = frame.linear;
        // The blur as a share of the reference pixels across the layer, so the video source can
        // scale it to its own frame size (8 / 960 for the example above).
        request.defocusFraction = blur / referencePixelsAcross(size);
        request.blurStyle = style;
        request.prefetch = true;
        VideoFrame shown = cache.video->preparedFrame(request);
        // Every frame refreshes the anchor, and decoded and resized both point at the raw frame.
        // The still path's size and blur keys are left alone.
        cache.anchor = visibleAssetAnchor(*shown.frame);
        cache.decoded = shown.frame;
        cache.resized = shown.frame;
        cache.blurred = shown.prepared;
    } else {
        prepareStill(cache, workingSide, blur, size, style);
    }

    const Layer placed =
        placedLayer(layer, n, mediaAnchor(cache, settings, frame), double(frame.height) / frame.width);
    // The width of the unblurred working image goes with the defocused image.
    return prepare(cache.blurred, cache.resized->width, placed, camera, frame.width, frame.height);
}

// A glass layer: a generated map instead of media.
PreparedLayer glassLayer(int reference, const LayerSettings& settings, Layer layer, const FrameSettings& frame,
                         const Motion& camera) {
    // Softened at the layer's set size: the map's softening follows its on-screen width.
    SharedRGBA map = layerGlassMap(settings.material, settings.tiltX, settings.tiltY, settings.blur, layer.size);

    const double proximity = proximityScale(layer.parallax, reference);
    // The map was already softened at the set size; only the placement grows with proximity, and
    // setGlassOptics scales refraction by the same factor.
    layer.size *= proximity;
    // Read before the map is moved into prepare.
    const int mapWidth = map->width;
    PreparedLayer prepared = prepare(std::move(map), mapWidth, layer, camera, frame.width, frame.height);
    setGlassOptics(prepared, settings.material, settings.refraction, settings.dispersion, settings.clarity,
                   frame.width, proximity);
    return prepared;
}

}  // namespace

MediaSource mediaSource(const LayerSettings& settings, const FrameSettings& frame) {
    MediaSource source;
    // An empty file name selects the catalogue row, with its anchor and layout.
    if (settings.file.empty()) {
        const CatalogEntry& entry = catalogEntry(settings.asset);
        source.path = includedAssetPath(frame.resourceFolder, settings.asset);
        source.anchor = {entry.anchorX, entry.anchorY};
        source.portrait = entry.layout == kLayoutPortrait;
    } else {
        source.path = settings.file;
        // User files pivot on their centre and never count as portrait.
        source.anchor = {0.5, 0.5};
    }
    // For example, "/m/a.mov|1|3". A change of path, colour decoding or revision changes the key,
    // and the layer reloads.
    source.key = source.path + "|" + (frame.linear ? "1" : "0") + "|" + std::to_string(frame.assetRevision);
    return source;
}

MediaAnchor mediaAnchor(const LayerMediaCache& cache, const LayerSettings& settings, const FrameSettings& frame) {
    const MediaSource source = mediaSource(settings, frame);
    const RGBA* image = cache.resized.get();
    // The cache's measured anchor and aspect are used only when it holds this very source with a
    // non-empty image. Otherwise the catalogue anchor and a layout guess are used, 9/16 for user
    // files.
    if (cache.sourceKey == source.key && image && image->width > 0 && image->height > 0)
        return {source.anchor, cache.anchor, double(image->height) / image->width};
    return {source.anchor, source.anchor, source.portrait ? 16.0 / 9.0 : 9.0 / 16.0};
}

Layer placedLayer(const Layer& layer, int n, const MediaAnchor& anchor, double frameAspect) {
    return atProximity(layer, layerReferenceProximity(n), anchor.scaling, anchor.aspect, frameAspect);
}

Point shownAnchor(const Layer& layer, int n, const MediaAnchor& anchor, double frameAspect) {
    const Layer placed = placedLayer(layer, n, anchor, frameAspect);
    const Point offset = foregroundAnchorOffset(placed, anchor.visible, anchor.aspect);
    // offset.y is divided by H / W to give the height fraction the layer position uses.
    return {placed.x + offset.x, placed.y + offset.y / frameAspect};
}

int workingDimension(std::int32_t detail, double blur) {
    switch (std::clamp<std::int32_t>(detail, 0, 2)) {
        case kDetailFull:
            return 8192;
        case kDetailDraft:
            return 512;
        default:
            // For example, a blur of 3 keeps 2048 pixels, and a blur of 4 or more drops to 1024,
            // since detail would be blurred away.
            return blur < 4 ? 2048 : 1024;
    }
}

PreparedLayer prepareLayer(LayerMediaCache& cache, int n, const LayerSettings& settings,
                           const FrameSettings& frame, const Motion& camera) {
    const int reference = layerReferenceProximity(n);
    Layer layer = settings.layer;
    // The mix dims every layer alike, before glass and media part ways.
    layer.opacity *= frame.mix;
    if (settings.material > 0) return glassLayer(reference, settings, layer, frame, camera);
    return mediaLayer(cache, n, settings, layer, frame, camera);
}

std::vector<PreparedLayer> prepareLayers(std::array<LayerMediaCache, kLayerCount>& caches,
                                         const std::array<LayerSettings, kLayerCount>& layers,
                                         const FrameSettings& frame, const Motion& camera) {
    std::vector<PreparedLayer> prepared;
    // Written as !(mix > 0) so that a NaN mix also yields no layers.
    if (!(frame.mix > 0)) return prepared;
    for (int i = 0; i < kLayerCount; ++i) {
        if (!layers[i].enabled) continue;
        // Disabled layers are skipped, but caches[i] stays paired with layers[i] and with layer
        // number i + 1.
        prepared.push_back(prepareLayer(caches[i], i + 1, layers[i], frame, camera));
    }
    return prepared;
}

}  // namespace quil

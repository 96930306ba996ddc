#pragma once
// Layer media: the foreground layers of one frame, from their settings (plain
// values, read from wherever the caller keeps them) to the prepared layers the
// compositor draws. An image or video layer's media are decoded, reduced to a
// working size and defocused here, and kept in the layer's LayerMediaCache
// between frames; a glass layer gets a generated map instead.
//
// Units: a layer's blur and a glass layer's refraction are set in reference
// pixels, pixels of a frame kReferenceWidth (1920) pixels wide, at the layer's
// reference proximity; they are converted here to pixels of the working image
// (stills), to a fraction of the frame width (video frames, see
// VideoFrameRequest), to pixels of the glass map, or to output pixels. All layer
// geometry is relative to an output frame of W x H pixels (compositing/layer.h).
//
// Threads: a LayerMediaCache is used by one call at a time (the caller's lock).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compositing/layer.h"
#include "compositing/prepare.h"
#include "image/rgba.h"
#include "media/layer_steps.h"
#include "motion/motion.h"

namespace quil {

class VideoSource;

// Foreground layers per frame; layer n (1-based) shows at its set size at camera
// proximity n + 1 (see layerReferenceProximity).
inline constexpr int kLayerCount = 3;

// Detail of still and video media, the longest side of their working image.
enum MediaDetail : std::int32_t {
    kDetailBalanced = 0,  // 2048 for a sharp layer, 1024 for a blurred one
    kDetailFull = 1,      // 8192
    kDetailDraft = 2,     // 512
};

// The settings of one foreground layer, as set (before the proximity scaling).
struct LayerSettings {
    bool enabled = false;
    // Placement and look; opacity before the frame's mix.
    Layer layer;
    // 0: an image or video layer; 1..9: glass of that kind (compositing/glass.h);
    // above 9 counts as 9.
    std::int32_t material = 0;

    // Image and video layers.
    std::string file;             // user media path (UTF-8); empty: the included asset
    std::int32_t asset = 0;       // included asset row (media/catalog.h), clamped
    double blur = 0;              // defocus, reference pixels; glass: softening, reference pixels
    std::int32_t blurStyle = 0;   // quil::BlurStyle, clamped into 0..3
    double videoStart = 0;        // frames: the frame time at which the movie's time is videoOffset
    double videoOffset = 0;       // seconds into the movie at videoStart
    bool loop = false;            // the movie repeats; otherwise it holds its last frame

    // Glass layers.
    double tiltX = 0;             // degrees, drinking glass only (compositing/glass.h)
    double tiltY = 0;             // degrees
    double refraction = 0;        // displacement of transmitted light, reference pixels per unit normal
    double dispersion = 0;        // red displaced by (1 + dispersion), blue by (1 - dispersion)
    double clarity = 100;         // 100: clear; every step below adds 0.65 % of milky veil
};

// What every layer of one frame shares.
struct FrameSettings {
    double time = 0;              // frames
    double fps = 24;              // frames per second of `time`, for video layer time
    int width = 0;                // W: output frame width, pixels
    int height = 0;               // H: output frame height, pixels
    std::int32_t detail = kDetailBalanced;  // MediaDetail; clamped into 0..2
    bool linear = false;          // decode media to linear light; otherwise display sRGB
    std::int32_t assetRevision = 0;  // a change reloads every layer's media from disk
    double mix = 1;               // multiplies every layer's opacity; 0 or below (or NaN): no layers
    std::string resourceFolder;   // folder of the included assets (empty: not found)
};

// The media of one image or video layer kept between frames. Keys are empty while
// nothing is loaded or made, so an empty key never matches a real one.
struct LayerMediaCache {
    std::string sourceKey;  // "<media path>|<1 linear, 0 display sRGB>|<assetRevision>"
    std::string sizeKey;    // working size of `resized`: "<width>x<height>"
    std::string blurKey;    // blur of `blurred`: "<style>|<radius in working pixels, %.6f>"
    Point anchor{0.5, 0.5}; // visible-content anchor, normalised image coordinates
    SharedRGBA decoded;     // decoded still, or the latest video frame
    SharedRGBA resized;     // `decoded` at the working size (or `decoded` itself)
    SharedRGBA blurred;     // `resized` after defocus (or `resized` itself)
    std::shared_ptr<VideoSource> video;  // open decoder of a video layer; null for stills

    // Media work done for this layer since the cache was made (kept when the
    // entry is replaced): still decodes and video opens, resizes to a new working
    // size, defocuses. Tests read them to see that the cache is reused.
    struct Work {
        long long loads = 0;
        long long resizes = 0;
        long long defocuses = 0;
    } work;
};

// The proximity at which layer n (1-based) shows at its set size: n + 1.
inline int layerReferenceProximity(int n) { return n + 1; }

// Where an image or video layer's media come from.
struct MediaSource {
    std::string path;     // the included asset's file in frame.resourceFolder, or the user file
    std::string key;      // LayerMediaCache::sourceKey of these media at this colour decoding and revision
    Point anchor;         // fixed when the layer is rescaled for its proximity: the
                          // included asset's catalogue anchor, (0.5, 0.5) for a user file
    bool portrait = false;  // an included asset of the 9:16 layout
};

// The media source of an image or video layer's settings in `frame`.
MediaSource mediaSource(const LayerSettings& settings, const FrameSettings& frame);

// The anchor geometry of an image or video layer, as the renderer places it.
struct MediaAnchor {
    Point scaling;   // fixed under proximity rescaling (MediaSource::anchor)
    Point visible;   // visible-content anchor of the loaded media (image/anchor.h);
                     // `scaling` while the cache does not hold the layer's media
    double aspect = 9.0 / 16.0;  // height / width of the working image; while the cache does
                     // not hold the layer's media 9/16 (16/9 for a 9:16 asset)
};

// The anchor geometry of an image or video layer whose media `cache` may hold
// (it does when its source key is the layer's and an image was made). Reads the
// cache only: the caller holds whatever lock guards it.
MediaAnchor mediaAnchor(const LayerMediaCache& cache, const LayerSettings& settings, const FrameSettings& frame);

// Layer n (1-based) rescaled for its camera proximity about anchor.scaling
// (quil::atProximity at layerReferenceProximity(n)); frameAspect: H / W.
Layer placedLayer(const Layer& layer, int n, const MediaAnchor& anchor, double frameAspect);

// Where the visible anchor of layer n's image lies before the camera motion, as a
// layer position (fractions of the frame width and height): the placedLayer
// centre moved by the anchor's offset (quil::foregroundAnchorOffset, so after
// flips and the layer's rotation). frameAspect: H / W.
Point shownAnchor(const Layer& layer, int n, const MediaAnchor& anchor, double frameAspect);

// Longest side (pixels) of the working image of still and video media for
// `detail` (clamped into 0..2) and the layer's blur at its proximity (reference
// pixels): 8192 at full detail, 512 in draft, and when balanced 2048 for a sharp
// layer (blur below 4) and 1024 otherwise.
int workingDimension(std::int32_t detail, double blur);

// The prepared layer of layer n (1-based) of the frame, layer.opacity times the
// frame's mix. An image or video layer (material 0) reads and refills `cache` as
// its keys change: a new source key (path, colour decoding, asset revision)
// loads the media again, a new working size resizes, a new quantised radius or
// style defocuses again. A glass layer leaves `cache` untouched.
// Throws the media's decoding messages ("Cannot open foreground image: <path>",
// "Cannot decode foreground image.", the video source's messages; a failed load
// leaves `cache` as it was) and quil::prepare's "Invalid foreground size.".
PreparedLayer prepareLayer(LayerMediaCache& cache, int n, const LayerSettings& settings,
                           const FrameSettings& frame, const Motion& camera);

// The prepared layers of the frame, layer 1 first, one per enabled layer
// (caches[i] and layers[i] for layer i + 1); empty when the mix is not above 0.
// Throws as prepareLayer does, at the first layer that fails.
std::vector<PreparedLayer> prepareLayers(std::array<LayerMediaCache, kLayerCount>& caches,
                                         const std::array<LayerSettings, kLayerCount>& layers,
                                         const FrameSettings& frame, const Motion& camera);

}  // namespace quil

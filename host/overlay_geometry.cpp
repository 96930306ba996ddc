// Where the overlay's crosses and handles sit: the picture rectangle, the camera
// motion and each layer's anchor, all computed by the functions the render uses.
#include <cmath>
#include <mutex>

#include "host/overlay.h"
#include "host/render.h"
#include "host/state.h"
#include "media/layer_media.h"

namespace quil::host {

// Pixel aspect comes from the source clip when it can be read; otherwise ViewerFrame's default
// stays. The region of definition at time wins when ViewerFrame::valid accepts it. If not, the
// frame falls back to the effect's project offset and size, and each pair replaces the defaults
// only when its read succeeds.
ViewerFrame viewerFrame(const Instance& instance, double time) {
    ViewerFrame frame;
    OfxPropertySetHandle clip = nullptr;
    if (state.effect->clipGetPropertySet(instance.sourceClip, &clip) == kOfxStatOK && clip) {
        double aspect = 1;
        if (state.prop->propGetDouble(clip, kOfxImagePropPixelAspectRatio, 0, &aspect) == kOfxStatOK)
            frame.pixelAspect = aspect;
    }
    OfxRectD rod{0, 0, 0, 0};
    if (state.effect->clipGetRegionOfDefinition(instance.sourceClip, time, &rod) == kOfxStatOK) {
        // The copy carries the pixel aspect already read, and it leaves frame untouched for the
        // project fallback if the region turns out invalid.
        ViewerFrame fromClip = frame;
        fromClip.x = rod.x1;
        fromClip.y = rod.y1;
        fromClip.width = rod.x2 - rod.x1;
        fromClip.height = rod.y2 - rod.y1;
        if (fromClip.valid()) return fromClip;
    }
    OfxPropertySetHandle effect = nullptr;
    if (state.effect->getPropertySet(instance.effectHandle, &effect) == kOfxStatOK && effect) {
        double offset[2] = {0, 0}, size[2] = {0, 0};
        if (state.prop->propGetDoubleN(effect, kOfxImageEffectPropProjectOffset, 2, offset) == kOfxStatOK) {
            frame.x = offset[0];
            frame.y = offset[1];
        }
        if (state.prop->propGetDoubleN(effect, kOfxImageEffectPropProjectSize, 2, size) == kOfxStatOK) {
            frame.width = size[0];
            frame.height = size[1];
        }
    }
    return frame;
}

Motion viewerMotion(ViewerInteract& interact, const Instance& instance, double time) {
    // The decoded track is cached on the interact, keyed by its text, apart from instance.track,
    // so it is decoded again only when "trackData" changes.
    std::string text = instance.text("trackData");
    if (text != interact.trackText) {
        // If decode throws, nothing is assigned, so the old track stays and the next call tries
        // again.
        interact.track = Track::decode(text);
        interact.trackText = std::move(text);
    }
    return cameraMotion(instance, interact.track, time);
}

// layer is 0-based and the parameter prefix 1-based: layer 0 reads "layer1X" and so on. Starting
// from a fresh ViewerInteract's startLayer keeps those defaults for the fields not read here, such
// as the flips and blend mode.
Layer viewerLayer(const Instance& instance, int layer, double time) {
    const std::string prefix = "layer" + std::to_string(layer + 1);
    Layer l = ViewerInteract{}.startLayer;
    l.x = instance.number(prefix + "X", time);
    l.y = instance.number(prefix + "Y", time);
    l.parallax = instance.number(prefix + "Parallax", time);
    l.depthZoom = instance.choice(prefix + "DepthZoom", time) != 0;
    l.opacity = instance.number(prefix + "Opacity", time);
    l.size = instance.number(prefix + "Size", time);
    l.angle = instance.number(prefix + "Rotation", time);
    return l;
}

Point viewerHandle(Instance& instance, int layer, double time, const ViewerFrame& frame,
                   const Motion& motion) {
    // The layer as the render reads it (flips included: they mirror the anchor).
    const int n = layer + 1;
    const LayerSettings settings = layerSettings(instance, n, time);
    const Layer& l = settings.layer;
    // Height over width in square units; for example, 1920 x 1080 at pixel aspect 1 gives 0.5625.
    const double frameAspect = frame.height * frame.pixelAspect / frame.width;

    Point position{l.x, l.y};
    if (settings.material == 0) {
        // frameSettings is called with a zero size and interactive set; only its other fields feed
        // mediaAnchor.
        const FrameSettings media = frameSettings(instance, time, 0, 0, true);
        MediaAnchor anchor;
        {
            // layerMedia is refilled by prepareLayers under this same lock.
            std::lock_guard<std::mutex> guard(instance.lock);
            anchor = mediaAnchor(instance.layerMedia[layer], settings, media);
        }
        position = shownAnchor(l, n, anchor, frameAspect);
    }
    const Motion m = layerMotion(motion, l);
    // Positions are centred and y is scaled to square units before the layer motion applies: the
    // centre (0.5, 0.5) becomes (0, 0), and canonical maps the result back to the frame.
    return frame.canonical(m.apply({position.x - 0.5, (position.y - 0.5) * frameAspect}));
}

}  // namespace quil::host

#pragma once
// The studio's record of one foreground layer, and what the studio hands back to
// the effect. The studio always holds exactly three records, layer 1 first.
// Copies share the images and the video decoder (shared ownership); strings are
// copied. Lengths in pixels are those of a 1920-pixel-wide frame unless noted.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "compositing/layer.h"
#include "image/point.h"
#include "image/rgba.h"
#include "motion/motion.h"

namespace quil {

class VideoSource;

struct SceneLayer {
    // Where and how the layer is drawn (normalised frame space, as quil::Layer).
    Layer placement{.x = 0.2, .y = 0.5, .size = 0.6, .angle = 0, .parallax = 2.0};
    // The displayed image: the (un)defocused source at preview size, or the glass map.
    std::shared_ptr<const RGBA> image;
    // The undefocused source as the effect's cache holds it (set by the effect only).
    std::shared_ptr<const RGBA> unblurred;
    std::string name;           // display name: file name, catalogue name or glass kind
    std::string file;           // absolute path of a user image or video; empty otherwise
    bool enabled = false;       // layer shown
    bool mediaChanged = false;  // the source (asset, file or glass kind) changed here
    bool linear = false;        // included assets decoded as linear light
    double reference = 2.0;     // reference camera proximity of this slot (2, 3, 4)
    double imageScale = 1.0;    // image width / width of the undefocused source
    double mix = 1.0;           // the effect's master mix: multiplies the opacity
    double blur = 48;           // defocus amount, 0 to 160
    double sourceAspect = 1.0;  // height / width of the undefocused source
    Point depthAnchor{0.5, 0.5};  // image anchor for proximity scaling (normalised, y down)
    Motion motion;                // camera motion at the frame the studio opened on
    std::shared_ptr<VideoSource> video;  // open decoder of a video source
    std::string videoPath;               // path the open decoder belongs to
    double timelineFrame = 0;            // timeline frame the studio opened on
    double fps = 24;                     // frame rate of the source clip
    double videoStart = 0;               // timeline frame at which a video starts
    double videoOffset = 0;              // seconds skipped into the video
    bool loop = true;                    // video loops
    std::int32_t glass = 0;              // 0 image or video; 1 to 9 a glass kind
    std::int32_t asset = 12;             // index into the included catalogue
    std::int32_t blurStyle = 0;          // defocus style 0 to 3
    double tiltX = 0;                    // glass tilt, degrees
    double tiltY = 0;
    double refraction = 0.01875;  // glass refraction, studio scale (effect value / 1920)
    double roughness = 0;         // glass softening, studio scale
    double dispersion = 0.08;     // glass colour fringing
    double clarity = 80;          // glass clarity 0 to 100
};

using SceneLayers = std::array<SceneLayer, 3>;

struct SceneResult {
    bool applied = false;     // the user applied the changes
    bool showRegion = false;  // state of the tracking-area toggle
    std::array<Layer, 3> placements{};  // each the placement of the matching scene layer
    SceneLayers layers{};
};

}  // namespace quil

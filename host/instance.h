#pragma once
// The per-instance record of an effect in the host's project, and the
// parameter-access functions every action uses. An Instance is built by the
// create-instance action, found again through the effect's
// "OfxPropInstanceData" property and freed by the destroy-instance action.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compositing/prepare.h"
#include "ofx/ofx.h"
#include "image/rgba.h"
#include "motion/motion.h"
#include "motion/track.h"

namespace quil {
class VideoSource;     // media/video_source.h: the decoder of a video layer
class OpenCLRenderer;  // compositing: the instance's GPU compositor
}  // namespace quil

namespace quil::host {

// Media of one foreground layer kept between renders. Keys are empty while
// nothing is loaded or made, so an empty key never matches a real one.
struct Cache {
    std::string sourceKey;  // "<media path>|<1 linear, 0 display sRGB>|<assetRevision>"
    std::string sizeKey;    // working size of `resized`: "<width>x<height>"
    std::string blurKey;    // blur of `blurred`: "<style>|<radius, %.6f>"
    Point anchor{0.5, 0.5}; // visible-content anchor, normalised image coordinates
    SharedRGBA decoded;     // decoded still, or the latest video frame
    SharedRGBA resized;     // `decoded` at the working size (or `decoded` itself)
    SharedRGBA blurred;     // `resized` after defocus (or `resized` itself)
    std::shared_ptr<VideoSource> video;  // open decoder of a video layer; null for stills

    // Media work done for this layer since the instance was created (kept when
    // the entry is replaced): still decodes and video opens, resizes to a new
    // working size, defocuses. Written under Instance::lock; tests read them to
    // see that the caches are reused.
    struct Work {
        long long loads = 0;
        long long resizes = 0;
        long long defocuses = 0;
    } work;
};

struct Instance {
    OfxImageEffectHandle effectHandle = nullptr;
    OfxImageClipHandle sourceClip = nullptr;
    OfxImageClipHandle outputClip = nullptr;
    OfxParamSetHandle paramSet = nullptr;
    // Every parameter handle the effect reads or writes, fetched at creation.
    std::map<std::string, OfxParamHandle> params;
    // Guards caches, trackText and track. Not recursive.
    std::mutex lock;
    std::array<Cache, 3> caches;  // index 0: layer 1
    // GPU compositor; empty until the GPU render path exists and first uses it.
    std::shared_ptr<OpenCLRenderer> renderer;
    std::string trackText;  // the "trackData" text `track` was decoded from
    Track track;            // empty: identity motion
    // Diagnostics: called by every render with its prepared layers, after the
    // lock is released and before compositing. Empty unless a test installs it
    // (before rendering).
    std::function<void(const std::vector<PreparedLayer>&)> preparedObserver;

    // Handle of a parameter in `params`; any other name is a programming
    // error and throws std::out_of_range.
    OfxParamHandle handle(const std::string& name) const { return params.at(name); }

    // Value of a double parameter at `time` (frames).
    // Throws "Cannot read number parameter.".
    double number(const std::string& name, double time) const;
    // Value of a choice, integer or boolean (0 or 1) parameter at `time`.
    // Throws "Cannot read integer parameter.".
    std::int32_t choice(const std::string& name, double time) const;
    // Current value of a string parameter; a null value reads as "".
    // Throws "Cannot read string parameter.".
    std::string text(const std::string& name) const;
    // Sets the "status" string; the host's answer is ignored.
    void status(const std::string& text) const;
};

// The names fetched into Instance::params, in fetch order: the global
// parameters, then per layer "layer<N>" + each per-layer suffix.
const std::array<const char*, 33>& globalParamNames();
const std::array<const char*, 29>& layerParamSuffixes();

// Builds the Instance of a new effect instance and stores it in the effect's
// "OfxPropInstanceData". On any failure the partly built Instance is freed,
// nothing is stored and the error is thrown on.
void create(OfxImageEffectHandle handle);

// The Instance stored on the effect, or null if there is none.
Instance* instance(OfxImageEffectHandle handle);

// Frees the effect's Instance (if any) and sets "OfxPropInstanceData" to null.
void destroy(OfxImageEffectHandle handle);

// Instances created and not yet destroyed in this process, by any host.
int instanceCount();

}  // namespace quil::host

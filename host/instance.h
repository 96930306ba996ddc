#pragma once
// The per-instance record of an effect in the host's project, and the
// parameter-access functions every action uses. An Instance is built by the
// create-instance action, found again through the effect's
// "OfxPropInstanceData" property and freed by the destroy-instance action.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "compositing/opencl_renderer.h"
#include "compositing/prepare.h"
#include "media/layer_media.h"
#include "ofx/ofx.h"
#include "motion/motion.h"
#include "motion/track.h"

namespace quil::host {

struct Instance {
    OfxImageEffectHandle effectHandle = nullptr;
    OfxImageClipHandle sourceClip = nullptr;
    OfxImageClipHandle outputClip = nullptr;
    OfxParamSetHandle paramSet = nullptr;
    // Every parameter handle the effect reads or writes, fetched at creation.
    std::map<std::string, OfxParamHandle> params;
    // Guards layerMedia, trackText and track. Not recursive.
    std::mutex lock;
    std::array<LayerMediaCache, kLayerCount> layerMedia;  // index 0: layer 1
    // The instance's OpenCL compositor: OpenCL objects are made on its first
    // OpenCL render and released with the instance.
    OpenCLRenderer renderer;
    std::string trackText;  // the "trackData" text `track` was decoded from
    Track track;            // empty: identity motion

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

/*
 * Implements the Instance parameter accessors and the instance lifecycle, with the effect's
 * "OfxPropInstanceData" property as the only link between a host effect and its record. create
 * fetches a handle for every name built from the two name tables, plus both clips, refreshes the
 * control state and only then stores the record on the effect. instance reads that pointer back
 * for later actions, and destroy deletes the record and nulls the property. liveInstances counts
 * records stored and not yet deleted.
 */
#include "host/instance.h"

#include <atomic>

#include "host/controls.h"
#include "host/state.h"

namespace quil::host {

// create fetches every name here, so a parameter must be listed to be usable through handle(); the
// array size must equal the entry count.
const std::array<const char*, 33>& globalParamNames() {
    static const std::array<const char*, 33> names = {
        "start",        "end",         "range",          "rangePlayhead", "analysisRange", "analyze",
        "clear",        "status",      "left",           "top",           "right",         "bottom",
        "color",        "trackData",   "mix",            "browse",        "editLayer",     "quality",
        "exportQuality", "reviewTrack", "reload",        "assetRevision", "depthView",     "smoothing",
        "motionMode",   "motionLocks", "freezeX",        "freezeY",       "freezeRotation", "freezeZoom",
        "showROI",      "showOverlays", "updates",
    };
    return names;
}

// Each suffix is fetched for layer1..layer3, so params ends with 33 + 3 × 29 = 120 handles.
const std::array<const char*, 29>& layerParamSuffixes() {
    // "" is the layer's group itself.
    static const std::array<const char*, 29> suffixes = {
        "",         "Enabled",   "Asset",     "File",     "Fit",      "X",           "Y",
        "Size",     "Rotation",  "Parallax",  "DepthZoom", "Blur",    "BlurStyle",   "Opacity",
        "BlendMode", "Exposure", "FlipH",     "FlipV",    "Playback", "Loop",        "VideoStart",
        "VideoOffset", "Material", "Glass",   "Clarity",  "Refraction", "Dispersion", "TiltX",
        "TiltY",
    };
    return suffixes;
}

// The value pointer's type must match the parameter kind: a double here, an int in choice.
double Instance::number(const std::string& name, double time) const {
    double value = 0;
    throwIf(state.param->paramGetValueAtTime(handle(name), time, &value) != kOfxStatOK,
            "Cannot read number parameter.");
    return value;
}

std::int32_t Instance::choice(const std::string& name, double time) const {
    int value = 0;
    throwIf(state.param->paramGetValueAtTime(handle(name), time, &value) != kOfxStatOK,
            "Cannot read integer parameter.");
    return value;
}

// The host owns the returned characters, so they are copied into the std::string at once.
std::string Instance::text(const std::string& name) const {
    char* value = nullptr;
    throwIf(state.param->paramGetValue(handle(name), &value) != kOfxStatOK, "Cannot read string parameter.");
    return value ? std::string(value) : std::string();
}

void Instance::status(const std::string& text) const {
    state.param->paramSetValue(handle("status"), text.c_str());
}

namespace {

// Atomic so that creates and destroys running at the same time cannot lose a count.
std::atomic<int> liveInstances{0};

OfxPropertySetHandle effectProps(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    if (state.effect->getPropertySet(handle, &props) != kOfxStatOK) return nullptr;
    return props;
}

}  // namespace

void create(OfxImageEffectHandle handle) {
    auto inst = std::make_unique<Instance>();
    inst->effectHandle = handle;

    throwIf(state.effect->getParamSet(handle, &inst->paramSet) != kOfxStatOK || !inst->paramSet,
            "Missing parameter set.");

    // A throw here unwinds the unique_ptr, freeing the partly filled record; for a repeated name,
    // emplace keeps the first handle.
    auto fetch = [&](const std::string& name) {
        OfxParamHandle param = nullptr;
        throwIf(state.param->paramGetHandle(inst->paramSet, name.c_str(), &param, nullptr) != kOfxStatOK ||
                    !param,
                "Missing parameter handle.");
        inst->params.emplace(name, param);
    };
    for (const char* name : globalParamNames()) fetch(name);
    for (int n = 1; n <= 3; ++n) {
        const std::string prefix = "layer" + std::to_string(n);
        for (const char* suffix : layerParamSuffixes()) fetch(prefix + suffix);
    }

    throwIf(state.effect->clipGetHandle(handle, kOfxImageEffectSimpleSourceClipName, &inst->sourceClip,
                                        nullptr) != kOfxStatOK ||
                !inst->sourceClip,
            "Missing source clip.");
    throwIf(state.effect->clipGetHandle(handle, kOfxImageEffectOutputClipName, &inst->outputClip, nullptr) !=
                    kOfxStatOK ||
                !inst->outputClip,
            "Missing output clip.");

    // Runs before the pointer is stored, so a throw here leaves the effect without instance data.
    refreshUI(*inst);

    // Hand the record to the host's effect only once it is complete; if the
    // host will not keep the pointer the record would leak, so that fails too.
    OfxPropertySetHandle props = effectProps(handle);
    throwIf(!props || state.prop->propSetPointer(props, kOfxPropInstanceData, 0, inst.get()) != kOfxStatOK,
            "Cannot store instance data.");
    // Ownership passes to the effect property only after the host accepted the pointer; destroy
    // reclaims it.
    inst.release();
    ++liveInstances;
}

Instance* instance(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = effectProps(handle);
    if (!props) return nullptr;
    void* data = nullptr;
    if (state.prop->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK) return nullptr;
    return static_cast<Instance*>(data);
}

void destroy(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = effectProps(handle);
    if (!props) return;
    void* data = nullptr;
    // When no pointer was stored, nothing is deleted and the count stays unchanged.
    if (state.prop->propGetPointer(props, kOfxPropInstanceData, 0, &data) == kOfxStatOK && data) {
        // Members go in reverse order of declaration: track, trackText,
        // layer media from layer 3 down, lock, params.
        delete static_cast<Instance*>(data);
        --liveInstances;
    }
    // Cleared on every path past the property lookup, so a later instance() call returns null.
    state.prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
}

int instanceCount() { return liveInstances; }

}  // namespace quil::host

#include "host/controls.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "host/state.h"
#include "media/catalog.h"

namespace quil::host {

namespace {

// "Edit layer" names of the glass kinds 1..9.
constexpr const char* kGlassNames[10] = {
    "",  // 0: image or video, named by its media
    "Reeded glass",
    "Wavy glass",
    "Frosted glass",
    "Prism panel",
    "Handheld prism",
    "Drinking glass",
    "Glass sphere",
    "Half diopter",
    "Faceted crystal",
};

OfxPropertySetHandle paramProps(const Instance& inst, const std::string& name) {
    OfxPropertySetHandle props = nullptr;
    if (state.param->paramGetPropertySet(inst.handle(name), &props) != kOfxStatOK) return nullptr;
    return props;
}

void setSecret(const Instance& inst, const std::string& name, bool secret) {
    if (OfxPropertySetHandle props = paramProps(inst, name))
        state.prop->propSetInt(props, kOfxParamPropSecret, 0, secret ? 1 : 0);
}

std::string lastPathComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

void refreshUI(Instance& inst) {
    setSecret(inst, "motionLocks", inst.choice("motionMode", 0) != 4);
    const int edited = std::clamp(inst.choice("editLayer", 0), 0, 2);

    for (int n = 1; n <= 3; ++n) {
        const std::string p = "layer" + std::to_string(n);
        setSecret(inst, p, n - 1 != edited);

        // Glass kinds 1..9; 0 shows the user's file or else the included asset.
        const int kind = std::clamp(inst.choice(p + "Material", 0), 0, 9);
        std::string shown = kGlassNames[kind];
        bool video = false;
        if (kind == 0) {
            const std::string file = inst.text(p + "File");
            if (!file.empty()) {
                shown = lastPathComponent(file);
                video = isVideo(file);
            } else {
                const CatalogEntry& asset = catalogEntry(inst.choice(p + "Asset", 0));
                shown = asset.name;
                video = isVideo(asset.file);
            }
        }
        if (OfxPropertySetHandle props = paramProps(inst, "editLayer")) {
            const std::string label = "Layer " + std::to_string(n) + " (" + shown + ")";
            state.prop->propSetString(props, kOfxParamPropChoiceOption, n - 1, label.c_str());
        }

        setSecret(inst, p + "TiltX", kind != 6);
        setSecret(inst, p + "TiltY", kind != 6);
        setSecret(inst, p + "Playback", !video);
        setSecret(inst, p + "Glass", kind == 0);
        setSecret(inst, p + "Asset", true);
        setSecret(inst, p + "File", kind > 0);
        setSecret(inst, p + "BlurStyle", kind > 0);
    }
}

void bumpAssets(Instance& inst, double time) {
    const std::int32_t revision = inst.choice("assetRevision", time);
    const int next = revision == INT_MAX ? 0 : revision + 1;
    state.param->paramSetValue(inst.handle("assetRevision"), next);
}

OfxStatus changed(Instance& inst, OfxPropertySetHandle inArgs) {
    char* rawName = nullptr;
    state.prop->propGetString(inArgs, kOfxPropName, 0, &rawName);
    const std::string name = rawName ? rawName : "";

    if (name == "editLayer" || name == "motionMode" || (name.size() >= 9 && endsWith(name, "Material"))) {
        refreshUI(inst);
        return kOfxStatOK;
    }

    char* reason = nullptr;
    if (state.prop->propGetString(inArgs, kOfxPropChangeReason, 0, &reason) != kOfxStatOK || !reason ||
        std::string_view(reason) != kOfxChangeUserEdited)
        return kOfxStatOK;

    // A user edit retires the error an earlier render or change left behind.
    if (state.message) state.message->clearPersistentMessage(inst.effectHandle);

    if (name == "reload") {
        double time = 0;
        state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
        bumpAssets(inst, time);
        return kOfxStatOK;
    }
    if (endsWith(name, "File")) {
        refreshUI(inst);
        return kOfxStatOK;
    }
    // Commands and reactions that are carried out by later parts of the
    // effect (studio, analysis, review, updates, range, asset choice, fit,
    // clear, source change, analysis settings) are not handled yet.
    static constexpr std::string_view kCommands[] = {
        "browse", "depthView", "reviewTrack", "updates", "analyze", "clear", "range",
        "rangePlayhead", "Source", "start", "end", "left", "right", "top", "bottom",
    };
    if (std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands) ||
        endsWith(name, "Asset") || endsWith(name, "Fit"))
        return kOfxStatReplyDefault;
    return kOfxStatOK;
}

}  // namespace quil::host

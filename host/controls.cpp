#include "host/controls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "host/analysis.h"
#include "host/scene_bridge.h"
#include "host/state.h"
#include "host/update_check.h"
#include "host/windows.h"
#include "media/catalog.h"
#include "motion/track.h"
#include "studio/panels/scene_window.h"
#include "studio/panels/tracking_review.h"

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

// Parameter writes through set-value (no time); the host's answer is ignored.
void setValue(const Instance& inst, const std::string& name, int value) {
    state.param->paramSetValue(inst.handle(name), value);
}
void setValue(const Instance& inst, const std::string& name, double value) {
    state.param->paramSetValue(inst.handle(name), value);
}
void setValue(const Instance& inst, const std::string& name, const char* value) {
    state.param->paramSetValue(inst.handle(name), value);
}

// A named, undoable group of parameter edits in the host, ended on every path.
class EditGroup {
public:
    EditGroup(const Instance& inst, const char* label) : paramSet_(inst.paramSet) {
        state.param->paramEditBegin(paramSet_, label);
    }
    ~EditGroup() { end(); }
    EditGroup(const EditGroup&) = delete;
    EditGroup& operator=(const EditGroup&) = delete;
    void end() {
        if (open_) state.param->paramEditEnd(paramSet_);
        open_ = false;
    }

private:
    OfxParamSetHandle paramSet_;
    bool open_ = true;
};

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
    setValue(inst, "assetRevision", revision == INT_MAX ? 0 : revision + 1);
}

OfxStatus changed(Instance& inst, OfxPropertySetHandle inArgs) {
    char* rawName = nullptr;
    state.prop->propGetString(inArgs, kOfxPropName, 0, &rawName);
    const std::string name = rawName ? rawName : "";
    double t = 0;
    state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &t);

    // The control state follows these whoever changed them, also on time changes.
    if (name == "editLayer" || name == "motionMode" || (name.size() >= 9 && endsWith(name, "Material"))) {
        refreshUI(inst);
        return kOfxStatOK;
    }

    // Everything else reacts to the user only: the effect's own writes and the
    // host's changes (time, project loads) do nothing.
    char* reason = nullptr;
    if (state.prop->propGetString(inArgs, kOfxPropChangeReason, 0, &reason) != kOfxStatOK || !reason ||
        std::string_view(reason) != kOfxChangeUserEdited)
        return kOfxStatOK;

    // A user edit retires the error or warning an earlier action left behind.
    if (state.message) state.message->clearPersistentMessage(inst.effectHandle);

    if (name == "browse" || name == "depthView") {
        openDepth(inst, t, [&](const SceneRequest& request) {
            return showScene(request, windowSetup(), [&] { checkForUpdates(inst); });
        });
        return kOfxStatOK;
    }

    if (name == "updates") {
        checkForUpdates(inst);
    } else if (name == "reviewTrack") {
        // A copy of the stored track, decoded now (the instance's own is for
        // rendering); an undecodable text fails the action with the decoder's words.
        const Track track = Track::decode(inst.text("trackData"));
        showTrackingReview(track, inst.number("smoothing", t), inst.choice("motionMode", t),
                           inst.choice("freezeX", t) != 0, inst.choice("freezeY", t) != 0,
                           inst.choice("freezeRotation", t) != 0, inst.choice("freezeZoom", t) != 0, windowSetup());
    } else if (name == "reload") {
        bumpAssets(inst, t);
    } else if (endsWith(name, "Asset")) {
        // An included asset chosen from the list: the layer shows it, enabled.
        const std::string p = name.substr(0, name.size() - 5);
        setValue(inst, p + "Material", 0);
        EditGroup group(inst, "Choose included foreground");
        setValue(inst, p + "File", "");
        setValue(inst, p + "Enabled", 1);
        bumpAssets(inst, t);
        group.end();
        refreshUI(inst);
    } else if (endsWith(name, "File")) {
        refreshUI(inst);
    } else if (endsWith(name, "Fit")) {
        // Centre the layer at full frame width, unrotated; its look stays.
        const std::string p = name.substr(0, name.size() - 3);
        EditGroup group(inst, "Fit foreground");
        setValue(inst, p + "X", 0.5);
        setValue(inst, p + "Y", 0.5);
        setValue(inst, p + "Size", 1.0);
        setValue(inst, p + "Rotation", 0.0);
    } else if (name == "analyze") {
        try {
            analyze(inst, t);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            analysisIssue(inst, std::string("Analysis stopped: ") + error.what(), true);
        }
    } else if (name == "clear") {
        setValue(inst, "trackData", "");
        inst.status("Tracking cleared \u00b7 manual keyframes available");
    } else if (name == "range") {
        const AvailableRange r = availableRange(inst);
        if (r.valid && r.last >= r.first + 1 && r.last - r.first < 10000)
            setAnalysisRange(inst, r.first, r.last);
        else
            analysisIssue(inst,
                          "Host did not report a usable frame range. Use Start at playhead or set first/last "
                          "frame manually.",
                          true);
    } else if (name == "rangePlayhead") {
        // The range moves to the playhead, keeping its length, and stops at the
        // last frame the host can supply.
        const AvailableRange r = availableRange(inst);
        double length = inst.number("end", t) - inst.number("start", t);
        if (!std::isfinite(length) || length < 1 || length >= 10000) length = 99;
        double first = std::floor(t);
        length = std::floor(length);
        double last = 0;
        if (r.valid) {
            first = std::max(r.first, first);
            last = std::min(r.last, first + length);
        } else {
            last = first + length;
        }
        if (first < last)
            setAnalysisRange(inst, first, last);
        else
            analysisIssue(inst, "Move the playhead before the last source frame.", true);
    } else if (name == kOfxImageEffectSimpleSourceClipName) {
        // A reconnected source makes the stored track meaningless.
        setValue(inst, "trackData", "");
        inst.status("Source changed. Analyze again.");
    } else if (name == "start" || name == "end" || name == "left" || name == "right" || name == "top" ||
               name == "bottom") {
        inst.status("Analysis settings changed. Existing track remains until you analyze again.");
    }
    return kOfxStatOK;
}

}  // namespace quil::host

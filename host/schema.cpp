/*
 * Builds the effect's OpenFX description in the describe-in-context action. It defines two RGBA
 * clips without tiles, then the parameter tree, then one "Controls" page. define creates each
 * parameter through the host's parameter suite and sets the properties every parameter shares.
 * Schema wraps define with one method per parameter type that also sets the default, and Props
 * chains further property writes onto the returned handle. Each group is defined before the
 * parameters that name it as parent. Every call goes through the suites in the shared state, so
 * they must have been fetched at load.
 */
#include "host/schema.h"

#include <initializer_list>

#include "host/state.h"
#include "media/catalog.h"

namespace quil::host {

// Any non-OK status or a null property set throws "Cannot define parameter.", which aborts the
// whole description. PluginMayWrite is set on every parameter so that the effect can write values
// later, such as "status", "trackData" or "assetRevision".
OfxPropertySetHandle define(OfxParamSetHandle paramSet, const char* type, const std::string& name,
                            const char* label, const std::string& parent) {
    OfxPropertySetHandle props = nullptr;
    throwIf(state.param->paramDefine(paramSet, type, name.c_str(), &props) != kOfxStatOK || !props,
            "Cannot define parameter.");
    state.prop->propSetInt(props, kOfxParamPropPluginMayWrite, 0, 1);
    state.prop->propSetString(props, kOfxPropLabel, 0, label);
    // An empty parent leaves the parameter at top level; pages always pass "".
    if (!parent.empty()) state.prop->propSetString(props, kOfxParamPropParent, 0, parent.c_str());
    return props;
}

namespace {

// Property writes on freshly defined parameters: the host's answers are
// ignored, as a host may lack an optional property.
struct Props {
    // The property set of one parameter or clip, as handed out by the host; Props only writes
    // through it.
    OfxPropertySetHandle h;

    // Every setter writes index 0 and returns *this, so calls chain: p.set(a, 1).set(b, 2.0).
    const Props& set(const char* name, int value) const {
        state.prop->propSetInt(h, name, 0, value);
        return *this;
    }
    const Props& set(const char* name, double value) const {
        state.prop->propSetDouble(h, name, 0, value);
        return *this;
    }
    const Props& set(const char* name, const char* value) const {
        state.prop->propSetString(h, name, 0, value);
        return *this;
    }
    const Props& animates(bool on) const { return set(kOfxParamPropAnimates, on ? 1 : 0); }
    const Props& evaluateOnChange(bool on) const { return set(kOfxParamPropEvaluateOnChange, on ? 1 : 0); }
    const Props& secret(bool on) const { return set(kOfxParamPropSecret, on ? 1 : 0); }
    const Props& hint(const char* text) const { return set(kOfxParamPropHint, text); }
    // Labels go to indices 0, 1, 2… in list order, and a choice's value is that index. For
    // example, "Layer 2" is value 1, and a choice's default names one of these positions.
    const Props& options(std::initializer_list<const char*> labels) const {
        int i = 0;
        for (const char* label : labels) state.prop->propSetString(h, kOfxParamPropChoiceOption, i++, label);
        return *this;
    }
};

// One method per parameter type: each one defines the parameter under `parent`, sets its default
// where the type has one, and returns Props for the remaining properties.
class Schema {
public:
    explicit Schema(OfxParamSetHandle set) : set_(set) {}

    // `open` decides whether the group starts expanded.
    Props group(const std::string& name, const char* label, const std::string& parent, bool open) {
        Props p{define(set_, kOfxParamTypeGroup, name, label, parent)};
        p.set(kOfxParamPropGroupOpen, open ? 1 : 0);
        return p;
    }
    Props button(const std::string& name, const char* label, const std::string& parent) {
        return Props{define(set_, kOfxParamTypePushButton, name, label, parent)};
    }
    Props boolean(const std::string& name, const char* label, const std::string& parent, int def) {
        Props p{define(set_, kOfxParamTypeBoolean, name, label, parent)};
        p.set(kOfxParamPropDefault, def);
        return p;
    }
    Props choice(const std::string& name, const char* label, const std::string& parent, int def) {
        Props p{define(set_, kOfxParamTypeChoice, name, label, parent)};
        p.set(kOfxParamPropDefault, def);
        return p;
    }
    Props integer(const std::string& name, const char* label, const std::string& parent, int def) {
        Props p{define(set_, kOfxParamTypeInteger, name, label, parent)};
        p.set(kOfxParamPropDefault, def);
        return p;
    }
    // Every double shows three digits and a slider spanning its hard limits.
    Props number(const std::string& name, const char* label, const std::string& parent, double def,
                 double min, double max) {
        Props p{define(set_, kOfxParamTypeDouble, name, label, parent)};
        p.set(kOfxParamPropDefault, def)
            .set(kOfxParamPropMin, min)
            .set(kOfxParamPropMax, max)
            .set(kOfxParamPropDisplayMin, min)
            .set(kOfxParamPropDisplayMax, max)
            .set(kOfxParamPropDigits, 3);
        return p;
    }
    Props string(const std::string& name, const char* label, const std::string& parent, const char* def) {
        Props p{define(set_, kOfxParamTypeString, name, label, parent)};
        p.set(kOfxParamPropDefault, def);
        return p;
    }
    Props page(const std::string& name, const char* label) {
        return Props{define(set_, kOfxParamTypePage, name, label, "")};
    }

private:
    // The descriptor's parameter set; every define goes into it.
    OfxParamSetHandle set_;
};

// The source clip asks for temporal access only when the host offers it, so the effect may read
// frames other than the one being rendered. Neither clip supports tiles. A refused clip throws
// "Cannot define clip."
void defineClips(OfxImageEffectHandle descriptor) {
    OfxPropertySetHandle source = nullptr;
    OfxPropertySetHandle output = nullptr;
    throwIf(state.effect->clipDefine(descriptor, kOfxImageEffectSimpleSourceClipName, &source) != kOfxStatOK ||
                !source,
            "Cannot define clip.");
    Props{source}
        .set(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA)
        .set(kOfxImageEffectPropTemporalClipAccess, state.temporal ? 1 : 0)
        .set(kOfxImageEffectPropSupportsTiles, 0);
    throwIf(state.effect->clipDefine(descriptor, kOfxImageEffectOutputClipName, &output) != kOfxStatOK ||
                !output,
            "Cannot define clip.");
    Props{output}
        .set(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA)
        .set(kOfxImageEffectPropSupportsTiles, 0);
}

void defineStudio(Schema& s) {
    s.group("studio", "QUILLANE", "", true);
    s.button("browse", "OPEN QUILLANE \u2026", "studio");
    // A hidden second button; scene_bridge.h handles it together with "browse".
    s.button("depthView", "Studio", "studio").secret(true);
    // Not animated and not re-evaluating on change: switching the edited layer or the overlays
    // changes no rendered pixel.
    s.choice("editLayer", "Edit layer", "studio", 0)
        .options({"Layer 1", "Layer 2", "Layer 3"})
        .animates(false)
        .evaluateOnChange(false);
    s.boolean("showOverlays", "Show overlay controls", "studio", 1).animates(false).evaluateOnChange(false);
    s.number("mix", "Master mix", "studio", 1, 0, 1).animates(true);
    s.button("updates", "Check for updates\u2026", "studio");
}

// Defines the matchmove controls: the frame range, the analysis buttons, smoothing, tracking type,
// freeze axes, status and tracking area.
void defineAnalysis(Schema& s) {
    s.group("analysis", "MATCHMOVE", "", true);
    s.group("analysisRange", "Frame range", "analysis", false);
    s.button("range", "Use clip range", "analysisRange")
        .hint("Use the frame bounds reported by the host. Some hosts include source handles: verify the "
              "range for a trimmed shot.");
    s.button("rangePlayhead", "Start at playhead", "analysisRange")
        .hint("Move the analysis range to the current frame, keeping its length and stopping at the available "
              "source end. Place the playhead at the start of your shot first.");
    // The defaults 0 and 99 give a 100-frame range, and the limits of ±1,000,000 allow negative
    // frame numbers.
    s.number("start", "First frame", "analysisRange", 0, -1000000, 1000000).animates(false);
    s.number("end", "Last frame", "analysisRange", 99, -1000000, 1000000).animates(false);
    // Enabled only when the host offers temporal clip access; otherwise the button is shown greyed
    // out.
    s.button("analyze", "Analyze matchmove", "analysis")
        .hint("Analyze 2D translation, rotation and scale. Parallax remains an artistic approximation. No 3D "
              "camera reconstruction.")
        .set(kOfxParamPropEnabled, state.temporal ? 1 : 0);
    s.button("clear", "Clear tracking", "analysisRange");
    s.button("reviewTrack", "Review tracking\u2026", "analysis");
    s.number("smoothing", "Smooth motion", "analysis", 0, 0, 1).animates(true);
    s.choice("motionMode", "Tracking type", "analysis", 0)
        .options({"Position + rotation + zoom", "Position only", "Position + rotation", "Position + zoom",
                  "Custom / freeze axes"})
        .animates(false)
        .hint("Applied after analysis and smoothing. Switch freely without retracking. Frozen axes stay at the "
              "analysis reference; manual layer keyframes still work.");

    s.group("motionLocks", "Freeze axes", "analysis", true).secret(true);
    s.boolean("freezeX", "Freeze X", "motionLocks", 0).animates(false);
    s.boolean("freezeY", "Freeze Y", "motionLocks", 0).animates(false);
    s.boolean("freezeRotation", "Freeze Rotation", "motionLocks", 0).animates(false);
    s.boolean("freezeZoom", "Freeze Zoom", "motionLocks", 0).animates(false);

    // A multi-line field the user cannot edit (Enabled 0). Only the effect writes it, and a new
    // text triggers no re-render.
    s.string("status", "Analysis status", "analysis", "Not analyzed \u00b7 manual keyframes available")
        .set(kOfxParamPropStringMode, kOfxParamStringIsMultiLine)
        .animates(false)
        .set(kOfxParamPropEnabled, 0)
        .evaluateOnChange(false);
    s.boolean("showROI", "Show tracking area", "analysis", 0).animates(false).evaluateOnChange(false);
    // The four edges are fractions of the frame; the defaults (0, 0) to (1, 1) cover the whole
    // frame.
    s.group("region", "Tracking area", "analysis", false);
    s.number("left", "Left", "region", 0, 0, 1).animates(false);
    s.number("top", "Top", "region", 0, 0, 1).animates(false);
    s.number("right", "Right", "region", 1, 0, 1).animates(false);
    s.number("bottom", "Bottom", "region", 1, 0, 1).animates(false);
}

// n must be 1, 2 or 3, since labels[n - 1] indexes a three-entry array. Layer 1's group is visible
// and enabled by default, while layers 2 and 3 start hidden and disabled.
void defineLayer(Schema& s, int n) {
    const std::string layer = "layer" + std::to_string(n);
    const std::string labels[3] = {"LAYER 1", "LAYER 2", "LAYER 3"};
    // For example, n = 2 and "Size" give "layer2Size".
    auto name = [&](const char* suffix) { return layer + suffix; };

    s.group(layer, labels[n - 1].c_str(), "", true).secret(n != 1);
    s.boolean(name("Enabled"), "Enabled", layer, n == 1 ? 1 : 0);
    s.number(name("Size"), "Scale", layer, 1, 0.02, 3).animates(true);
    s.number(name("Blur"), "Blur", layer, 48, 0, 160).animates(true);
    // The default proximity is n + 1: 2, 3 and 4 for layers 1 to 3.
    s.number(name("Parallax"), "Camera proximity", layer, n + 1, 0, 8).animates(true);
    s.boolean(name("DepthZoom"), "Depth-aware zoom", layer, 0)
        .animates(false)
        .hint("For forward/back camera moves: nearer layers react more strongly to tracked scale. Leave off for "
              "optical zoom. Artistic 2.5D approximation; no retracking needed.");
    s.number(name("Opacity"), "Opacity", layer, 1, 0, 1).animates(true);
    s.choice(name("BlendMode"), "Blend mode", layer, 0)
        .options({"Normal", "Multiply", "Screen", "Add", "Overlay", "Soft Light"})
        .animates(false);

    s.group(name("Media"), "Source / advanced", layer, false);
    // Ten options; index 0 is image/video, and the rest are glass materials.
    s.choice(name("Material"), "Foreground type", name("Media"), 0)
        .options({"Image / video", "Glass / reeded", "Glass / wavy", "Glass / frosted", "Glass / prism panel",
                  "Glass / handheld prism", "Glass / drinking glass", "Glass / sphere", "Glass / half diopter",
                  "Glass / faceted crystal"})
        .animates(false);

    s.group(name("Glass"), "Glass optics", layer, true).secret(true);
    s.number(name("TiltX"), "Tilt X", name("Glass"), 0, -180, 180).animates(true);
    s.number(name("TiltY"), "Tilt Y", name("Glass"), 0, -180, 180).animates(true);
    s.number(name("Clarity"), "Glass clarity", name("Glass"), 80, 0, 100).animates(true);
    s.number(name("Refraction"), "Refraction", name("Glass"), 36, 0, 160).animates(true);
    s.number(name("Dispersion"), "Color fringing", name("Glass"), 0.08, 0, 0.5).animates(true);

    // Options: every included asset by display name, in catalogue order.
    Props asset = s.choice(name("Asset"), "Included asset", layer, 12);
    // Option i is catalog[i].name, so a stored value selects a catalogue entry by position.
    // Reordering the catalogue changes which asset existing projects get.
    for (int i = 0; i < kCatalogSize; ++i)
        state.prop->propSetString(asset.h, kOfxParamPropChoiceOption, i, catalog[std::size_t(i)].name);
    asset.animates(false);

    s.string(name("File"), "Image or video", name("Media"), "")
        .set(kOfxParamPropStringMode, kOfxParamStringIsFilePath)
        .hint("Leave empty for included asset. Use PNG or MOV with alpha, or MP4. Video plays at timeline speed; "
              "audio is ignored. Custom files remain external dependencies.")
        .animates(false);

    s.group(name("Playback"), "Video playback", layer, false).secret(true);
    s.boolean(name("Loop"), "Loop video", name("Playback"), 1);
    s.number(name("VideoStart"), "Start at frame", name("Playback"), 0, -1000000, 1000000).animates(false);
    s.number(name("VideoOffset"), "Source offset (seconds)", name("Playback"), 0, 0, 100000).animates(false);

    s.group(name("Place"), "Placement", layer, false);
    s.button(name("Fit"), "Fit to frame", name("Place"));
    s.number(name("X"), "Horizontal", name("Place"), 0.5, -2, 3).animates(true);
    s.number(name("Y"), "Vertical", name("Place"), 0.5, -2, 3).animates(true);
    s.number(name("Rotation"), "Rotation", name("Place"), 0, -360, 360).animates(true);
    s.boolean(name("FlipH"), "Flip H", name("Place"), 0);
    s.boolean(name("FlipV"), "Flip V", name("Place"), 0);

    s.group(name("Lens"), "Lens details", layer, false);
    s.choice(name("BlurStyle"), "Blur type", name("Lens"), 0)
        .options({"Soft / Gaussian", "Bokeh / round", "Bokeh / 6 blades", "Anamorphic / oval"})
        .animates(false);
    s.number(name("Exposure"), "Exposure", name("Place"), 0, -6, 6).animates(true);
}

// Defines preview and export detail (defaults 0 and 1), media reload, the color encoding, and two
// hidden top-level parameters.
void defineAdvanced(Schema& s) {
    s.group("advanced", "QUALITY & COLOR", "", false);
    s.choice("quality", "Preview detail", "advanced", 0)
        .options({"Balanced", "Full detail", "Draft"})
        .animates(false)
        .hint("Used only when the host explicitly requests an interactive render. Studio uses a lightweight "
              "preview. Exports use Export detail.");
    s.choice("exportQuality", "Export detail", "advanced", 1)
        .options({"Balanced", "Full detail (recommended)", "Draft"})
        .animates(false)
        .hint("Full detail is the default for exports and any render that the host does not explicitly "
              "identify as interactive.");
    s.button("reload", "Reload media", "advanced");
    // Cache invalidation "all" means a changed value discards cached output for every frame.
    // applySceneResult bumps this revision after a studio edit so that all frames re-render.
    s.integer("assetRevision", "Asset revision", "", 0)
        .secret(true)
        .animates(false)
        .set(kOfxParamPropCacheInvalidation, kOfxParamInvalidateAll);
    s.choice("color", "Asset color encoding", "advanced", 0)
        .options({"Display sRGB (prototype)", "Linear sRGB / Rec.709"})
        .hint("Must match the input encoding. No automatic Resolve color-management integration. Log / DWG / "
              "ACES are not supported yet.")
        .animates(false);
    // Persistent, so the tracking data is saved with the project. Like "assetRevision", a new
    // value invalidates every frame's cache.
    s.string("trackData", "Tracking data", "", "")
        .secret(true)
        .animates(false)
        .set(kOfxParamPropPersistant, 1)
        .set(kOfxParamPropCacheInvalidation, kOfxParamInvalidateAll);
}

}  // namespace

// Fetches the parameter set, defines the clips, then defines the parameters in display order. Any
// failed definition throws.
void describeContext(OfxImageEffectHandle descriptor) {
    OfxParamSetHandle paramSet = nullptr;
    throwIf(state.effect->getParamSet(descriptor, &paramSet) != kOfxStatOK || !paramSet,
            "Missing parameter set.");
    defineClips(descriptor);

    Schema s(paramSet);
    defineStudio(s);
    defineAnalysis(s);
    for (int n = 1; n <= 3; ++n) defineLayer(s, n);
    defineAdvanced(s);

    Props page = s.page("controls", "Controls");
    int i = 0;
    // Page children in this order: studio, the three layers, analysis, advanced. This differs from
    // the definition order. "assetRevision" and "trackData" are not listed.
    for (const char* child : {"studio", "layer1", "layer2", "layer3", "analysis", "advanced"})
        state.prop->propSetString(page.h, kOfxParamPropPageChild, i++, child);
}

}  // namespace quil::host

// The overlay's action dispatch and its drags: pen-down hit testing, the drag
// arithmetic from the pen-down snapshot, one named host edit per drag, and every
// way a drag ends (pen-up, Escape, lost focus, a time change, overlays switched
// off, the overlay's destruction), each ending the host edit exactly once.
#include "host/overlay.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>

#include "host/controls.h"
#include "host/state.h"

namespace quil::host {

namespace {

// Hit radii and offsets, screen pixels: the scale handle 40 right of the cross,
// the rotation handle 40 above it, the slider 24 below it, 96 long.
constexpr double kHandleOffset = 40;
// Each handle is hit within this many screen pixels of its centre; the pen offset is divided by
// the pixel scale first, so the radius stays the same on screen at any zoom.
constexpr double kHandleRadius = 10;
constexpr double kSliderBelow = 24;
constexpr double kSliderHalf = 48;
// The slider's hit box reaches 8 pixels beyond each end of its 96-pixel track, so a press just
// past either end still grabs it; the value then clamps to 0 or 1.
constexpr double kSliderHitHalfHeight = 8;
constexpr double kSliderHitHalfWidth = 56;
// Only tried when the pen missed the edit layer's handles and slider.
constexpr double kCrossReach = 14;
// Scale: dragging this many screen pixels right multiplies the size by e.
constexpr double kScalePixelsPerE = 100;
// Size clamps here: from 0.5, a drag of 100 screen pixels right gives 0.5 * e ≈ 1.36, and 300
// pixels gives about 10, which clamps to 3.
constexpr double kMinSize = 0.02, kMaxSize = 3;
constexpr double kMaxAngle = 360;  // degrees either way; one degree per screen pixel

// These names go to paramEditBegin: scale and rotation share one name, the slider and a cross drag
// each have their own.
const char* const kEditTransform = "Transform foreground";
const char* const kEditOpacity = "Change foreground opacity";
const char* const kEditMove = "Move foreground";

// Layers are 0-based here and 1-based in names: layer 0 with "Size" gives "layer1Size".
std::string layerParam(int layer, const char* suffix) { return "layer" + std::to_string(layer + 1) + suffix; }

// A null result makes viewerEntry answer kOfxStatErrBadHandle.
OfxPropertySetHandle interactProps(const void* handle) {
    OfxPropertySetHandle props = nullptr;
    auto interact = static_cast<OfxInteractHandle>(const_cast<void*>(handle));
    if (state.interact->interactGetPropertySet(interact, &props) != kOfxStatOK || !props) return nullptr;
    return props;
}

// Null when the read fails, before createOverlay has stored anything, or after destruction has
// cleared it.
ViewerInteract* stored(OfxPropertySetHandle props) {
    void* data = nullptr;
    if (state.prop->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK) return nullptr;
    return static_cast<ViewerInteract*>(data);
}

// Null on failure; endDrag then skips paramEditEnd, and penDown gives up the drag.
OfxParamSetHandle paramSet(const ViewerInteract& interact) {
    OfxParamSetHandle set = nullptr;
    if (state.effect->getParamSet(interact.instance, &set) != kOfxStatOK) return nullptr;
    return set;
}

void redraw(const void* handle) {
    state.interact->interactRedraw(static_cast<OfxInteractHandle>(const_cast<void*>(handle)));
}

// Ends an open drag: closes the host edit (once), then resets the drag state.
void endDrag(ViewerInteract& interact) {
    // The flag is cleared before paramEditEnd, so a later call (say, lose focus after Escape)
    // never closes the edit twice.
    if (interact.dragging) {
        interact.dragging = false;
        if (OfxParamSetHandle set = paramSet(interact)) state.param->paramEditEnd(set);
    }
    // Reset even without an open drag, so penDown always starts from a move with no layer.
    interact.dragLayer = -1;
    interact.transformMode = kDragMove;
    interact.opacityDrag = false;
}

// The parameter's handle is looked up by name on each write; the status is not checked.
void setNumber(const Instance& instance, const std::string& name, double value) {
    state.param->paramSetValue(instance.handle(name), value);
}

bool finitePair(const double (&v)[2]) { return std::isfinite(v[0]) && std::isfinite(v[1]); }

// Writes the drag's values for the pen at `pen` (same time as the pen-down).
void applyDrag(const ViewerInteract& interact, const Instance& instance, Point pen) {
    // Each value is computed from the pen-down snapshot, not from the previous motion event, so
    // repeated events do not add up rounding.
    const Point delta{pen.x - interact.penStart.x, pen.y - interact.penStart.y};
    const double sx = interact.pixelScale.x;
    const int layer = interact.dragLayer;
    const Layer& start = interact.startLayer;
    if (interact.opacityDrag) {
        // With sliderLeft 452 and sliderWidth 96, a pen at x 524 gives 72 / 96 = 0.75.
        const double opacity = std::clamp((pen.x - interact.sliderLeft) / interact.sliderWidth, 0.0, 1.0);
        setNumber(instance, layerParam(layer, "Opacity"), opacity);
    } else if (interact.transformMode == kDragScale) {
        // The horizontal canonical delta is turned into screen pixels by sx: with sx 2, a delta of
        // 200 is 100 pixels, multiplying the size by e.
        const double size = std::clamp(start.size * std::exp(delta.x / (kScalePixelsPerE * sx)), kMinSize, kMaxSize);
        setNumber(instance, layerParam(layer, "Size"), size);
    } else if (interact.transformMode == kDragRotate) {
        // Only horizontal motion turns the layer: with sx 0.5, a delta of 30 is 60 screen pixels,
        // so 60 degrees more.
        const double angle = std::clamp(start.angle + delta.x / sx, -kMaxAngle, kMaxAngle);
        setNumber(instance, layerParam(layer, "Rotation"), angle);
    } else {
        // A move writes both X and Y, as given by the pen-down frame's moved() for the start
        // layer, pen-down motion and delta.
        const Point moved = interact.startFrame.moved(start, interact.startMotion, delta);
        setNumber(instance, layerParam(layer, "X"), moved.x);
        setNumber(instance, layerParam(layer, "Y"), moved.y);
    }
}

// Pen-motion and pen-up (and the slider's press): one step of the open drag.
OfxStatus dragTo(ViewerInteract& interact, const Instance& instance, const void* handle, double time, Point pen,
                 bool up) {
    // Without a drag the pen event is left to the host.
    if (!interact.dragging) return kOfxStatReplyDefault;
    if (time != interact.dragTime) {
        // The viewer moved to another frame: the drag's snapshot no longer applies.
        endDrag(interact);
        redraw(handle);
        return kOfxStatReplyDefault;
    }
    applyDrag(interact, instance, pen);
    // Pen-up writes the final values before closing, so they land inside the same host edit.
    if (up) endDrag(interact);
    redraw(handle);
    return kOfxStatOK;
}

bool enabled(const Instance& instance, int layer, double time) {
    return instance.choice(layerParam(layer, "Enabled"), time) != 0;
}

OfxStatus penDown(ViewerInteract& interact, Instance& instance, const void* handle, OfxPropertySetHandle inArgs,
                  double time, Point pen) {
    // A drag still open, for example after a pen-up that never came, is closed before a new one
    // starts.
    endDrag(interact);

    interact.startFrame = viewerFrame(instance, time);
    if (!interact.startFrame.valid()) return kOfxStatReplyDefault;
    double scale[2] = {1, 1};
    // A host without a pixel scale gets 1 per axis; a non-finite or non-positive one leaves the
    // press unhandled.
    if (state.prop->propGetDoubleN(inArgs, kOfxInteractPropPixelScale, 2, scale) != kOfxStatOK) scale[0] = scale[1] = 1;
    if (!finitePair(scale) || scale[0] <= 0 || scale[1] <= 0) return kOfxStatReplyDefault;
    interact.pixelScale = {scale[0], scale[1]};
    const double sx = scale[0], sy = scale[1];
    // viewerMotion may throw; viewerEntry catches it and the press is not handled.
    interact.startMotion = viewerMotion(interact, instance, time);
    const ViewerFrame& frame = interact.startFrame;
    const Motion& motion = interact.startMotion;

    const int edit = std::clamp(instance.choice("editLayer", time), 0, 2);
    int hit = -1;
    int mode = kDragMove;
    bool slider = false;
    if (enabled(instance, edit, time)) {
        const Point h = viewerHandle(instance, edit, time, frame, motion);
        // Differences in screen pixels, y up: the scale handle sits at (40, 0) and the rotation
        // handle at (0, 40).
        const double dx = (pen.x - h.x) / sx, dy = (pen.y - h.y) / sy;  // screen pixels, y up
        if (std::hypot(dx - kHandleOffset, dy) <= kHandleRadius) {
            mode = kDragScale;
            hit = edit;
        } else if (std::hypot(dx, dy - kHandleOffset) <= kHandleRadius) {
            mode = kDragRotate;
            hit = edit;
        } else if (std::abs(pen.y - (h.y - kSliderBelow * sy)) <= kSliderHitHalfHeight * sy &&
                   std::abs(pen.x - h.x) <= kSliderHitHalfWidth * sx) {
            slider = true;
            hit = edit;
            // Snapshot of the slider at pen-down: with sx 1 and the cross at x 500, left 452 and
            // width 96.
            interact.sliderLeft = h.x - kSliderHalf * sx;
            interact.sliderWidth = 2 * kSliderHalf * sx;
        }
    }
    if (hit < 0) {
        // A cross within reach: the edit layer first, then the next, then the previous one.
        for (const int layer : {edit, (edit + 1) % 3, (edit + 2) % 3}) {
            // Disabled layers have no cross and cannot be grabbed.
            if (!enabled(instance, layer, time)) continue;
            const Point h = viewerHandle(instance, layer, time, frame, motion);
            if (std::hypot((pen.x - h.x) / sx, (pen.y - h.y) / sy) <= kCrossReach) {
                hit = layer;
                break;
            }
        }
        if (hit < 0) return kOfxStatReplyDefault;
    }

    // The snapshot that applyDrag and escape read for the rest of the drag.
    interact.dragLayer = hit;
    interact.transformMode = mode;
    interact.opacityDrag = slider;
    interact.dragTime = time;
    interact.penStart = pen;
    interact.startLayer = viewerLayer(instance, hit, time);

    OfxParamSetHandle set = paramSet(interact);
    // No parameter set: the drag state is reset and no edit is opened.
    if (!set) {
        endDrag(interact);
        return kOfxStatReplyDefault;
    }
    const char* name = slider ? kEditOpacity : mode == kDragMove ? kEditMove : kEditTransform;
    state.param->paramEditBegin(set, name);
    // Set only after paramEditBegin, so endDrag closes only an edit that was begun.
    interact.dragging = true;

    // Grabbing a layer makes it the edit layer.
    state.param->paramSetValue(instance.handle("editLayer"), hit);
    // The change of edit layer is written inside the open edit, so it joins the same host edit.
    refreshUI(instance);
    redraw(handle);
    // A press on the slider sets the opacity at once, at the pen-down position.
    if (slider) return dragTo(interact, instance, handle, time, pen, false);
    return kOfxStatOK;
}

// Escape during a drag puts back the pen-down values of what the drag changed.
OfxStatus escape(ViewerInteract& interact, const Instance& instance, const void* handle) {
    // Only the fields the drag could change are put back, then the edit is closed; dispatch calls
    // this only while dragging.
    const int layer = interact.dragLayer;
    const Layer& start = interact.startLayer;
    if (interact.opacityDrag) {
        setNumber(instance, layerParam(layer, "Opacity"), start.opacity);
    } else if (interact.transformMode == kDragScale) {
        setNumber(instance, layerParam(layer, "Size"), start.size);
    } else if (interact.transformMode == kDragRotate) {
        setNumber(instance, layerParam(layer, "Rotation"), start.angle);
    } else {
        setNumber(instance, layerParam(layer, "X"), start.x);
        setNumber(instance, layerParam(layer, "Y"), start.y);
    }
    endDrag(interact);
    redraw(handle);
    return kOfxStatOK;
}

// A missing effect throws, which viewerEntry turns into not handled. The slave parameters make the
// host redraw the overlay when any of them changes. The unique_ptr lets go only after the host has
// stored the pointer; otherwise the state is freed here.
OfxStatus createOverlay(OfxPropertySetHandle props, bool drawSuite) {
    void* effect = nullptr;
    if (state.prop->propGetPointer(props, kOfxPropEffectInstance, 0, &effect) != kOfxStatOK || !effect)
        throw std::runtime_error("Missing overlay effect.");
    auto interact = std::make_unique<ViewerInteract>();
    interact->instance = static_cast<OfxImageEffectHandle>(effect);
    interact->drawSuite = drawSuite;
    const auto& slaves = viewerSlaveParams();
    for (int i = 0; i < int(slaves.size()); ++i)
        state.prop->propSetString(props, kOfxInteractPropSlaveToParam, i, slaves[i].c_str());
    if (state.prop->propSetPointer(props, kOfxPropInstanceData, 0, interact.get()) != kOfxStatOK)
        return kOfxStatReplyDefault;
    interact.release();
    return kOfxStatOK;
}

OfxStatus dispatch(std::string_view action, const void* handle, OfxPropertySetHandle props,
                   OfxPropertySetHandle inArgs, bool drawSuite) {
    if (action == kOfxActionDescribe) return kOfxStatOK;
    if (action == kOfxActionCreateInstance) return createOverlay(props, drawSuite);

    // Every action past create needs the stored state.
    ViewerInteract* interact = stored(props);
    if (!interact) return kOfxStatReplyDefault;
    // The open edit is closed before deletion, and the pointer is cleared so later actions find no
    // state.
    if (action == kOfxActionDestroyInstance) {
        endDrag(*interact);
        delete interact;
        state.prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
        return kOfxStatOK;
    }
    // Looked up on each action; null once the effect is gone.
    Instance* instance = host::instance(interact->instance);
    if (action == kOfxInteractActionDraw) {
        if (!instance) return kOfxStatReplyDefault;
        return viewerDraw(*interact, *instance, inArgs);
    }
    // Focus loss ends a drag even without an instance.
    if (action == kOfxInteractActionLoseFocus) {
        endDrag(*interact);
        return kOfxStatOK;
    }
    if (!instance) {
        // endDrag still resets the drag state when the parameter set cannot be reached.
        endDrag(*interact);
        return kOfxStatReplyDefault;
    }

    // Time stays 0 when the host gives none.
    double time = 0;
    if (inArgs) state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    // Switching overlays off during a drag ends it.
    if (instance->choice("showOverlays", time) == 0) {
        endDrag(*interact);
        return kOfxStatReplyDefault;
    }

    if (action == kOfxInteractActionKeyDown) {
        int key = 0;
        if (!inArgs || state.prop->propGetInt(inArgs, kOfxPropKeySym, 0, &key) != kOfxStatOK) return kOfxStatReplyDefault;
        // Other keys, and Escape with no drag, go back to the host.
        if (key != kOfxKey_Escape || !interact->dragging) return kOfxStatReplyDefault;
        return escape(*interact, *instance, handle);
    }

    const bool down = action == kOfxInteractActionPenDown;
    const bool motion = action == kOfxInteractActionPenMotion;
    const bool up = action == kOfxInteractActionPenUp;
    if (!down && !motion && !up) return kOfxStatReplyDefault;
    double position[2] = {0, 0};
    // A missing or non-finite pen position leaves the event unhandled.
    if (!inArgs || state.prop->propGetDoubleN(inArgs, kOfxInteractPropPenPosition, 2, position) != kOfxStatOK ||
        !finitePair(position))
        return kOfxStatReplyDefault;
    const Point pen{position[0], position[1]};
    if (down) return penDown(*interact, *instance, handle, inArgs, time, pen);
    return dragTo(*interact, *instance, handle, time, pen, up);
}

}  // namespace

// 16 global names plus 13 per layer for 3 layers make 16 + 39 = 55.
const std::array<std::string, 55>& viewerSlaveParams() {
    static const std::array<std::string, 55> names = [] {
        std::array<std::string, 55> list;
        const char* const global[] = {"editLayer", "trackData",  "smoothing",   "motionMode",    "freezeX",
                                      "freezeY",   "freezeRotation", "freezeZoom", "showOverlays", "showROI",
                                      "color",     "assetRevision",  "left",       "top",          "right",
                                      "bottom"};
        const char* const perLayer[] = {"Enabled", "X",        "Y",    "Parallax", "DepthZoom", "Opacity", "Asset",
                                        "File",    "Material", "Size", "Rotation", "FlipH",     "FlipV"};
        // Filled in order: global names first, then layer 1 to layer 3.
        std::size_t i = 0;
        for (const char* name : global) list[i++] = name;
        for (int layer = 0; layer < 3; ++layer)
            for (const char* suffix : perLayer) list[i++] = layerParam(layer, suffix);
        return list;
    }();
    return names;
}

OfxStatus viewerEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs, bool drawSuite) {
    // Without the interact and property suites nothing can be done.
    if (!state.interact || !state.prop) return kOfxStatReplyDefault;
    if (!action) return kOfxStatReplyDefault;
    OfxPropertySetHandle props = interactProps(handle);
    if (!props) return kOfxStatErrBadHandle;
    // Exceptions must not cross the C entry point; any one becomes not handled.
    try {
        return dispatch(action, handle, props, inArgs, drawSuite);
    } catch (...) {
        // Parameter-read failures, an invalid stored track, a missing effect:
        // the action is not handled and nothing more is written.
        return kOfxStatReplyDefault;
    }
}

// Version 1: legacy OpenGL drawing.
OfxStatus viewerV1(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
    return viewerEntry(action, handle, inArgs, outArgs, false);
}

// Version 2: the host's draw suite.
OfxStatus viewerV2(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
    return viewerEntry(action, handle, inArgs, outArgs, true);
}

}  // namespace quil::host

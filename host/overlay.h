#pragma once
// The viewer overlay: crosses on the foreground layers in the host's viewer,
// scale and rotation handles and an opacity slider on the edit layer, and the
// tracking area. Dragging a cross moves its layer, the handles scale, rotate or
// fade the edit layer; each drag is one named host edit, Escape cancels it.
//
// Two entry points reach the same dispatcher: viewerV1 draws with legacy OpenGL
// into the host's current context (labels as seven-segment digits), viewerV2
// through the host's draw suite and draw context (labels as text).
//
// Coordinates: pen positions and everything drawn are in the host's canonical
// coordinates (y up, x scaled by the pixel aspect). Screen sizes (handle radii,
// line lengths) are screen pixels times the pixel scale of their axis
// ("OfxInteractPropPixelScale": canonical units per screen pixel).
//
// Threads: overlay actions come on the host's user-interface thread; the only
// state shared with renders is the effect's layer media, read under the
// instance lock.
#include <array>
#include <string>

#include "compositing/layer.h"
#include "compositing/viewer_frame.h"
#include "host/instance.h"
#include "motion/motion.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace quil::host {

// Per-overlay state, created by the overlay's create-instance action and kept as
// its "OfxPropInstanceData".
struct ViewerInteract {
    // The effect this overlay belongs to ("OfxPropEffectInstance"). Its Instance
    // is looked up on every action: a host may destroy the effect first.
    OfxImageEffectHandle instance = nullptr;
    bool drawSuite = false;    // reached through viewerV2
    bool dragging = false;     // a host parameter edit is open
    int dragLayer = -1;        // 0..2, or -1
    bool opacityDrag = false;  // the drag is on the opacity slider
    int transformMode = 0;     // 0 none or move, 1 scale, 2 rotation
    double dragTime = 0;       // frames: the time of the pen-down
    Point pixelScale{1, 1};    // canonical units per screen pixel at pen-down
    double sliderLeft = 0;     // the slider's left end at pen-down, canonical
    double sliderWidth = 1;    // the slider's length at pen-down, canonical
    Point penStart;            // pen at pen-down, canonical
    // The dragged layer at pen-down: every drag value is computed from it, and
    // Escape writes it back.
    Layer startLayer{0.2, 0.5, 0.6, 0, 2, 1, 0, false, false, false, kBlendNormal};
    Motion startMotion;        // camera motion at pen-down
    ViewerFrame startFrame;    // picture rectangle at pen-down
    std::string trackText;     // the "trackData" text `track` was decoded from
    Track track;               // decoded again only when "trackData" changes
};

// The interact drag modes (ViewerInteract::transformMode).
inline constexpr int kDragMove = 0;
inline constexpr int kDragScale = 1;
inline constexpr int kDragRotate = 2;

// The two registered overlay entry points (OfxPluginEntryPoint). Statuses:
// kOfxStatOK handled; kOfxStatReplyDefault not handled or nothing drawn;
// kOfxStatErrBadHandle when the overlay's property set cannot be obtained.
OfxStatus viewerV1(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs);
OfxStatus viewerV2(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs);

// The dispatcher both entry points share; drawSuite: called through viewerV2.
OfxStatus viewerEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs, bool drawSuite);

// The parameters the overlay is redrawn for ("OfxInteractPropSlaveToParam").
const std::array<std::string, 55>& viewerSlaveParams();

// --- geometry (host/overlay_geometry.cpp) ---------------------------------

// The picture rectangle at `time`: the source clip's region of definition when
// it gives a valid frame, else the project offset and size; pixelAspect from
// the source clip (1 when unavailable). May be invalid (check valid()).
ViewerFrame viewerFrame(const Instance& instance, double time);

// The camera motion at `time`, computed exactly as the render computes it (the
// same function), from the overlay's own decoded copy of "trackData". Throws
// the parameter-read messages and the track's decoding message.
Motion viewerMotion(ViewerInteract& interact, const Instance& instance, double time);

// Layer `layer` (0..2) at `time`: its "X", "Y", "Parallax", "DepthZoom",
// "Opacity", "Size" and "Rotation"; every other field at the defaults of
// ViewerInteract::startLayer. Throws the parameter-read messages.
Layer viewerLayer(const Instance& instance, int layer, double time);

// The canonical point of layer `layer`'s cross: for an image or video layer the
// point of its image at the visible anchor of its media as the render places it
// (media anchor read under the instance lock), for a glass layer its centre,
// moved by the camera motion as that layer experiences it.
Point viewerHandle(Instance& instance, int layer, double time, const ViewerFrame& frame,
                   const Motion& motion);

// --- drawing (host/overlay_draw.cpp) -------------------------------------

// The draw action. kOfxStatReplyDefault when overlays are off, the frame or pixel
// scale is unusable, or there is nothing to draw into (no draw context for
// version 2, no current OpenGL context for version 1).
OfxStatus viewerDraw(ViewerInteract& interact, Instance& instance, OfxPropertySetHandle inArgs);

// Draws `value` in decimal with legacy OpenGL lines into the current context:
// seven-segment glyphs 5 * scaleX wide and 8 * scaleY high, the first with its
// lower-left corner at (x, y), each next one 8 * scaleX further right. Returns
// the x where a following glyph would start.
double viewerNumber(int value, double x, double y, double scaleX, double scaleY);

}  // namespace quil::host

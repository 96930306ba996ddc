#pragma once
// The viewer an overlay interact is drawn into, and the events a host sends
// it. Host (host.h) runs one overlay instance on its effect instance; these
// are the values it puts on the overlay's property set and into the
// arguments of each interact action.
#include <optional>
#include <string>

#include "ofx/core.h"
#include "ofx/interact.h"
#include "ofx/keysyms.h"

namespace quil::runner {

struct OverlayViewer {
    // Canonical units per screen pixel, x and y ("OfxInteractPropPixelScale").
    double pixelScaleX = 1, pixelScaleY = 1;
    OfxRGBColourD background{0, 0, 0};  // "OfxInteractPropBackgroundColour", 0..1
    OfxRGBAColourD suggested{1, 1, 1, 1};  // "OfxInteractPropSuggestedColour"
    // Viewport in screen pixels ("OfxInteractPropViewport"); 0 x 0: the
    // output bounds' size divided by the pixel scale.
    int viewportWidth = 0, viewportHeight = 0;
    bool hasAlpha = true;  // "OfxInteractPropHasAlpha"
    int bitDepth = 8;      // "OfxInteractPropBitDepth": bits per colour component
    double renderScale = 1;  // "OfxImageEffectPropRenderScale" of every action, both axes
};

struct PenEvent {
    OfxPointD position{0, 0};  // canonical ("OfxInteractPropPenPosition")
    // Screen pixels from the viewport's top-left ("OfxInteractPropPenViewportPosition");
    // default: position / pixel scale, rounded, with y flipped in the viewport.
    std::optional<OfxPointI> viewport;
    double pressure = 1;  // "OfxInteractPropPenPressure", 0..1
};

struct KeyEvent {
    int keySym = kOfxKey_Unknown;  // "kOfxPropKeySym" (ofx/keysyms.h)
    std::string keyString;         // "kOfxPropKeyString", UTF-8
};

// Redraw requests the overlay received since the records were cleared:
// interactRedraw calls by the plug-in, and changes of a parameter the overlay
// is slaved to ("OfxInteractPropSlaveToParam"), whoever made them (host-side
// setValue/setKey/userEdit or the plug-in's set-value calls).
struct OverlayRedraws {
    int requested = 0;  // interactRedraw calls
    int slaved = 0;     // slaved parameter changes
    int swapBuffers = 0;  // interactSwapBuffers calls
    int total() const { return requested + slaved; }
};

}  // namespace quil::runner

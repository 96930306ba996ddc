#pragma once
// What an overlay draws through the draw suite ("OfxDrawSuite" version 1):
// the host hands the plug-in a DrawContext with the draw action
// ("OfxInteractPropDrawContext") and the context records every call, in
// order, as a DrawItem. Tests read the record; rasterise() (draw_raster.h)
// paints it onto an image.
//
// Points are canonical coordinates (y up, x scaled by the pixel aspect), as the
// plug-in passed them. Colour, line width and stipple are the context's state
// when the primitive was drawn (initially opaque white, width 1, solid).
//
// The suite's answers: a context that is not live (destroyed, never made, or
// another object) -> kOfxStatErrBadHandle; a null point/colour/text pointer, a
// point count the primitive cannot take (lines: an even count of at least 2;
// line strip and loop: at least 2; polygon: at least 3; rectangle and ellipse:
// exactly 2), an unknown primitive, stipple
// or standard colour, a negative or non-finite line width -> kOfxStatErrValue,
// recorded in nothing.
#include <string>
#include <vector>

#include "ofx/draw.h"

namespace quil::runner {

enum class DrawKind { Lines, LineStrip, LineLoop, Rectangle, Polygon, Ellipse, Text };

// "lines", "line strip", "line loop", "rectangle", "polygon", "ellipse", "text".
const char* drawKindName(DrawKind kind);

struct DrawItem {
    DrawKind kind = DrawKind::Lines;
    std::vector<OfxPointD> points;  // canonical; for text the one anchor point
    OfxRGBAColourF colour{1, 1, 1, 1};
    float lineWidth = 1;  // screen pixels
    OfxDrawLineStipplePattern stipple = kOfxDrawLineStipplePatternSolid;
    std::string text;   // text only
    int alignment = 0;  // text only: OfxDrawTextAlignment flags as passed
};

class DrawContext {
public:
    DrawContext();   // registers the handle
    ~DrawContext();  // withdraws it: later suite calls on it answer kOfxStatErrBadHandle
    DrawContext(const DrawContext&) = delete;
    DrawContext& operator=(const DrawContext&) = delete;

    // The value of "OfxInteractPropDrawContext".
    OfxDrawContextHandle handle();

    const std::vector<DrawItem>& items() const { return items_; }
    std::vector<DrawItem> itemsOf(DrawKind kind) const;
    std::vector<std::string> texts() const;  // every text item's text, in order
    // Forgets the record and resets colour, width and stipple.
    void clear();

    // getColour's answers (defaults: background black, active/selected
    // yellow-green, deselected light grey, marquee white and black, text white).
    void setStandardColour(OfxStandardColour which, OfxRGBAColourF colour);
    OfxRGBAColourF standardColour(OfxStandardColour which) const;

    // Used by the suite functions.
    void setColour(OfxRGBAColourF c) { colour_ = c; }
    void setLineWidth(float w) { width_ = w; }
    void setStipple(OfxDrawLineStipplePattern p) { stipple_ = p; }
    void add(DrawKind kind, std::vector<OfxPointD> points, std::string text = {}, int alignment = 0);

private:
    std::vector<DrawItem> items_;
    OfxRGBAColourF colour_{1, 1, 1, 1};
    float width_ = 1;
    OfxDrawLineStipplePattern stipple_ = kOfxDrawLineStipplePatternSolid;
    OfxRGBAColourF standard_[7];
};

// The suite table fetchSuite hands out.
const OfxDrawSuiteV1* drawSuite();

}  // namespace quil::runner

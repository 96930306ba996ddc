// The draw suite over a recording DrawContext.
#include "runner/host/draw_context.h"

#include <cmath>

#include "runner/host/detail/handles.h"

namespace quil::runner {

// Gives each DrawKind the name the header lists; "?" answers a value outside the seven
// enumerators, such as one cast from an out-of-range int.
const char* drawKindName(DrawKind kind) {
    switch (kind) {
        case DrawKind::Lines: return "lines";
        case DrawKind::LineStrip: return "line strip";
        case DrawKind::LineLoop: return "line loop";
        case DrawKind::Rectangle: return "rectangle";
        case DrawKind::Polygon: return "polygon";
        case DrawKind::Ellipse: return "ellipse";
        case DrawKind::Text: return "text";
    }
    return "?";
}

// The seven entries follow the OfxStandardColour order, index 0 to 6: background black, active and
// selected yellow-green, deselected light grey, marquee foreground white, marquee background
// black, text white.
DrawContext::DrawContext()
    : standard_{{0, 0, 0, 1},       {0.78f, 0.89f, 0.59f, 1}, {0.78f, 0.89f, 0.59f, 1}, {0.9f, 0.9f, 0.9f, 1},
                {1, 1, 1, 1},       {0, 0, 0, 1},             {1, 1, 1, 1}} {
    // Registered with no host: contextOf checks only that the address is live and of kind
    // DrawContext.
    addHandle(this, HandleKind::DrawContext, nullptr);
}

// Once removed, the address fails findHandle, so a plug-in that kept the handle gets
// kOfxStatErrBadHandle instead of a dangling object.
DrawContext::~DrawContext() { removeHandle(this); }

OfxDrawContextHandle DrawContext::handle() { return reinterpret_cast<OfxDrawContextHandle>(this); }

std::vector<DrawItem> DrawContext::itemsOf(DrawKind kind) const {
    std::vector<DrawItem> out;
    for (const DrawItem& i : items_)
        if (i.kind == kind) out.push_back(i);
    return out;
}

std::vector<std::string> DrawContext::texts() const {
    std::vector<std::string> out;
    for (const DrawItem& i : items_)
        if (i.kind == DrawKind::Text) out.push_back(i.text);
    return out;
}

// The standard colours survive a clear; only the record and the drawing state return to their
// initial values.
void DrawContext::clear() {
    items_.clear();
    colour_ = {1, 1, 1, 1};
    width_ = 1;
    stipple_ = kOfxDrawLineStipplePatternSolid;
}

void DrawContext::setStandardColour(OfxStandardColour which, OfxRGBAColourF colour) {
    // Seven is the count of standard colours; an index outside 0..6 is ignored without any answer.
    if (int(which) >= 0 && int(which) < 7) standard_[int(which)] = colour;
}

OfxRGBAColourF DrawContext::standardColour(OfxStandardColour which) const {
    // An out-of-range index reads as transparent black rather than touching the array.
    return int(which) >= 0 && int(which) < 7 ? standard_[int(which)] : OfxRGBAColourF{0, 0, 0, 0};
}

void DrawContext::add(DrawKind kind, std::vector<OfxPointD> points, std::string text, int alignment) {
    // Each item copies colour, width and stipple as they are now, so a later setColour changes
    // only items added after it.
    items_.push_back({kind, std::move(points), colour_, width_, stipple_, std::move(text), alignment});
}

namespace {

// The registry is consulted before the cast, so an address that was never a live context is not
// dereferenced.
DrawContext* contextOf(OfxDrawContextHandle handle) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::DrawContext, &info)) return nullptr;
    return reinterpret_cast<DrawContext*>(handle);
}

OfxStatus getColour(OfxDrawContextHandle handle, OfxStandardColour which, OfxRGBAColourF* colour) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    // kOfxStandardColourOverlayText is the last of the seven, so for example 7 or -1 is refused
    // before standardColour is reached.
    if (!colour || int(which) < 0 || int(which) > int(kOfxStandardColourOverlayText)) return kOfxStatErrValue;
    *colour = c->standardColour(which);
    return kOfxStatOK;
}

OfxStatus setColour(OfxDrawContextHandle handle, const OfxRGBAColourF* colour) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    if (!colour) return kOfxStatErrValue;
    c->setColour(*colour);
    return kOfxStatOK;
}

OfxStatus setLineWidth(OfxDrawContextHandle handle, float width) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    // Zero is allowed; isfinite is needed because a NaN width would pass the `< 0` test.
    if (!std::isfinite(width) || width < 0) return kOfxStatErrValue;
    c->setLineWidth(width);
    return kOfxStatOK;
}

OfxStatus setLineStipple(OfxDrawContextHandle handle, OfxDrawLineStipplePattern pattern) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    // DotDash is the last pattern, so any value above it or below zero is refused and the stipple
    // stays unchanged.
    if (int(pattern) < 0 || int(pattern) > int(kOfxDrawLineStipplePatternDotDash)) return kOfxStatErrValue;
    c->setStipple(pattern);
    return kOfxStatOK;
}

OfxStatus draw(OfxDrawContextHandle handle, OfxDrawPrimitive primitive, const OfxPointD* points, int count) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    // A null array is refused before the primitive is checked, so a bad primitive with null points
    // also gets kOfxStatErrValue.
    if (!points) return kOfxStatErrValue;
    DrawKind kind;
    int minimum = 2;
    switch (primitive) {
        case kOfxDrawPrimitiveLines: kind = DrawKind::Lines; break;
        case kOfxDrawPrimitiveLineStrip: kind = DrawKind::LineStrip; break;
        case kOfxDrawPrimitiveLineLoop: kind = DrawKind::LineLoop; break;
        case kOfxDrawPrimitiveRectangle: kind = DrawKind::Rectangle; break;
        case kOfxDrawPrimitivePolygon: kind = DrawKind::Polygon; minimum = 3; break;
        case kOfxDrawPrimitiveEllipse: kind = DrawKind::Ellipse; break;
        default: return kOfxStatErrValue;
    }
    // Worked cases: lines with 3 points fail the even test, a polygon with 2 fails minimum 3, and
    // a line strip with 2 passes.
    if (count < minimum || (kind == DrawKind::Lines && count % 2 != 0)) return kOfxStatErrValue;
    // Rectangle and ellipse pass the minimum of 2 above but must also be exactly 2, so 3 points
    // are refused here.
    if ((kind == DrawKind::Rectangle || kind == DrawKind::Ellipse) && count != 2) return kOfxStatErrValue;
    // The points are copied, so the plug-in's array need not outlive the call.
    c->add(kind, std::vector<OfxPointD>(points, points + count));
    return kOfxStatOK;
}

OfxStatus drawText(OfxDrawContextHandle handle, const char* text, const OfxPointD* pos, int alignment) {
    DrawContext* c = contextOf(handle);
    if (!c) return kOfxStatErrBadHandle;
    if (!text || !pos) return kOfxStatErrValue;
    // The text is copied into the item, and alignment is stored as passed without being checked.
    c->add(DrawKind::Text, {*pos}, text, alignment);
    return kOfxStatOK;
}

// The initialiser is positional, so the functions must stay in the field order of OfxDrawSuiteV1.
const OfxDrawSuiteV1 kSuite = {getColour, setColour, setLineWidth, setLineStipple, draw, drawText};

}  // namespace

// The table has static storage, so the pointer stays valid for as long as the program runs.
const OfxDrawSuiteV1* drawSuite() { return &kSuite; }

}  // namespace quil::runner

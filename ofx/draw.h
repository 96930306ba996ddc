/*
 * Declares the C ABI of the host's drawing suite, which an overlay can fetch through
 * OfxHost::fetchSuite by name and version and then call with the context handle of each draw
 * action. Colours are set either directly as float RGBA or by asking the host for one of its
 * standard overlay colours. Lines take a width and a stipple pattern, and shapes and text are
 * drawn from canonical points.
 */
#pragma once
// OpenFX draw suite ("OfxDrawSuite", version 1): host-side drawing for
// overlays without OpenGL. The context comes from the draw action's
// kOfxInteractPropDrawContext. Points are canonical coordinates.

#include "ofx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxDrawContext* OfxDrawContextHandle;

#define kOfxDrawSuite "OfxDrawSuite"

typedef enum OfxStandardColour {
  kOfxStandardColourOverlayBackground,
  kOfxStandardColourOverlayActive,
  kOfxStandardColourOverlaySelected,
  kOfxStandardColourOverlayDeselected,
  kOfxStandardColourOverlayMarqueeFG,
  kOfxStandardColourOverlayMarqueeBG,
  kOfxStandardColourOverlayText
} OfxStandardColour;

typedef enum OfxDrawLineStipplePattern {
  kOfxDrawLineStipplePatternSolid,
  kOfxDrawLineStipplePatternDot,
  kOfxDrawLineStipplePatternDash,
  kOfxDrawLineStipplePatternAltDash,
  kOfxDrawLineStipplePatternDotDash
} OfxDrawLineStipplePattern;

typedef enum OfxDrawPrimitive {
  kOfxDrawPrimitiveLines,
  kOfxDrawPrimitiveLineStrip,
  kOfxDrawPrimitiveLineLoop,
  kOfxDrawPrimitiveRectangle,  // two points: opposite corners
  kOfxDrawPrimitivePolygon,
  kOfxDrawPrimitiveEllipse     // two points: bounding box corners
} OfxDrawPrimitive;

// Bit flags; combine one horizontal and one vertical value.
typedef enum OfxDrawTextAlignment {
  kOfxDrawTextAlignmentLeft = 0x0001,
  kOfxDrawTextAlignmentRight = 0x0002,
  kOfxDrawTextAlignmentTop = 0x0004,
  kOfxDrawTextAlignmentBottom = 0x0008,
  kOfxDrawTextAlignmentBaseline = 0x0010,
  // Centring is encoded as both bits of one axis set at once: Left | Right gives 0x0003, Top |
  // Baseline gives 0x0014.
  kOfxDrawTextAlignmentCenterH = (kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentRight),
  kOfxDrawTextAlignmentCenterV = (kOfxDrawTextAlignmentTop | kOfxDrawTextAlignmentBaseline)
} OfxDrawTextAlignment;

typedef struct OfxDrawSuiteV1 {
  OfxStatus (*getColour)(OfxDrawContextHandle context, OfxStandardColour std_colour, OfxRGBAColourF* colour);
  OfxStatus (*setColour)(OfxDrawContextHandle context, const OfxRGBAColourF* colour);
  OfxStatus (*setLineWidth)(OfxDrawContextHandle context, float width);
  OfxStatus (*setLineStipple)(OfxDrawContextHandle context, OfxDrawLineStipplePattern pattern);
  OfxStatus (*draw)(OfxDrawContextHandle context, OfxDrawPrimitive primitive, const OfxPointD* points,
                    int point_count);
  // alignment is an int rather than the enum, so OR-ed flags such as CenterH | CenterV pass
  // through unchanged.
  OfxStatus (*drawText)(OfxDrawContextHandle context, const char* text, const OfxPointD* pos, int alignment);
} OfxDrawSuiteV1;

#ifdef __cplusplus
}
#endif

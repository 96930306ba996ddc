/*
 * Declares the image-effect layer of the C ABI: the string names of contexts, clips, pixel
 * formats, actions and properties, and the function table of the host's image-effect suite. A
 * plug-in whose OfxPlugin::pluginApi names this API receives these actions through its main entry,
 * reads and writes the listed properties through property-set handles that this suite hands out,
 * and fetches clip images through the same table. Every identifier is a string looked up by its
 * characters, so each spelling has to match what hosts use.
 */
#pragma once
// OpenFX image effect API ("OfxImageEffectPluginAPI", version 1) and its suite
// ("OfxImageEffectSuite", version 1): contexts, clips, images, pixel
// components and premultiplication, and the image-effect actions and
// properties.

#include "ofx/core.h"
#include "ofx/param.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handles whose structs are never defined here; a plug-in only passes them back into the
// suite functions below.
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

// The pair to put in OfxPlugin::pluginApi and apiVersion so that a host treats the plug-in as an
// image effect.
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

// Name passed to OfxHost::fetchSuite together with version 1 to get an OfxImageEffectSuiteV1
// table, or NULL if the host lacks it.
#define kOfxImageEffectSuite "OfxImageEffectSuite"

// Image-effect specific status codes.
#define kOfxStatErrImageFormat ((int)1000)
// These continue the 1000 range, well clear of the generic codes 0 to 14 in core.h, so a returned
// value names exactly one code.
#define kOfxStatGLOutOfMemory ((int)1001)
#define kOfxStatGLRenderFailed ((int)1002)

// Contexts.
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
// Filter gives an effect a single Source clip beside Output; the other contexts add or change
// clips and parameters.
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"
#define kOfxImageEffectContextReader "OfxImageEffectContextReader"
#define kOfxImageEffectContextWriter "OfxImageEffectContextWriter"

// Well-known clip and parameter names.
#define kOfxImageEffectOutputClipName "Output"
// Clip names are what clipDefine and clipGetHandle take; transitions use SourceFrom and SourceTo
// plus the Transition parameter, the retimer the SourceTime parameter.
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectTransitionSourceFromClipName "SourceFrom"
#define kOfxImageEffectTransitionSourceToClipName "SourceTo"
#define kOfxImageEffectTransitionParamName "Transition"
#define kOfxImageEffectRetimerParamName "SourceTime"

// Pixel components.
#define kOfxImageComponentNone "OfxImageComponentNone"
// Values of the components properties: RGBA holds four channels per pixel, RGB three, Alpha one.
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageComponentYUVA "OfxImageComponentYUVA"

// Premultiplication states.
#define kOfxImageOpaque "OfxImageOpaque"
// The value strings differ from the macro names by an inserted "Alpha", so compare against the
// macros rather than hand-written strings.
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

// Fields.
#define kOfxImageFieldNone "OfxFieldNone"
// The field value strings omit the "Image" part of their macro names.
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

// Render thread safety values.
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
// Values of kOfxImageEffectPluginRenderThreadSafety, from no concurrent renders at all (Unsafe) up
// to concurrent renders even within one instance (FullySafe).
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

// Native origin values of the host.
#define kOfxImageEffectHostPropNativeOriginBottomLeft "OfxImageEffectHostPropNativeOriginBottomLeft"
// Values of kOfxImageEffectHostPropNativeOrigin: where the host places the origin of its own image
// space.
#define kOfxImageEffectHostPropNativeOriginTopLeft "OfxImageEffectHostPropNativeOriginTopLeft"
#define kOfxImageEffectHostPropNativeOriginCenter "OfxImageEffectHostPropNativeOriginCenter"

// Actions.
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
// Each action arrives as the action string of OfxPluginEntryPoint with the effect handle;
// answering kOfxStatReplyDefault leaves the action to the host's default behaviour.
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
// Begin and end sequence render bracket a run of Render actions over a frame range.
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

// Host properties.
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
// Host properties a plug-in reads from the property set in OfxHost::host.
#define kOfxImageEffectHostPropNativeOrigin "OfxImageEffectHostPropNativeOrigin"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"

// Effect descriptor and instance properties.
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropSupportsMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
// The value string lacks the "Project" part of the macro name; compare against the macro.
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
// Named without "Prop" yet used as a property; its value string follows the macro spelling.
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
#define kOfxImageEffectPropInAnalysis "OfxImageEffectPropInAnalysis"

// Clip properties.
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"

// Image properties. Bounds are pixels; row bytes may be negative (rows
// stored top-down); data points at the bottom-left pixel of the bounds.
#define kOfxImagePropData "OfxImagePropData"
// A pixel (x, y) of bounds (x1, y1, x2, y2) sits at data + (y - y1) * rowBytes + (x - x1) * pixel
// size, which also holds for negative row bytes: with 8-bit RGBA bounds (0, 0, 1920, 1080) and
// rowBytes -7680, pixel (0, 1) is at data - 7680.
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"

// Function table the host fills; every function returns an OfxStatus except abort, and results
// come back through the pointer parameters.
typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  // The image returned is a property set that has to be given back with clipReleaseImage; region
  // limits the area fetched.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  // Returns nonzero when the host wants the current render to stop, so long loops can poll it.
  int (*abort)(OfxImageEffectHandle imageEffect);
  // Host-managed memory: allocate, lock to get a pointer, unlock when done, free at the end; the
  // pointer is only valid while locked.
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

#ifdef __cplusplus
}
#endif

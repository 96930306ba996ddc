/*
 * Declares the C interface through which a plug-in defines and drives its parameters. Both handle
 * types point to structs that are never defined here, so they are opaque to the plug-in. A plug-in
 * adds a parameter to a set with paramDefine, naming one of the type strings, and then sets the
 * properties named by the property strings on the property set it gets back. Later, the value and
 * keyframe functions take the handle that paramGetHandle returns. Host and plug-in match on each
 * macro's string value, so changing a value breaks the match with the other side.
 */
#pragma once
// OpenFX parameter suite ("OfxParameterSuite", version 1): parameter types,
// their properties and the value / keyframe functions. Value functions are
// variadic: getters take one pointer per dimension (int*, double*, char**),
// setters one value per dimension (int, double, const char*). Booleans and
// choices travel as int.

#include "ofx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque: the struct is never defined, so a handle can only be passed back to the suite functions
// and never dereferenced.
typedef struct OfxParamStruct* OfxParamHandle;
// A parameter set holds an effect's parameters, and paramDefine and paramGetHandle look names up
// within one set.
typedef struct OfxParamSetStruct* OfxParamSetHandle;

// This is the name the host's suite fetch is asked for, and the table at the end of this file is
// what it returns for version 1.
#define kOfxParameterSuite "OfxParameterSuite"

// Parameter types.
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
// Unlike kOfxParamTypeChoice, its value travels as a string (char* to get, const char* to set)
// rather than as an int.
#define kOfxParamTypeStrChoice "OfxParamTypeStrChoice"
// RGBA has four double dimensions and RGB three, so the variadic getters take that many double*
// arguments.
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeString "OfxParamTypeString"
// Custom parameters hold a string whose animation the plug-in interpolates itself, through the
// callback named by kOfxParamPropCustomInterpCallbackV1.
#define kOfxParamTypeCustom "OfxParamTypeCustom"
#define kOfxParamTypeBytes "OfxParamTypeBytes"
// Groups and pages hold no value; they only organise other parameters, through kOfxParamPropParent
// and kOfxParamPropPageChild.
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
// A push button holds no value; pressing it reaches the plug-in as an instance-changed action.
#define kOfxParamTypePushButton "OfxParamTypePushButton"

// Host capabilities.
#define kOfxParamHostPropSupportsCustomAnimation "OfxParamHostPropSupportsCustomAnimation"
// These flags are read from the host's descriptor, and a plug-in checks them before relying on the
// matching feature.
#define kOfxParamHostPropSupportsStringAnimation "OfxParamHostPropSupportsStringAnimation"
#define kOfxParamHostPropSupportsBooleanAnimation "OfxParamHostPropSupportsBooleanAnimation"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"
#define kOfxParamHostPropSupportsCustomInteract "OfxParamHostPropSupportsCustomInteract"
#define kOfxParamHostPropSupportsParametricAnimation "OfxParamHostPropSupportsParametricAnimation"
// For both maximums, -1 means no limit.
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"
#define kOfxParamHostPropPageRowColumnCount "OfxParamHostPropPageRowColumnCount"

// Page layout place-holders usable as page children.
#define kOfxParamPageSkipRow "OfxParamPageSkipRow"
// Listed among a page's kOfxParamPropPageChild values in place of a parameter name, to leave a gap
// in the layout.
#define kOfxParamPageSkipColumn "OfxParamPageSkipColumn"

// Parameter properties.
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
// Animates is what the plug-in asks for, while IsAnimating is read back and tells whether the
// instance actually has keyframes.
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
#define kOfxParamPropIsAutoKeying "OfxParamPropIsAutoKeying"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
#define kOfxParamPropPersistant "OfxParamPropPersistant"
// Decides whether a change to the value triggers a new render.
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
// The plug-in's own pointer, which the host only stores and hands back.
#define kOfxParamPropDataPtr "OfxParamPropDataPtr"
// Takes one of the kOfxParamInvalidate values below.
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
// The Plugin prefix marks this as a property of the parameter set rather than of one parameter; it
// lists the page names in display order.
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropChoiceOrder "OfxParamPropChoiceOrder"
// Min and Max bound the value itself, while DisplayMin and DisplayMax only bound the slider the
// host draws.
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"
// Takes one of the kOfxParamDoubleType values below, which tell the host how to scale and draw the
// number.
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"
#define kOfxParamPropShowTimeMarker "OfxParamPropShowTimeMarker"
#define kOfxParamPropHasHostOverlayHandle "OfxParamPropHasHostOverlayHandle"
// The standard spells this one's value with a leading "k".
#define kOfxParamPropUseHostOverlayHandle "kOfxParamPropUseHostOverlayHandle"
// Takes one of the kOfxParamString values below.
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamPropStringFilePathExists "OfxParamPropStringFilePathExists"
#define kOfxParamPropInteractV1 "OfxParamPropInteractV1"
#define kOfxParamPropInteractSize "OfxParamPropInteractSize"
#define kOfxParamPropInteractSizeAspect "OfxParamPropInteractSizeAspect"
#define kOfxParamPropInteractMinimumSize "OfxParamPropInteractMinimumSize"
// "Prefered" is spelled as the standard spells it; correcting it would change the string and break
// the match.
#define kOfxParamPropInteractPreferedSize "OfxParamPropInteractPreferedSize"
// The standard's value differs from the macro name here too.
#define kOfxParamPropCustomInterpCallbackV1 "OfxParamPropCustomCallbackV1"
#define kOfxParamPropCustomValue "OfxParamPropCustomValue"
// InterpolationTime and InterpolationAmount are passed to the custom interpolation callback.
#define kOfxParamPropInterpolationTime "OfxParamPropInterpolationTime"
#define kOfxParamPropInterpolationAmount "OfxParamPropInterpolationAmount"

// Cache invalidation values.
#define kOfxParamInvalidateValueChange "OfxParamInvalidateValueChange"
// ToEnd invalidates from the changed time to the end, and All invalidates every frame.
#define kOfxParamInvalidateValueChangeToEnd "OfxParamInvalidateValueChangeToEnd"
#define kOfxParamInvalidateAll "OfxParamInvalidateAll"

// Double types.
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
// The plain spatial types are sizes or offsets and the Absolute ones positions; the Normalised
// ones are fractions of the project size, with their default's coordinate system set by
// kOfxParamPropDefaultCoordinateSystem.
#define kOfxParamDoubleTypeScale "OfxParamDoubleTypeScale"
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeTime "OfxParamDoubleTypeTime"
#define kOfxParamDoubleTypeAbsoluteTime "OfxParamDoubleTypeAbsoluteTime"
#define kOfxParamDoubleTypeX "OfxParamDoubleTypeX"
#define kOfxParamDoubleTypeXAbsolute "OfxParamDoubleTypeXAbsolute"
#define kOfxParamDoubleTypeY "OfxParamDoubleTypeY"
#define kOfxParamDoubleTypeYAbsolute "OfxParamDoubleTypeYAbsolute"
#define kOfxParamDoubleTypeXY "OfxParamDoubleTypeXY"
#define kOfxParamDoubleTypeXYAbsolute "OfxParamDoubleTypeXYAbsolute"
#define kOfxParamDoubleTypeNormalisedX "OfxParamDoubleTypeNormalisedX"
#define kOfxParamDoubleTypeNormalisedY "OfxParamDoubleTypeNormalisedY"
#define kOfxParamDoubleTypeNormalisedXAbsolute "OfxParamDoubleTypeNormalisedXAbsolute"
#define kOfxParamDoubleTypeNormalisedYAbsolute "OfxParamDoubleTypeNormalisedYAbsolute"
#define kOfxParamDoubleTypeNormalisedXY "OfxParamDoubleTypeNormalisedXY"
#define kOfxParamDoubleTypeNormalisedXYAbsolute "OfxParamDoubleTypeNormalisedXYAbsolute"

// Coordinate systems of spatial defaults.
#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"
// Canonical coordinates are in pixels at full resolution, and Normalised ones are fractions of the
// project size.
#define kOfxParamCoordinatesNormalised "OfxParamCoordinatesNormalised"

// String modes.
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"
#define kOfxParamStringIsMultiLine "OfxParamStringIsMultiLine"
#define kOfxParamStringIsFilePath "OfxParamStringIsFilePath"
#define kOfxParamStringIsDirectoryPath "OfxParamStringIsDirectoryPath"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"
#define kOfxParamStringIsRichTextFormat "OfxParamStringIsRichTextFormat"

// Every function returns an OfxStatus and hands its results back through its pointer arguments.
typedef struct OfxParameterSuiteV1 {
  // The returned propertySet is where the new parameter's properties are set, and the name must be
  // unique within paramSet.
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  // The variadic tail must match the parameter's type and dimension count, for example two double*
  // for Double2D or one int* for Boolean; the compiler cannot catch a mismatch.
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  // The derivative and integral only apply to double-valued parameters.
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  // paramSetValue sets the value at the current time, while paramSetValueAtTime sets it at the
  // given time and may add a keyframe when the parameter animates.
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  // nthKey counts from 0 up to one less than the number paramGetNumKeys reports.
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  // direction is 0 for a key exactly at time, -1 for the nearest key before it and 1 for the
  // nearest key after it.
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  // A NULL frameRange copies every key, and dstOffset shifts the copied keys in time.
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  // Brackets a batch of set calls so the host can treat them as one undoable change labelled by
  // name; each Begin needs its End.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

#ifdef __cplusplus
}
#endif

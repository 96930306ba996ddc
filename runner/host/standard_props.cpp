// The standard properties of the host, effect, clip and image property sets,
// with the values this host gives them or the standard's defaults.
#include <cstdio>

#include "runner/host/detail/state.h"

namespace quil::runner {

// Only the temporal-clip-access and OpenCL entries depend on the options; every other host
// property is fixed, and the API version is the two ints 1 and 4 in a variable-dimension property.
void declareHostProps(PropertySet& p, const HostOptions& o) {
    p.addInt(kOfxPropAPIVersion, {1, 4}, true);
    p.addString(kOfxPropType, {kOfxTypeImageEffectHost});
    p.addString(kOfxPropName, {"quillane.runner"});
    p.addString(kOfxPropLabel, {"Quillane runner"});
    p.addInt(kOfxPropVersion, {1, 0, 0}, true);
    p.addString(kOfxPropVersionLabel, {"1.0"});
    p.addPointer(kOfxPropHostOSHandle);
    p.addInt(kOfxImageEffectHostPropIsBackground, {0});
    p.addString(kOfxImageEffectHostPropNativeOrigin, {kOfxImageEffectHostPropNativeOriginBottomLeft});
    p.addInt(kOfxImageEffectPropSupportsOverlays, {0});
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, {0});
    p.addInt(kOfxImageEffectPropSupportsTiles, {0});
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {o.temporalClipAccess ? 1 : 0});
    // Components, contexts and pixel depths each offer one value, so plug-ins see a host that
    // takes only RGBA float images in the filter context.
    p.addString(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA}, true);
    p.addString(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter}, true);
    p.addString(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat}, true);
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.addInt(kOfxImageEffectPropSetableFrameRate, {0});
    p.addInt(kOfxImageEffectPropSetableFielding, {0});
    p.addInt(kOfxImageEffectInstancePropSequentialRender, {0});
    p.addString("OfxImageEffectPropOpenGLRenderSupported", {"false"});
    p.addInt(kOfxImageEffectPropRenderQualityDraft, {0});
    p.addString(kOfxImageEffectPropOpenCLRenderSupported, {o.openCLRender ? "true" : "false"});
    p.addInt(kOfxParamHostPropSupportsCustomInteract, {0});
    // Kept at 0 in step with Param, which never animates strings, while choice and boolean
    // animation are offered.
    p.addInt(kOfxParamHostPropSupportsStringAnimation, {0});
    p.addInt(kOfxParamHostPropSupportsChoiceAnimation, {1});
    p.addInt(kOfxParamHostPropSupportsBooleanAnimation, {1});
    p.addInt(kOfxParamHostPropSupportsCustomAnimation, {0});
    p.addInt(kOfxParamHostPropSupportsParametricAnimation, {0});
    // In the OFX standard -1 here means no limit on the number of parameters or pages.
    p.addInt(kOfxParamHostPropMaxParameters, {-1});
    p.addInt(kOfxParamHostPropMaxPages, {-1});
    p.addInt(kOfxParamHostPropPageRowColumnCount, {0, 0});
}

// Sets up the properties a plug-in fills in while describing itself; version, supported contexts,
// pixel depths and clip-preferences slave parameters start empty and variable so the plug-in can
// write any count, and the file path is the plug-in binary's path.
void declareEffectProps(PropertySet& p, const std::string& binaryPath) {
    p.addString(kOfxPropType, {kOfxTypeImageEffect});
    p.addString(kOfxPropLabel, {""});
    p.addString(kOfxPropShortLabel, {""});
    p.addString(kOfxPropLongLabel, {""});
    p.addInt(kOfxPropVersion, {}, true);
    p.addString(kOfxPropVersionLabel, {""});
    p.addString(kOfxPropPluginDescription, {""});
    p.addString(kOfxPluginPropFilePath, {binaryPath});
    // Declared with two values, both empty.
    p.addString(kOfxPropIcon, {"", ""});
    p.addString(kOfxImageEffectPropSupportedContexts, {}, true);
    p.addString(kOfxImageEffectPropSupportedPixelDepths, {}, true);
    p.addString(kOfxImageEffectPluginPropGrouping, {""});
    p.addInt(kOfxImageEffectPluginPropSingleInstance, {0});
    p.addString(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe});
    p.addInt(kOfxImageEffectPluginPropHostFrameThreading, {1});
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV1);
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV2);
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.addInt(kOfxImageEffectPropSupportsTiles, {1});
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.addInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.addString(kOfxImageEffectPropClipPreferencesSlaveParam, {}, true);
    p.addString("OfxImageEffectPropOpenGLRenderSupported", {"false"});
    p.addString(kOfxImageEffectPropOpenCLRenderSupported, {"false"});
}

// Project size and extent are both the project's width and height with a zero offset.
void declareInstanceProps(PropertySet& p, const HostOptions& o) {
    const double w = o.projectWidth, h = o.projectHeight;
    p.addString(kOfxPropType, {kOfxTypeImageEffectInstance});
    p.addString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
    p.addPointer(kOfxPropInstanceData);
    p.addDouble(kOfxImageEffectPropProjectSize, {w, h});
    p.addDouble(kOfxImageEffectPropProjectOffset, {0, 0});
    p.addDouble(kOfxImageEffectPropProjectExtent, {w, h});
    p.addDouble(kOfxImageEffectPropProjectPixelAspectRatio, {o.source.pixelAspect});
    // The frame range is inclusive: a timeline from frame 1 to frame 10 gives a duration of 10.
    p.addDouble(kOfxImageEffectInstancePropEffectDuration, {o.timelineLast - o.timelineFirst + 1});
    p.addInt(kOfxImageEffectInstancePropSequentialRender, {0});
    p.addDouble(kOfxImageEffectPropFrameRate, {o.source.frameRate});
    p.addInt(kOfxPropIsInteractive, {1});
    p.addInt(kOfxImageEffectPropInAnalysis, {0});
}

// The label makes errors from this set name the clip; name and all three labels start as the
// clip's name.
void declareClipProps(PropertySet& p, const std::string& name) {
    p.setLabel("clip " + name);
    p.addString(kOfxPropType, {kOfxTypeClip});
    p.addString(kOfxPropName, {name});
    p.addString(kOfxPropLabel, {name});
    p.addString(kOfxPropShortLabel, {name});
    p.addString(kOfxPropLongLabel, {name});
    p.addString(kOfxImageEffectPropSupportedComponents, {}, true);
    p.addInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.addInt(kOfxImageClipPropOptional, {0});
    p.addString(kOfxImageClipPropFieldExtraction, {kOfxImageFieldDoubled});
    p.addInt(kOfxImageClipPropIsMask, {0});
    p.addInt(kOfxImageEffectPropSupportsTiles, {1});
}

// The unmapped depth, components, frame rate and frame range start equal to the mapped ones, and
// the frame range is stored as two doubles.
void declareClipInstanceProps(PropertySet& p, const ClipFormat& f) {
    p.addString(kOfxImageEffectPropPixelDepth, {f.pixelDepth});
    p.addString(kOfxImageEffectPropComponents, {f.components});
    p.addString(kOfxImageClipPropUnmappedPixelDepth, {f.pixelDepth});
    p.addString(kOfxImageClipPropUnmappedComponents, {f.components});
    p.addString(kOfxImageEffectPropPreMultiplication, {f.premultiplication});
    p.addDouble(kOfxImagePropPixelAspectRatio, {f.pixelAspect});
    p.addDouble(kOfxImageEffectPropFrameRate, {f.frameRate});
    p.addDouble(kOfxImageEffectPropFrameRange, {f.firstFrame, f.lastFrame});
    p.addDouble(kOfxImageEffectPropUnmappedFrameRate, {f.frameRate});
    p.addDouble(kOfxImageEffectPropUnmappedFrameRange, {f.firstFrame, f.lastFrame});
    p.addString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    p.addInt(kOfxImageClipPropConnected, {1});
    p.addInt(kOfxImageClipPropContinuousSamples, {0});
}

// The data property holds a raw pointer to the HostImage's pixels, so those pixels must outlive
// this set; bounds and region of definition are both the pixel bounds.
void declareImageProps(PropertySet& p, const ClipFormat& f, HostImage& pixels, const std::string& id) {
    const OfxRectI& b = pixels.bounds();
    p.addString(kOfxPropType, {kOfxTypeImage});
    p.addString(kOfxImageEffectPropPixelDepth, {f.pixelDepth});
    p.addString(kOfxImageEffectPropComponents, {f.components});
    p.addString(kOfxImageEffectPropPreMultiplication, {f.premultiplication});
    p.addDouble(kOfxImageEffectPropRenderScale, {1, 1});
    p.addDouble(kOfxImagePropPixelAspectRatio, {f.pixelAspect});
    p.addPointer(kOfxImagePropData);
    // addPointer takes only a dimension and starts at null, so the pixel pointer is written after
    // declaring it; put would throw on an undeclared name.
    p.put(kOfxImagePropData, pixels.data());
    p.addInt(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.addInt(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    p.addInt(kOfxImagePropRowBytes, {pixels.rowBytes()});
    p.addString(kOfxImagePropField, {kOfxImageFieldNone});
    p.addString(kOfxImagePropUniqueIdentifier, {id});
}

// Returns the lowest address and byte length covered by the image's rows. With negative row bytes
// later rows lie below the data pointer: width 10, height 3, row bytes -200 gives lowest = data -
// 400 and bytes = 200 * 2 + 10 * 16 = 560.
PixelBlock pixelBlock(HostImage& image) {
    // An empty image or one without pixel memory yields an empty block.
    if (image.empty() || !image.data()) return {};
    const std::ptrdiff_t rowBytes = image.rowBytes();
    char* first = static_cast<char*>(image.data());
    char* lowest = rowBytes < 0 ? first + rowBytes * (image.height() - 1) : first;
    const std::size_t bytes =
        std::size_t(rowBytes < 0 ? -rowBytes : rowBytes) * std::size_t(image.height() - 1) + std::size_t(image.width()) * 16;
    return {lowest, bytes};
}

}  // namespace quil::runner

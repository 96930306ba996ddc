#pragma once
// The render action: one source frame in, one output frame out. Fetches both host
// images, reads the parameters of the frame and of every layer, has the layer
// media turn them into prepared layers (media/layer_media.h: an included asset, a
// user still, a frame of a video or a glass map, placed and moved with the camera
// motion of the frame) and composites them over the source on the CPU, or, when
// the host enables OpenCL ("OfxImageEffectPropOpenCLEnabled" = 1), with the
// instance's OpenCL compositor on the host's queue, the images' data being the
// host's cl_mem buffers.
//
// All layer geometry is relative to the source image's bounds, W x H; render
// scale, project size and pixel aspect ratio are not read. Layer video time runs
// at the source clip's frame rate.
#include <vector>

#include "compositing/prepare.h"
#include "compositing/surface.h"
#include "host/instance.h"
#include "media/layer_media.h"
#include "ofx/ofx.h"
#include "motion/motion.h"
#include "motion/track.h"

namespace quil::host {

// One image fetched from a host clip for the duration of an action, released
// when the Image goes away (so on every exit path).
struct Image {
    OfxPropertySetHandle handle = nullptr;  // null when no image is held
    void* data = nullptr;                   // "OfxImagePropData": pixel (x1, y1)
    OfxRectI bounds{0, 0, 0, 0};            // host pixels, x2 and y2 exclusive
    int rowBytes = 0;                       // may be negative
    bool unpremultiplied = false;           // "OfxImageAlphaUnPremultiplied"
    bool opaque = false;                    // "OfxImageOpaque"

    // Fetches the whole image of `clip` at `time` and checks it is CPU float RGBA.
    // Throws, after releasing what it fetched:
    //   "Resolve could not provide the requested frame."  the host gave no image;
    //   "Requires CPU float RGBA images."                 another depth or components;
    //   "Missing image data." / "Missing image bounds." / "Missing row stride.";
    //   "Empty source image."                             null data or empty bounds.
    Image(OfxImageClipHandle clip, double time);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    Surface surface() const;
};

// Frames per second for layer video time: the source clip's rate, else the
// effect instance's own rate (the project rate hosts set there when their clips
// carry none), else 24.
double sourceFrameRate(const Instance& instance);

// The camera motion the layers follow at `time` (frames), in normalised frame
// space: `track` (decoded from "trackData") smoothed by "smoothing" and reduced
// to the tracking type ("motionMode") and the four freeze flags. Every user of
// the camera motion (render, overlay) computes it here. Throws the
// parameter-read messages.
Motion cameraMotion(const Instance& instance, const Track& track, double time);

// cameraMotion with the instance's own decoded track. Reads instance.track: the
// caller holds instance.lock.
Motion currentMotion(Instance& instance, double time);

// The settings of layer n (1-based) at `time`, as the render reads them; only
// "Enabled" is read for a disabled layer. Throws the parameter-read messages.
LayerSettings layerSettings(const Instance& instance, int n, double time);

// What every layer of the frame at `time` shares, for an output of width x
// height pixels; interactive selects "Preview detail" over "Export detail".
// Throws the parameter-read messages.
FrameSettings frameSettings(const Instance& instance, double time, int width, int height, bool interactive);

// The prepared layers of the frame at `time`, layer 1 first, one per enabled
// layer; empty when "mix" is 0 or below. width x height: the source image's size;
// interactive selects "Preview detail" over "Export detail". Holds instance.lock
// throughout; refills instance.layerMedia as its keys change. Throws the
// parameter-read, track-decoding and media-decoding messages; a failed media load
// leaves the layer's cache entry as it was.
std::vector<PreparedLayer> prepareLayers(Instance& instance, double time, int width, int height,
                                         bool interactive);

// "OfxImageEffectActionRender" for `instance` with the action's in-arguments.
// Returns kOfxStatOK (also when the host asks to abort: the output is then left
// as it was); throws on failure, both images released: "Missing render window.",
// the Image messages, "Missing OpenCL command queue." (OpenCL enabled without a
// queue), the OpenCL compositor's messages (compositing/opencl_renderer.h), and
// those of prepareLayers. An OpenCL render returns once its work is queued.
OfxStatus render(Instance& instance, OfxPropertySetHandle inArgs);

}  // namespace quil::host

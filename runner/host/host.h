#pragma once
// The standalone OpenFX host: loads one image-effect plug-in binary, describes
// it in the Filter context and runs one effect instance, recording everything
// the plug-in asks of it. Used by the `quillane` tool and the integration tests.
//
// Typical use:
//   quil::runner::Host host;                       // all suites on
//   host.start(quil::runner::findBundle(quil::runner::defaultSearch()).binary);  // or throws
//   host.userEdit("layer2Asset", 5);               // instance-changed, "OfxChangeUserEdited"
//   EXPECT_EQ(host.integer("assetRevision"), 1);
//
// Statuses are OpenFX status codes (kOfxStat*, ofx/core.h). Functions that
// send an action return the plug-in's answer; plug-in calls into the host's
// suites answer the standard's codes. Host-side misuse (a name that does not
// exist, an action before its prerequisite) throws std::runtime_error.
//
// What the host offers, and how it behaves:
//   - suites: property 1, image effect 1, parameter 1, memory 1, multithread 1,
//     message 1 and 2, progress 1 and 2, time line 1, interact 1 and draw 1
//     (each switchable below).
//   - overlays: one overlay instance at a time on the effect instance, made
//     from the plug-in's version-1 or version-2 overlay entry; version 2 draws
//     into a DrawContext (draw_context.h), version 1 into the caller's current
//     OpenGL context. Interact actions are recorded with target "overlay".
//   - parameter types: double, integer, boolean, choice, string, push button,
//     group and page; other types are refused with kOfxStatErrUnsupported.
//   - instance-changed: user edits (userEdit, press, changeClip) are framed by
//     begin/end-instance-changed and carry "OfxChangeUserEdited"; a value the
//     plug-in writes while an instance exists (outside create-instance) is
//     announced at once, re-entering the plug-in from inside its set-value call,
//     with "OfxChangePluginEdited"; setTime announces every animated parameter
//     with "OfxChangeTime". Re-entry deeper than 16 actions is not sent and is
//     recorded in hostErrors().
//   - edit begin/end open and close a named undo group; values written inside
//     belong to it. Nested begins join the outer group; an end without a begin
//     answers kOfxStatFailed and is recorded in hostErrors().
//   - images fetched and not released by the end of the action that fetched
//     them are recorded in hostErrors() (and freed); so are parameter values
//     written during a render and exceptions escaping the entry point.
//   - actions arrive with the standard's arguments; load, describe, create and
//     destroy get null argument sets, as the standard has them.
//   - OpenCL renders (RenderRequest::openCL, for a plug-in whose description
//     says "OfxImageEffectPropOpenCLRenderSupported" = "true"): the first one
//     makes a context and an in-order queue on the first OpenCL device
//     (quil::OpenCLDevice), kept for the host's life. Each render copies the
//     output image and every source image the plug-in fetches into device
//     buffers (the image's bytes from its lowest address, so with negative row
//     bytes from the top row), passes them as cl_mem in "OfxImagePropData" with
//     the image's bounds and row bytes, and after the action waits for the queue
//     and copies the output back.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ofx/core.h"
#include "ofx/image_effect.h"
#include "runner/host/bundle.h"
#include "runner/host/draw_context.h"
#include "runner/host/image.h"
#include "runner/host/overlay.h"
#include "runner/host/params.h"
#include "runner/host/properties.h"

namespace quil::runner {

using Status = int;  // an OpenFX status code

// How the host presents one clip and its images.
struct ClipFormat {
    std::string pixelDepth = "OfxBitDepthFloat";
    std::string components = "OfxImageComponentRGBA";
    std::string premultiplication = "OfxImageAlphaPremultiplied";
    double pixelAspect = 1;
    double frameRate = 24;
    double firstFrame = 0, lastFrame = 99;  // "OfxImageEffectPropFrameRange"
    OfxRectI bounds{0, 0, 64, 48};          // every image's bounds, host pixels
    bool negativeRowBytes = false;          // rows run downwards in memory
    int rowPaddingBytes = 0;                // extra bytes after each row
};

// Fills the source image of a time (host coordinates, see image.h). The image
// arrives transparent black.
using SourceProvider = std::function<void(double time, HostImage& image)>;

// Pixels the caller owns, shown to the plug-in as the source image of a time
// without a copy: data is the address of pixel (x1, y1) of the source bounds,
// rowBytes as in image.h. They must stay valid and unchanged until the image
// is released (at the latest, the end of the action that fetched it). A
// provider that throws makes the fetch fail (a frame the host cannot supply).
struct PixelView {
    void* data = nullptr;
    int rowBytes = 0;
};
using SourceViewProvider = std::function<PixelView(double time)>;

struct ProgressEvent;  // below

// Host functions a fault plan can make fail (Host::failCall), each as a host
// short of resources answers it:
//   FetchSuite        fetchSuite answers a null suite;
//   ClipGetHandle     the image-effect suite's clip get-handle answers kOfxStatErrUnknown;
//   ParamGetHandle    the parameter suite's get-handle answers kOfxStatErrUnknown;
//   ClipGetImage      the clip get-image answers kOfxStatErrMemory (no image);
//   ImageMemoryAlloc  the image-memory allocation answers kOfxStatErrMemory.
enum class HostCall { FetchSuite, ClipGetHandle, ParamGetHandle, ClipGetImage, ImageMemoryAlloc };
inline constexpr int kHostCallKinds = 5;

// Options are read when they are used; the host property set, the output
// image and the current time are (re)made from them by Host::open.
struct HostOptions {
    // Suites offered by fetchSuite. The first three are required by image-effect
    // plug-ins; switching them off tests a plug-in's refusal to load.
    bool propertySuite = true;
    bool imageEffectSuite = true;
    bool parameterSuite = true;
    bool memorySuite = true;
    bool multithreadSuite = true;
    bool messageSuiteV1 = true;
    bool messageSuiteV2 = true;
    bool progressSuite = true;  // versions 1 and 2
    bool timelineSuite = true;
    bool interactSuite = true;  // "OfxInteractSuite" 1
    bool drawSuite = true;      // "OfxDrawSuite" 1

    // "OfxImageEffectPropOpenCLRenderSupported" of the host ("true" or "false").
    // OpenCL renders (RenderRequest::openCL) are offered only with it.
    bool openCLRender = true;

    // "OfxImageEffectPropTemporalClipAccess" of the host. Without it, clip
    // images are given only at the time of the running action (render time, or
    // the host's current time for other actions).
    bool temporalClipAccess = true;

    // Parameter definitions the host refuses (paramDefine answers
    // kOfxStatFailed): names, or "*" for every parameter.
    std::vector<std::string> refuseDefinitions;
    // Parameters whose handle the instance's get-handle does not give
    // (kOfxStatErrUnknown).
    std::vector<std::string> missingHandles;
    // String parameters whose get-value answers a null pointer.
    std::vector<std::string> nullStrings;
    // Parameters whose value reads (get-value, get-value-at-time) answer
    // kOfxStatFailed, as a broken or vanished parameter would. Read live.
    std::vector<std::string> failingReads;
    // Parameters whose value writes (set-value, set-value-at-time) answer
    // kOfxStatFailed and change nothing, as a host that cannot store them would.
    // The refused write is recorded with that status. Read live.
    std::vector<std::string> failingWrites;

    // Behaviours of real hosts a plug-in must survive:
    //   clip pixel depth and components read "OfxBitDepthNone" and
    //   "OfxImageComponentNone" during create-instance unless this is set;
    bool clipsKnownAtCreation = false;
    //   user edits and time changes send no instance-changed at all;
    bool sendInstanceChanged = true;
    //   get-value-at-time answers the value at the host's current time;
    bool ignoreReadTime = false;
    //   the output is clamped to 0..1 after every render;
    bool clampOutput = false;
    //   the clip preferences action is sent before every render;
    bool clipPreferencesBeforeRender = false;
    //   parameters lack these standard properties (reads and writes of them
    //   answer kOfxStatErrUnknown), e.g. "OfxParamPropHint".
    std::vector<std::string> missingParamProperties;

    // Interpolation of keys the plug-in sets with set-value-at-time.
    Interpolation keyInterpolation = Interpolation::Linear;

    // Time line: the current time and the bounds get-time-bounds reports.
    double time = 0;
    double timelineFirst = 0, timelineLast = 99;
    // Project ("OfxImageEffectPropProjectSize" etc.), canonical coordinates.
    double projectWidth = 64, projectHeight = 48;

    ClipFormat source, output;
    SourceProvider sourceFrames;  // null: transparent black frames
    SourceViewProvider sourceView;  // when set, used instead of sourceFrames

    // Replies: the message suite's answer to kOfxMessageQuestion; after this
    // many progress updates, progressUpdate answers kOfxStatReplyNo (-1: never);
    // after this many abort queries, abort answers 1 (-1: never).
    Status questionReply = kOfxStatReplyYes;
    int progressCancelAfter = -1;
    int abortAfter = -1;

    // Ctrl-C of a command-line run: while *interrupt is true every abort query
    // answers 1. A lock-free atomic, so a signal handler may set it.
    const std::atomic<bool>* interrupt = nullptr;
    // Called with every progress start, update and end of the plug-in once it is
    // recorded, outside the host's lock (e.g. to draw a terminal progress bar).
    std::function<void(const ProgressEvent&)> progressListener;
};

// --- records -------------------------------------------------------------

struct ActionRecord {
    std::string action;  // e.g. "OfxActionInstanceChanged"
    std::string target;  // "plugin", "descriptor", "context", "instance"
    std::string name;    // instance-changed: the parameter or clip; else ""
    std::string reason;  // instance-changed and its begin/end: the change reason
    double time = 0;     // "OfxPropTime" of the in-arguments, when there is one
    int depth = 0;       // 0: sent by the host; 1 or more: sent while the plug-in was inside an action
    Status status = -1;  // the plug-in's answer; -1 while it runs
};

enum class MessageKind { Transient, Persistent, ClearPersistent };

struct MessageRecord {
    MessageKind kind = MessageKind::Transient;
    std::string type;  // "OfxMessageError", ...; "" for a clear
    std::string id;
    std::string text;  // the formatted message
    bool onInstance = false;  // handle was the effect instance (else descriptor or null)
    Status status = 0;        // what the host answered
};

struct PersistentMessage {
    std::string type, id, text;
};

struct UndoGroup {
    std::string name;
    std::vector<std::string> params;  // parameters written inside, in order, repeats kept
    bool open = true;
};

// A write through the property suite by the plug-in.
struct PropertyWrite {
    std::string set;  // the set's label, e.g. "effect descriptor", "param layer1X", "clip Source"
    std::string property;
    int index = 0;
    Value value;
    Status status = 0;
};

// A parameter value written by the plug-in (set-value or set-value-at-time).
struct ValueWrite {
    std::string param;
    std::optional<double> time;  // set-value-at-time only
    Value value;
    std::string group;  // the open undo group's name, "" outside a group
    Status status = 0;
};

struct ProgressEvent {
    enum Kind { Start, Update, End } kind = Start;
    std::string label;  // start: the label
    double fraction = 0;  // update: the fraction
    Status status = 0;
};

// Answers of the action helpers.
struct IdentityReply {
    Status status = -1;
    std::string clip;  // "OfxPropName" of the out-arguments
    double time = 0;   // "OfxPropTime" of the out-arguments
};

struct RenderRequest {
    double time = 0;
    std::optional<OfxRectI> window;  // default: the output bounds
    double renderScale = 1;
    bool interactive = false;   // "OfxImageEffectPropInteractiveRenderStatus"
    bool sequential = false;    // "OfxImageEffectPropSequentialRenderStatus"
    // Render with OpenCL: "OfxImageEffectPropOpenCLEnabled" = 1, the host's
    // command queue in "OfxImageEffectPropOpenCLCommandQueue", and both images
    // as cl_mem buffers in "OfxImagePropData" (see the host's description).
    bool openCL = false;
};

// --- the host ------------------------------------------------------------

struct HostState;  // the host's own data, shared with its suites

class Host {
public:
    explicit Host(HostOptions options = {});
    // Destroys the instance and unloads the plug-in when they exist, then lets
    // go of the binary: it is closed (dlclose) unless another Host still uses it.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostOptions& options();

    // Opens a plug-in binary (the .ofx inside a bundle), checks that its plug-in
    // 0 is an image-effect plug-in of API version 1 and hands it this host.
    // When this host runs a plug-in of another binary, that one's instance is
    // destroyed and the plug-in unloaded first. Throws std::runtime_error with
    // the reason.
    void open(const std::filesystem::path& binary);
    const Library& library() const;
    const OfxPlugin& plugin() const;
    // The host record handed to the plug-in, for tests that call the suites as
    // a plug-in would. A PropertySet's handle is its address
    // (reinterpret_cast<OfxPropertySetHandle>(&set)); sets of this host are
    // valid handles while they exist.
    OfxHost* ofxHost();

    // The start-up sequence, one action each; each answers the plug-in's status.
    Status load();               // "OfxActionLoad"
    Status describe();           // "OfxActionDescribe" on a fresh effect descriptor
    Status describeInContext();  // "OfxImageEffectActionDescribeInContext", Filter
    Status createInstance();     // "OfxActionCreateInstance" on a fresh instance
    Status destroyInstance();    // "OfxActionDestroyInstance"; the instance is gone after it
    Status unload();             // "OfxActionUnload"
    // open, load, describe, describeInContext, createInstance, then the clip
    // preferences action as hosts send it after creation; throws
    // std::runtime_error naming the first step that did not answer OK (the
    // clip preferences may also answer kOfxStatReplyDefault).
    void start(const std::filesystem::path& binary);

    // Any action to the instance (or, with target "context", to the described
    // effect), with in- and out-arguments the caller prepared (null: an empty set).
    Status send(const std::string& action, PropertySet* inArgs = nullptr, PropertySet* outArgs = nullptr,
                const std::string& target = "instance");

    // --- what was described
    PropertySet& hostProperties();
    const PropertySet& descriptor() const;         // after describe
    const PropertySet& contextDescriptor() const;  // after describeInContext
    // Parameters and clips of the described effect, in definition order.
    const ParamList& describedParams() const;
    const PropertySet& describedClip(const std::string& name) const;
    std::vector<std::string> clipNames() const;

    // --- the instance (throws when there is none)
    bool hasInstance() const;
    // The instance's handle as the plug-in receives it (for calling the suites
    // directly in tests).
    OfxImageEffectHandle instanceHandle();
    PropertySet& instanceProperties();
    PropertySet& clipProperties(const std::string& name);
    const Param& param(const std::string& name) const;
    std::vector<std::string> paramNames() const;  // definition order
    std::optional<PersistentMessage> persistentMessage() const;

    // Values as the plug-in reads them (time: default the host's current time).
    Value value(const std::string& name, std::optional<double> time = {}) const;
    double number(const std::string& name, std::optional<double> time = {}) const;
    int integer(const std::string& name, std::optional<double> time = {}) const;  // int, bool, choice
    std::string text(const std::string& name) const;

    // Host-side changes with no action sent (setting up a project).
    void setValue(const std::string& name, const Value& value);
    void setKey(const std::string& name, double time, const Value& value,
                Interpolation interpolation = Interpolation::Linear);
    void setParamProperty(const std::string& name, const std::string& property, const Value& value, int index = 0);

    // User edits: set the value at the current time (a key when animated) and
    // send instance-changed with "OfxChangeUserEdited". Answer: the status of the
    // instance-changed action.
    Status userEdit(const std::string& name, const Value& value);
    Status press(const std::string& pushButton);
    // The user reconnected a clip: instance-changed for the clip.
    Status changeClip(const std::string& clip);
    // Moves the time line; instance-changed with "OfxChangeTime" for every
    // animated parameter. Answer: the first non-OK status, else OK.
    Status setTime(double time);
    double time() const;

    // --- actions with prepared arguments
    IdentityReply isIdentity(double time, std::optional<OfxRectI> window = {});
    // "OfxImageEffectActionGetClipPreferences": status and the out-arguments.
    Status clipPreferences(PropertySet* outArgs = nullptr);
    // "OfxImageEffectActionRender" into the host's output image. Abort requests
    // (requestAbort) are answered by the suite's abort call. An OpenCL render
    // throws std::runtime_error "The plug-in does not render with OpenCL." or
    // "The host does not render with OpenCL." when either side does not offer
    // it, the messages of quil::OpenCLDevice when there is no device, and
    // "Could not read an OpenCL buffer." when the queued work failed.
    Status render(const RenderRequest& request);
    HostImage& outputImage();  // bounds of options().output.bounds
    void requestAbort(bool abort);

    // --- the overlay (needs the instance)
    // Whether describe registered the overlay entry of this version (1 or 2).
    bool hasOverlayEntry(int version) const;
    // Makes the overlay instance from the entry of `version` (1 or 2):
    // "OfxActionDescribe" on a fresh overlay descriptor, then
    // "OfxActionCreateInstance" on the instance, whose property set carries
    // "OfxPropEffectInstance" (the effect instance's handle) and the viewer's
    // values. Throws std::runtime_error "The plug-in registers no overlay." when
    // it has neither entry, "The plug-in registers no version-N overlay." when
    // it lacks that one, and when an overlay exists already. Answers the
    // create-instance status (the overlay exists only when it is OK; the
    // describe status must be OK or reply-default, else it is answered and
    // nothing is created).
    Status createOverlay(int version);
    // "OfxActionDestroyInstance" to the overlay; it is gone after it.
    Status destroyOverlay();
    bool hasOverlay() const;
    int overlayVersion() const;  // 1 or 2; 0 without an overlay
    // The overlay instance's property set and handle (throw without an overlay).
    PropertySet& overlayProperties();
    OfxInteractHandle overlayHandle();
    // Parameters the overlay is slaved to ("OfxInteractPropSlaveToParam").
    std::vector<std::string> overlaySlaves() const;
    // The viewer (read by every interact action and copied to the overlay's
    // property set at each action).
    OverlayViewer& viewer();

    // Interact actions at the host's current time; each answers the plug-in's
    // status. A version-2 draw passes `context` as "OfxInteractPropDrawContext"
    // (null: a null pointer); a version-1 draw has no such argument and draws
    // into whatever OpenGL context is current on the calling thread.
    Status drawOverlay(DrawContext* context = nullptr);
    Status penDown(const PenEvent& pen);
    Status penMotion(const PenEvent& pen);
    Status penUp(const PenEvent& pen);
    Status keyDown(const KeyEvent& key);
    Status keyUp(const KeyEvent& key);
    Status keyRepeat(const KeyEvent& key);
    Status gainFocus();
    Status loseFocus();
    OverlayRedraws overlayRedraws() const;

    // --- records (in order) and their reset
    const std::vector<ActionRecord>& actions() const;
    const std::vector<MessageRecord>& messages() const;
    const std::vector<UndoGroup>& undoGroups() const;
    const std::vector<PropertyWrite>& propertyWrites() const;
    const std::vector<ValueWrite>& valueWrites() const;
    const std::vector<ProgressEvent>& progress() const;
    // Misuse of the host the plug-in committed (unbalanced edits, unreleased
    // images, runaway re-entry); empty when all is well.
    const std::vector<std::string>& hostErrors() const;
    // Actions by name, e.g. count("OfxActionInstanceChanged").
    std::vector<ActionRecord> actionsNamed(const std::string& action) const;
    void clearRecords();

    // --- fault plan (tests of a plug-in's failure paths)
    // From now on the `nth` call of `call` (1: the next one; calls on every
    // thread count) fails as HostCall describes; the calls before and after it
    // succeed. 0 clears the plan for that call. Resets the call's count.
    void failCall(HostCall call, int nth);
    // Calls of `call` the plug-in made since the host was made or failCall
    // last reset the count (refused ones included). A clean run's count bounds
    // the n worth planning.
    int callCount(HostCall call) const;

private:
    std::unique_ptr<HostState> state_;
};

}  // namespace quil::runner

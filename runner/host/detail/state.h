#pragma once
// The standalone host's own data, shared by the Host class and the suite
// functions the plug-in calls. Internal to quil_ofx_host.
//
// Handles given to the plug-in are addresses of the objects below; every live
// one is registered (handles.h) with its kind and host, so a stale or foreign
// handle is answered kOfxStatErrBadHandle instead of being followed.
#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ofx/ofx.h"
#include "ofx/interact.h"
#include "compositing/opencl_device.h"
#include "runner/host/host.h"

namespace quil::runner {

struct Effect;

struct Clip {
    std::string name;
    PropertySet props;
    Effect* effect = nullptr;
};

struct ParamSetObject {
    Effect* effect = nullptr;
    PropertySet props{"param set"};
};

struct Effect {
    enum Kind { Descriptor, Context, Instance } kind = Descriptor;
    PropertySet props;
    ParamSetObject paramSet;
    ParamList params;
    std::vector<std::unique_ptr<Clip>> clips;
    std::optional<PersistentMessage> persistent;

    Clip* clip(const std::string& name) {
        for (auto& c : clips)
            if (c->name == name) return c.get();
        return nullptr;
    }
};

// An overlay descriptor or instance: its address is the OfxInteractHandle
// (so the property set, a handle of another kind, must not be the first member).
struct Interact {
    int version = 0;  // 1 or 2
    OfxPluginEntryPoint* entry = nullptr;
    bool instance = false;
    PropertySet props{"overlay"};
};

// An image handed to the plug-in: its property set is the image handle.
struct FetchedImage {
    PropertySet props{"image"};
    HostImage own;                  // the pixels, unless it shows the host's output
    quil::ClMem buffer;             // an OpenCL render's source image: its copy on the device
    std::size_t action = 0;         // serial of the action that fetched it
    std::string clip;
};

struct ImageMemory {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

// One action in progress, on the thread that sent it. Actions may run on
// several threads at once (a render on one, overlay actions on another), so
// each thread's own frames decide what its suite calls belong to.
struct ActionFrame {
    std::string action;
    double time = 0;
    std::size_t serial = 0;
    std::thread::id thread;
};

struct HostState {
    explicit HostState(HostOptions o);
    ~HostState();

    HostOptions options;
    std::recursive_mutex mu;  // guards everything below; never held while the plug-in runs
    OfxHost ofxHost{};
    PropertySet hostProps{"host"};
    // Held to the end: released after every effect (last but the members above),
    // once the plug-in is unloaded.
    std::shared_ptr<const Library> library;
    OfxPlugin* plugin = nullptr;
    bool loaded = false;
    std::unique_ptr<Effect> descriptor, context, instance;
    bool instanceAlive = false;  // created and not destroyed (a refused one stays for inspection)
    double time = 0;
    HostImage output;
    // OpenCL renders: the device, made by the first one; while one runs, the
    // output image on it (null otherwise).
    std::unique_ptr<quil::OpenCLDevice> openCL;
    quil::ClMem openCLOutput;
    bool abortRequested = false;
    int abortQueries = 0;
    int progressUpdates = 0;
    bool progressRunning = false;

    // The overlay: its descriptor and instance, the viewer it draws into and the
    // redraw requests it received.
    std::unique_ptr<Interact> overlayDescriptor, overlay;
    bool overlayAlive = false;
    OverlayViewer viewer;
    OverlayRedraws redraws;

    std::vector<ActionFrame> stack;
    std::size_t serials = 0;
    int editDepth = 0;
    std::list<std::unique_ptr<FetchedImage>> images;
    std::list<std::unique_ptr<ImageMemory>> imageMemory;

    std::vector<ActionRecord> actions;
    std::vector<MessageRecord> messages;
    std::vector<UndoGroup> undoGroups;
    std::vector<PropertyWrite> propertyWrites;
    std::vector<ValueWrite> valueWrites;
    std::vector<ProgressEvent> progress;
    std::vector<std::string> hostErrors;

    // The fault plan: calls of each HostCall so far, and the call that fails
    // (0: none). Atomics, since fetchSuite runs without the lock.
    std::array<std::atomic<int>, kHostCallKinds> calls{};
    std::array<std::atomic<int>, kHostCallKinds> failAt{};
    // Counts one call of `c`; whether the plan makes this one fail.
    bool refuse(HostCall c);

    // Sends one action to the plug-in's main entry and records it. The handle
    // is the effect the action is for (null: the plug-in itself). inArgs and
    // outArgs may be null (the action then gets null handles). name/reason/time
    // go to the record.
    Status send(const char* action, Effect* target, PropertySet* inArgs, PropertySet* outArgs,
                const std::string& name = {}, const std::string& reason = {}, double time = 0);
    // The same for an overlay action, sent to the overlay's entry point.
    Status sendOverlay(const char* action, Interact* target, PropertySet* inArgs, PropertySet* outArgs,
                       double time);
    // A parameter's value or keys changed (by anyone): counts a redraw request
    // when the live overlay is slaved to it. mu may be held.
    void paramChanged(const std::string& name);
    // Instance-changed for a parameter or clip ("OfxTypeParameter" or
    // "OfxTypeClip"), framed by begin/end when `framed`.
    Status changed(const std::string& type, const std::string& name, const std::string& reason, double time,
                   bool framed);
    // Announces a value the plug-in wrote (called with mu NOT held).
    void pluginEdited(Param& param);
    // The time clip images may be fetched at without temporal access.
    double actionTime() const;
    // The innermost action of the calling thread; on a thread that sent none
    // (one the plug-in started, e.g. through the multithread suite) the
    // innermost action of any thread.
    const ActionFrame* current() const;
    // Whether `f` is one of the calling thread's actions (every frame counts on
    // a thread that sent none).
    bool ownFrame(const ActionFrame& f) const;
    // Actions in progress on the calling thread (see ownFrame).
    std::size_t depth() const;
    void error(std::string text);
};

// Effects: a new one of a kind (its property set labelled), and the handles of
// an effect and everything it holds given out or withdrawn.
std::unique_ptr<Effect> newEffect(Effect::Kind kind, const std::string& label);
void registerEffect(Effect& e, HostState* host);
void unregisterEffect(Effect& e);

// Standard property sets.
void declareHostProps(PropertySet& p, const HostOptions& o);
void declareEffectProps(PropertySet& p, const std::string& binaryPath);
void declareInstanceProps(PropertySet& p, const HostOptions& o);
void declareClipProps(PropertySet& p, const std::string& name);
void declareClipInstanceProps(PropertySet& p, const ClipFormat& f);
void declareImageProps(PropertySet& p, const ClipFormat& f, HostImage& pixels, const std::string& id);

// An image's pixels as one block of memory: from its lowest address (the top
// row with negative row bytes) to the end of its last pixel.
struct PixelBlock {
    void* start = nullptr;
    std::size_t bytes = 0;
};
PixelBlock pixelBlock(HostImage& image);

// The host whose action runs on this thread (messages with a null handle go
// there; threads the multithread suite spawns inherit it).
void setActionHost(HostState* host);
HostState* actionHost();

// Suite tables.
const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version);
const OfxPropertySuiteV1* propertySuite();
const OfxImageEffectSuiteV1* imageEffectSuite();
const OfxParameterSuiteV1* parameterSuite();
const OfxMemorySuiteV1* memorySuite();
const OfxMultiThreadSuiteV1* multithreadSuite();
const OfxMessageSuiteV1* messageSuiteV1();
const OfxMessageSuiteV2* messageSuiteV2();
const OfxProgressSuiteV1* progressSuiteV1();
const OfxProgressSuiteV2* progressSuiteV2();
const OfxTimeLineSuiteV1* timelineSuite();
const OfxInteractSuiteV1* interactSuite();

}  // namespace quil::runner

/*
 * Drives an OFX image-effect plug-in through its life: open a binary, then load, describe,
 * describe in the Filter context and create an instance, after which tests edit parameters, move
 * time, ask isIdentity and clip preferences, and render. Every action goes through
 * HostState::send, which records it; the host's data lives in HostState and is changed under its
 * recursive mutex, which most methods release before sending. Teardown runs in reverse: overlay,
 * instance, then unload. The record accessors hand out HostState's vectors, and failCall arms the
 * fault plan that HostState::refuse consults.
 */
#include "runner/host/host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

// Nothing is loaded here; open must run before any action can be sent.
Host::Host(HostOptions options) : state_(std::make_unique<HostState>(std::move(options))) {}

namespace {

// Ends what the plug-in has going in this host, as a host does before it lets
// go of the plug-in's binary: the instance, then the plug-in itself.
void endPlugin(Host& host, const HostState& st) {
    // The order is fixed: the overlay before the instance it draws for, and the instance before
    // unload.
    if (host.hasOverlay()) host.destroyOverlay();
    if (host.hasInstance()) host.destroyInstance();
    // Unload is sent only when load succeeded, so a refused load is never paired with an unload.
    if (st.loaded) host.unload();
}

}  // namespace

// The binary closes when state_ goes, after the plug-in is unloaded here and
// every effect and image of the host is gone (HostState keeps it to the end).
Host::~Host() {
    try {
        // endPlugin can throw the runtime_errors of the calls it makes.
        endPlugin(*this, *state_);
    } catch (...) {
        // Nothing may escape a destructor; the records keep what happened.
    }
}

HostOptions& Host::options() { return state_->options; }

void Host::open(const std::filesystem::path& binary) {
    std::shared_ptr<const Library> lib = Library::open(binary);
    // Only the binary's first plug-in is used, even when it offers several.
    if (lib->numberOfPlugins() < 1) throw std::runtime_error(binary.string() + " offers no plug-in.");
    OfxPlugin* p = lib->plugin(0);
    // The plug-in must name the image-effect API, have API version 1 and have a main entry;
    // anything else is refused before the host's state changes.
    if (!p || !p->pluginApi || std::strcmp(p->pluginApi, kOfxImageEffectPluginApi) != 0 ||
        p->apiVersion != kOfxImageEffectPluginApiVersion || !p->mainEntry)
        throw std::runtime_error(binary.string() + " holds no image-effect plug-in of API version 1.");
    // Another binary's plug-in is done with before that binary may close.
    if (state_->library && state_->library != lib) endPlugin(*this, *state_);
    // Taken only after endPlugin, whose actions must run without mu held.
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    state_->library = std::move(lib);
    state_->plugin = p;
    // Options as they are now: a test may change them between construction and open.
    declareHostProps(state_->hostProps, state_->options);
    const ClipFormat& out = state_->options.output;
    // The output image is rebuilt from the current output format, replacing any pixels from an
    // earlier open.
    state_->output = HostImage(out.bounds, out.negativeRowBytes, out.rowPaddingBytes);
    state_->time = state_->options.time;
    // setHost is optional; it gets the address of ofxHost, which lives as long as state_.
    if (p->setHost) p->setHost(&state_->ofxHost);
}

OfxHost* Host::ofxHost() { return &state_->ofxHost; }

const Library& Host::library() const {
    if (!state_->library) throw std::runtime_error("No plug-in is open.");
    return *state_->library;
}

const OfxPlugin& Host::plugin() const {
    if (!state_->plugin) throw std::runtime_error("No plug-in is open.");
    return *state_->plugin;
}

Status Host::load() {
    // A null target makes this an action for the plug-in itself rather than for an effect.
    const Status s = state_->send(kOfxActionLoad, nullptr, nullptr, nullptr, "", "", state_->time);
    // kOfxStatReplyDefault counts as loaded; any error leaves loaded false, so the destructor will
    // not send unload.
    state_->loaded = s == kOfxStatOK || s == kOfxStatReplyDefault;
    return s;
}

Status Host::describe() {
    HostState& st = *state_;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        if (!st.library) throw std::runtime_error("No plug-in is open.");
        // Describing again replaces the descriptor; its handles are withdrawn before the old
        // object is destroyed by the assignment.
        if (st.descriptor) unregisterEffect(*st.descriptor);
        st.descriptor = newEffect(Effect::Descriptor, "effect descriptor");
        declareEffectProps(st.descriptor->props, st.library->file().string());
        registerEffect(*st.descriptor, &st);
    }
    // Sent after the lock block closes.
    return st.send(kOfxActionDescribe, st.descriptor.get(), nullptr, nullptr, "", "", st.time);
}

Status Host::describeInContext() {
    HostState& st = *state_;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        if (!st.descriptor) throw std::runtime_error("Describe the effect first.");
        if (st.context) unregisterEffect(*st.context);
        st.context = newEffect(Effect::Context, "effect context");
        // The context starts as a copy of the descriptor's properties, relabelled and given the
        // Filter context, the only context this host uses.
        st.context->props = st.descriptor->props;
        st.context->props.setLabel("effect context");
        st.context->props.addString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
        registerEffect(*st.context, &st);
    }
    // The in-args carry the same context string as the context's own properties.
    PropertySet in;
    in.addString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
    return st.send(kOfxImageEffectActionDescribeInContext, st.context.get(), &in, nullptr, "", "", st.time);
}

Status Host::createInstance() {
    HostState& st = *state_;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        if (!st.context) throw std::runtime_error("Describe the effect in its context first.");
        // A leftover instance that create refused or destroy ended may be replaced; a live one may
        // not.
        if (st.instance) {
            if (hasInstance()) throw std::runtime_error("An instance exists already.");
            unregisterEffect(*st.instance);
        }
        auto inst = newEffect(Effect::Instance, "effect instance");
        declareInstanceProps(inst->props, st.options);
        // The instance's own properties are declared first, then the context's are merged in.
        inst->props.merge(st.context->props);
        // Each described clip gets an instance copy; the output clip takes the output format and
        // every other clip the source format.
        for (const auto& c : st.context->clips) {
            auto clip = std::make_unique<Clip>();
            clip->name = c->name;
            clip->effect = inst.get();
            clip->props = c->props;
            declareClipInstanceProps(clip->props,
                                     c->name == kOfxImageEffectOutputClipName ? st.options.output : st.options.source);
            inst->clips.push_back(std::move(clip));
        }
        // Parameters are copied from the context, marked as instances and reset to their defaults,
        // so values set on an earlier instance do not carry over.
        for (const auto& p : st.context->params.all()) {
            auto copy = std::make_unique<Param>(p->type(), p->name());
            copy->props() = p->props();
            copy->props().put(kOfxPropType, kOfxTypeParameterInstance);
            copy->resetToDefault();
            inst->params.add(std::move(copy));
        }
        st.instance = std::move(inst);
        // Registered before the create action, so the plug-in can use the instance's handles
        // during that action.
        registerEffect(*st.instance, &st);
        st.instanceAlive = true;
        // Without clipsKnownAtCreation the clips report no depth and no components while create
        // runs; the block after the send restores them whatever the status.
        if (!st.options.clipsKnownAtCreation)
            for (auto& c : st.instance->clips) {
                c->props.put(kOfxImageEffectPropPixelDepth, kOfxBitDepthNone);
                c->props.put(kOfxImageEffectPropComponents, kOfxImageComponentNone);
            }
    }
    const Status s = st.send(kOfxActionCreateInstance, st.instance.get(), nullptr, nullptr, "", "", st.time);
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        for (auto& c : st.instance->clips) {
            const ClipFormat& f = c->name == kOfxImageEffectOutputClipName ? st.options.output : st.options.source;
            c->props.put(kOfxImageEffectPropPixelDepth, f.pixelDepth);
            c->props.put(kOfxImageEffectPropComponents, f.components);
        }
    }
    // A refused instance keeps its object for inspection, but its handles are withdrawn and
    // hasInstance becomes false.
    if (s != kOfxStatOK) {
        // A refused instance does not exist; its property set stays readable.
        std::lock_guard<std::recursive_mutex> g(st.mu);
        unregisterEffect(*st.instance);
        st.instanceAlive = false;
    }
    return s;
}

Status Host::destroyInstance() {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    // A host closes the viewer's overlay before the effect it belongs to.
    if (hasOverlay()) destroyOverlay();
    // The handles stay registered during the destroy action and are withdrawn only after it; the
    // object itself is kept.
    const Status s = st.send(kOfxActionDestroyInstance, st.instance.get(), nullptr, nullptr, "", "", st.time);
    std::lock_guard<std::recursive_mutex> g(st.mu);
    unregisterEffect(*st.instance);
    st.instanceAlive = false;
    return s;
}

Status Host::unload() {
    const Status s = state_->send(kOfxActionUnload, nullptr, nullptr, nullptr, "", "", state_->time);
    // loaded is cleared whatever unload answered, so a second unload is never sent by endPlugin.
    state_->loaded = false;
    return s;
}

void Host::start(const std::filesystem::path& binary) {
    open(binary);
    auto check = [](const char* action, Status s) {
        // Only load may answer kOfxStatReplyDefault; for example, describe answering it throws.
        if (s != kOfxStatOK && !(s == kOfxStatReplyDefault && std::strcmp(action, kOfxActionLoad) == 0))
            throw std::runtime_error(std::string("The plug-in answered ") + action + " with status " +
                                     std::to_string(s) + ".");
    };
    check(kOfxActionLoad, load());
    check(kOfxActionDescribe, describe());
    // The descriptor must list the Filter context, since describeInContext describes only that
    // one.
    const auto contexts = descriptor().strings(kOfxImageEffectPropSupportedContexts);
    if (std::find(contexts.begin(), contexts.end(), kOfxImageEffectContextFilter) == contexts.end())
        throw std::runtime_error("The plug-in does not support the Filter context.");
    check(kOfxImageEffectActionDescribeInContext, describeInContext());
    check(kOfxActionCreateInstance, createInstance());
    // Hosts ask for the clip preferences once an instance exists (and may again
    // before any frame). The answer is recorded; clip formats stay as the
    // options say.
    const Status prefs = clipPreferences();
    // Clip preferences may also answer kOfxStatReplyDefault; any other non-OK status throws.
    if (prefs != kOfxStatReplyDefault) check(kOfxImageEffectActionGetClipPreferences, prefs);
}

Status Host::send(const std::string& action, PropertySet* inArgs, PropertySet* outArgs, const std::string& target) {
    HostState& st = *state_;
    Effect* e = nullptr;
    // "plugin" sends with a null effect; the other targets must exist, and "instance" must also be
    // live.
    if (target == "instance") {
        if (!hasInstance()) throw std::runtime_error("There is no instance.");
        e = st.instance.get();
    } else if (target == "context") {
        e = st.context.get();
    } else if (target == "descriptor") {
        e = st.descriptor.get();
    } else if (target != "plugin") {
        throw std::runtime_error("Unknown action target " + target + ".");
    }
    // For example, "context" before describeInContext has run throws here instead of sending a
    // null handle.
    if (!e && target != "plugin") throw std::runtime_error("No " + target + " to send " + action + " to.");
    return st.send(action.c_str(), e, inArgs, outArgs, "", "", st.time);
}

PropertySet& Host::hostProperties() { return state_->hostProps; }

const PropertySet& Host::descriptor() const {
    if (!state_->descriptor) throw std::runtime_error("The effect is not described.");
    return state_->descriptor->props;
}

const PropertySet& Host::contextDescriptor() const {
    if (!state_->context) throw std::runtime_error("The effect is not described in its context.");
    return state_->context->props;
}

const ParamList& Host::describedParams() const {
    if (!state_->context) throw std::runtime_error("The effect is not described in its context.");
    return state_->context->params;
}

const PropertySet& Host::describedClip(const std::string& name) const {
    if (!state_->context) throw std::runtime_error("The effect is not described in its context.");
    Clip* c = state_->context->clip(name);
    if (!c) throw std::runtime_error("No clip " + name + ".");
    return c->props;
}

std::vector<std::string> Host::clipNames() const {
    if (!state_->context) throw std::runtime_error("The effect is not described in its context.");
    std::vector<std::string> out;
    for (const auto& c : state_->context->clips) out.push_back(c->name);
    return out;
}

// A refused or destroyed instance still exists as an object, so both parts are needed.
bool Host::hasInstance() const { return state_->instance && state_->instanceAlive; }

namespace {
Effect& instanceOf(HostState& st) {
    if (!st.instance) throw std::runtime_error("There is no instance.");
    return *st.instance;
}
}  // namespace

// The handle is the Effect's address; instanceOf checks only that the object exists, not that it
// is alive.
OfxImageEffectHandle Host::instanceHandle() { return reinterpret_cast<OfxImageEffectHandle>(&instanceOf(*state_)); }

PropertySet& Host::instanceProperties() { return instanceOf(*state_).props; }

PropertySet& Host::clipProperties(const std::string& name) {
    Clip* c = instanceOf(*state_).clip(name);
    if (!c) throw std::runtime_error("No clip " + name + ".");
    return c->props;
}

const Param& Host::param(const std::string& name) const {
    const Param* p = instanceOf(*state_).params.find(name);
    if (!p) throw std::runtime_error("No parameter " + name + ".");
    return *p;
}

std::vector<std::string> Host::paramNames() const {
    std::vector<std::string> out;
    for (const auto& p : instanceOf(*state_).params.all()) out.push_back(p->name());
    return out;
}

std::optional<PersistentMessage> Host::persistentMessage() const {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    return instanceOf(*state_).persistent;
}

Value Host::value(const std::string& name, std::optional<double> time) const {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    // Without an explicit time the value is read at the host's current time.
    return param(name).valueAt(time.value_or(state_->time));
}

double Host::number(const std::string& name, std::optional<double> time) const {
    const Value v = value(name, time);
    // Value is a variant; only its double alternative is accepted, so an int-valued parameter
    // throws.
    if (const double* d = std::get_if<double>(&v)) return *d;
    throw std::runtime_error("Parameter " + name + " is not a double.");
}

int Host::integer(const std::string& name, std::optional<double> time) const {
    const Value v = value(name, time);
    if (const int* i = std::get_if<int>(&v)) return *i;
    throw std::runtime_error("Parameter " + name + " is not an integer, boolean or choice.");
}

std::string Host::text(const std::string& name) const {
    const Value v = value(name);
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    throw std::runtime_error("Parameter " + name + " is not a string.");
}

namespace {
Param& mutableParam(HostState& st, const std::string& name) {
    Param* p = instanceOf(st).params.find(name);
    if (!p) throw std::runtime_error("No parameter " + name + ".");
    return *p;
}
}  // namespace

void Host::setValue(const std::string& name, const Value& value) {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    // The value is set at the host's current time; paramChanged may then count an overlay redraw,
    // which it allows with mu held.
    mutableParam(*state_, name).set(value, state_->time);
    state_->paramChanged(name);
}

void Host::setKey(const std::string& name, double time, const Value& value, Interpolation interpolation) {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    mutableParam(*state_, name).setKey(time, value, interpolation);
    state_->paramChanged(name);
}

void Host::setParamProperty(const std::string& name, const std::string& property, const Value& value, int index) {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    // The property set's status becomes the exception text, for example an unknown property or a
    // bad index.
    const Status s = mutableParam(*state_, name).props().set(property, index, value);
    if (s != kOfxStatOK)
        throw std::runtime_error("Cannot set " + property + " of " + name + " (status " + std::to_string(s) + ").");
}

Status Host::userEdit(const std::string& name, const Value& value) {
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    // The value is stored before instance-changed is sent, so the plug-in reads the new value
    // during the action.
    setValue(name, value);
    if (!state_->options.sendInstanceChanged) return kOfxStatOK;
    // Framed: begin and end instance-changed surround the parameter's own instance-changed.
    return state_->changed(kOfxTypeParameter, name, kOfxChangeUserEdited, state_->time, true);
}

Status Host::press(const std::string& pushButton) {
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    // Only the parameter's existence is checked; a push button carries no value to set.
    param(pushButton);  // must exist
    if (!state_->options.sendInstanceChanged) return kOfxStatOK;
    return state_->changed(kOfxTypeParameter, pushButton, kOfxChangeUserEdited, state_->time, true);
}

Status Host::changeClip(const std::string& clip) {
    // This lookup throws first when the clip is unknown.
    clipProperties(clip);  // must exist
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    if (!state_->options.sendInstanceChanged) return kOfxStatOK;
    return state_->changed(kOfxTypeClip, clip, kOfxChangeUserEdited, state_->time, true);
}

Status Host::setTime(double time) {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    std::vector<std::string> animated;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        // The animated names are collected under the lock and used after it is released, since the
        // actions run without mu held.
        st.time = time;
        for (const auto& p : st.instance->params.all())
            if (p->animated()) animated.push_back(p->name());
    }
    if (!st.options.sendInstanceChanged) return kOfxStatOK;
    PropertySet frame;
    frame.addString(kOfxPropChangeReason, {kOfxChangeTime});
    // The begin and end statuses are ignored; the first failing per-parameter status is returned,
    // and kOfxStatReplyDefault counts as success. Example: OK, ReplyDefault, Failed, BadHandle
    // returns Failed.
    st.send(kOfxActionBeginInstanceChanged, st.instance.get(), &frame, nullptr, "", kOfxChangeTime, time);
    Status first = kOfxStatOK;
    for (const std::string& name : animated) {
        const Status s = st.changed(kOfxTypeParameter, name, kOfxChangeTime, time, false);
        if (first == kOfxStatOK && s != kOfxStatOK && s != kOfxStatReplyDefault) first = s;
    }
    st.send(kOfxActionEndInstanceChanged, st.instance.get(), &frame, nullptr, "", kOfxChangeTime, time);
    return first;
}

double Host::time() const { return state_->time; }

IdentityReply Host::isIdentity(double time, std::optional<OfxRectI> window) {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    // Without a window the whole output bounds are asked about.
    const OfxRectI w = window.value_or(st.options.output.bounds);
    PropertySet in, out;
    in.addDouble(kOfxPropTime, {time});
    in.addString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.addInt(kOfxImageEffectPropRenderWindow, {w.x1, w.y1, w.x2, w.y2});
    in.addDouble(kOfxImageEffectPropRenderScale, {1, 1});
    // The out-args start as an empty clip name and the asked time, and are read whatever the
    // status, so kOfxStatReplyDefault yields clip "" and time t.
    out.addString(kOfxPropName, {""});
    out.addDouble(kOfxPropTime, {time});
    IdentityReply r;
    r.status = st.send(kOfxImageEffectActionIsIdentity, st.instance.get(), &in, &out, "", "", time);
    r.clip = out.stringAt(kOfxPropName);
    r.time = out.doubleAt(kOfxPropTime);
    return r;
}

Status Host::clipPreferences(PropertySet* outArgs) {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    PropertySet out;
    // Each clip's components, depth and aspect are prefilled from the host's formats, under names
    // suffixed with the clip name; the plug-in may overwrite them.
    for (const auto& c : st.instance->clips) {
        const ClipFormat& f = c->name == kOfxImageEffectOutputClipName ? st.options.output : st.options.source;
        out.addString("OfxImageClipPropComponents_" + c->name, {f.components});
        out.addString("OfxImageClipPropDepth_" + c->name, {f.pixelDepth});
        out.addDouble("OfxImageClipPropPAR_" + c->name, {f.pixelAspect});
    }
    out.addDouble(kOfxImageEffectPropFrameRate, {st.options.source.frameRate});
    out.addString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    out.addString(kOfxImageEffectPropPreMultiplication, {st.options.source.premultiplication});
    out.addInt(kOfxImageClipPropContinuousSamples, {0});
    out.addInt(kOfxImageEffectFrameVarying, {0});
    const Status s = st.send(kOfxImageEffectActionGetClipPreferences, st.instance.get(), nullptr, &out, "", "", st.time);
    // The caller gets the out-args as the plug-in left them, including when it failed.
    if (outArgs) *outArgs = out;
    return s;
}

Status Host::render(const RenderRequest& request) {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    const OfxRectI w = request.window.value_or(st.options.output.bounds);
    const double t = request.time;
    // With this option, a failing preferences answer ends the render before begin-sequence is
    // sent.
    if (st.options.clipPreferencesBeforeRender) {
        const Status prefs = clipPreferences();
        if (prefs != kOfxStatOK && prefs != kOfxStatReplyDefault) return prefs;
    }
    // An OpenCL render: the output on the device for the action's duration
    // (fetched images find it there), read back after it.
    PixelBlock outputBlock;
    if (request.openCL) {
        // Both the plug-in's descriptor property and the host option must allow OpenCL, or the
        // call throws before anything is sent.
        if (st.descriptor->props.stringAt(kOfxImageEffectPropOpenCLRenderSupported) != "true")
            throw std::runtime_error("The plug-in does not render with OpenCL.");
        if (!st.options.openCLRender) throw std::runtime_error("The host does not render with OpenCL.");
        std::lock_guard<std::recursive_mutex> g(st.mu);
        // The device is made by the first OpenCL render and kept for later ones.
        if (!st.openCL) st.openCL = std::make_unique<quil::OpenCLDevice>();
        outputBlock = pixelBlock(st.output);
        // The device buffer is created from the output image's whole pixel block.
        st.openCLOutput = st.openCL->buffer(outputBlock.bytes, outputBlock.start);
    }
    // The destructor clears the device output on every return, early or thrown, so openCLOutput is
    // null whenever no render runs.
    struct DeviceOutput {
        HostState& st;
        ~DeviceOutput() {
            std::lock_guard<std::recursive_mutex> g(st.mu);
            st.openCLOutput = {};
        }
    } deviceOutput{st};
    auto common = [&](PropertySet& p) {
        p.addDouble(kOfxImageEffectPropRenderScale, {request.renderScale, request.renderScale});
        p.addInt(kOfxImageEffectPropSequentialRenderStatus, {request.sequential ? 1 : 0});
        p.addInt(kOfxImageEffectPropInteractiveRenderStatus, {request.interactive ? 1 : 0});
        p.addInt(kOfxImageEffectPropOpenCLEnabled, {request.openCL ? 1 : 0});
    };
    PropertySet begin;
    begin.addDouble(kOfxImageEffectPropFrameRange, {t, t});
    begin.addDouble(kOfxImageEffectPropFrameStep, {1});
    begin.addInt(kOfxPropIsInteractive, {request.interactive ? 1 : 0});
    common(begin);
    const Status b = st.send(kOfxImageEffectActionBeginSequenceRender, st.instance.get(), &begin, nullptr, "", "", t);
    // A failing begin skips both render and end; deviceOutput still clears the buffer.
    if (b != kOfxStatOK && b != kOfxStatReplyDefault) return b;

    PropertySet in;
    in.addDouble(kOfxPropTime, {t});
    in.addString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.addInt(kOfxImageEffectPropRenderWindow, {w.x1, w.y1, w.x2, w.y2});
    in.addInt(kOfxImageEffectPropRenderQualityDraft, {0});
    // The queue property is declared on every render and holds the device queue only for OpenCL
    // renders.
    in.addPointer(kOfxImageEffectPropOpenCLCommandQueue);
    if (request.openCL) in.put(kOfxImageEffectPropOpenCLCommandQueue, static_cast<void*>(st.openCL->queue()));
    common(in);
    const Status s = st.send(kOfxImageEffectActionRender, st.instance.get(), &in, nullptr, "", "", t);
    // Only a successful render is read back; otherwise the queue is drained and the host's output
    // image keeps its old pixels.
    if (request.openCL) {
        // The plug-in queued its work without waiting; the read waits for it.
        if (s == kOfxStatOK)
            st.openCL->read(st.openCLOutput.get(), outputBlock.start, outputBlock.bytes);
        else
            clFinish(st.openCL->queue());
    }

    PropertySet end;
    end.addDouble(kOfxImageEffectPropFrameRange, {t, t});
    end.addDouble(kOfxImageEffectPropFrameStep, {1});
    end.addInt(kOfxPropIsInteractive, {request.interactive ? 1 : 0});
    common(end);
    // End is sent whether the render succeeded or not, and its status is ignored.
    st.send(kOfxImageEffectActionEndSequenceRender, st.instance.get(), &end, nullptr, "", "", t);
    if (st.options.clampOutput) {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        HostImage& out = st.output;
        for (int y = out.bounds().y1; y < out.bounds().y2; ++y)
            for (int x = out.bounds().x1; x < out.bounds().x2; ++x)
                for (int c = 0; c < 4; ++c) {
                    float& v = out.pixel(x, y)[c];
                    // Worked values: 1.5 becomes 1, -0.2 becomes 0, and NaN becomes 0 because `NaN
                    // > 0` is false.
                    v = v > 0 ? (v < 1 ? v : 1) : 0;  // NaN becomes 0
                }
    }
    // The render action's own status is returned, not begin's or end's.
    return s;
}

HostImage& Host::outputImage() { return state_->output; }

void Host::requestAbort(bool abort) {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    // Only the flag is stored here; later calls read it.
    state_->abortRequested = abort;
}

const std::vector<ActionRecord>& Host::actions() const { return state_->actions; }
const std::vector<MessageRecord>& Host::messages() const { return state_->messages; }
const std::vector<UndoGroup>& Host::undoGroups() const { return state_->undoGroups; }
const std::vector<PropertyWrite>& Host::propertyWrites() const { return state_->propertyWrites; }
const std::vector<ValueWrite>& Host::valueWrites() const { return state_->valueWrites; }
const std::vector<ProgressEvent>& Host::progress() const { return state_->progress; }
const std::vector<std::string>& Host::hostErrors() const { return state_->hostErrors; }

// Copies every matching record, in the order the actions were sent.
std::vector<ActionRecord> Host::actionsNamed(const std::string& action) const {
    std::vector<ActionRecord> out;
    for (const ActionRecord& a : state_->actions)
        if (a.action == action) out.push_back(a);
    return out;
}

// The fault plan's counters are left alone; only the records and the abort, redraw and progress
// counts are reset.
void Host::clearRecords() {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    state_->actions.clear();
    state_->messages.clear();
    state_->undoGroups.clear();
    state_->propertyWrites.clear();
    state_->valueWrites.clear();
    state_->progress.clear();
    state_->hostErrors.clear();
    state_->abortQueries = 0;
    state_->redraws = {};
    state_->progressUpdates = 0;
}

void Host::failCall(HostCall call, int nth) {
    const auto i = static_cast<std::size_t>(call);
    // A non-positive nth disables failure; resetting the count makes nth count from now, so
    // failCall(c, 3) fails the third call of c after this one.
    state_->failAt[i] = nth > 0 ? nth : 0;
    state_->calls[i] = 0;
}

// Read from the atomic without taking mu.
int Host::callCount(HostCall call) const { return state_->calls[static_cast<std::size_t>(call)]; }

}  // namespace quil::runner

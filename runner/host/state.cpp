// The host's own data: handles of effects, sending actions to the plug-in and
// announcing changes, and the suite look-up the plug-in calls.
#include <stdexcept>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"
#include "runner/host/draw_context.h"

namespace quil::runner {

namespace {

// Instance-changed actions the plug-in may set off by writing values from
// inside instance-changed actions, before the host stops announcing them.
constexpr std::size_t kMaxActionDepth = 16;

// A null target means an action sent to the plug-in itself rather than to an effect; the returned
// text names the target in the action record.
const char* targetName(const Effect* e) {
    if (!e) return "plugin";
    switch (e->kind) {
        case Effect::Descriptor: return "descriptor";
        case Effect::Context: return "context";
        case Effect::Instance: return "instance";
    }
    return "?";
}

}  // namespace

// Registers every handle the plug-in may receive through this effect: the effect, its properties,
// its parameter set and that set's properties, each parameter tagged with its owning effect, and
// each clip, all with their property sets. Only parameters and clips present at the time of the
// call get handles.
void registerEffect(Effect& e, HostState* host) {
    addHandle(&e, HandleKind::Effect, host);
    addHandle(&e.props, HandleKind::PropertySet, host);
    addHandle(&e.paramSet, HandleKind::ParamSet, host);
    addHandle(&e.paramSet.props, HandleKind::PropertySet, host);
    for (const auto& p : e.params.all()) {
        addHandle(p.get(), HandleKind::Param, host, &e);
        addHandle(&p->props(), HandleKind::PropertySet, host);
    }
    for (const auto& c : e.clips) {
        addHandle(c.get(), HandleKind::Clip, host);
        addHandle(&c->props, HandleKind::PropertySet, host);
    }
}

// Must run before the Effect is destroyed so the handle table keeps no pointers into freed memory.
void unregisterEffect(Effect& e) {
    removeHandle(&e);
    removeHandle(&e.props);
    removeHandle(&e.paramSet);
    removeHandle(&e.paramSet.props);
    for (const auto& p : e.params.all()) {
        removeHandle(p.get());
        removeHandle(&p->props());
    }
    for (const auto& c : e.clips) {
        removeHandle(c.get());
        removeHandle(&c->props);
    }
}

// The parameter set points back to its effect and declares its needs-syncing flag as 0.
std::unique_ptr<Effect> newEffect(Effect::Kind kind, const std::string& label) {
    auto e = std::make_unique<Effect>();
    e->kind = kind;
    e->props.setLabel(label);
    e->paramSet.effect = e.get();
    e->paramSet.props.addInt(kOfxPropParamSetNeedsSyncing, {0});
    return e;
}


// --- HostState ------------------------------------------------------------

HostState::HostState(HostOptions o) : options(std::move(o)) {
    // hostProps is declared and registered as a property-set handle before it is handed out as
    // ofxHost.host, because fetchSuite finds its HostState by looking up exactly that handle.
    time = options.time;
    declareHostProps(hostProps, options);
    addHandle(&hostProps, HandleKind::PropertySet, this);
    ofxHost.host = reinterpret_cast<OfxPropertySetHandle>(&hostProps);
    ofxHost.fetchSuite = fetchSuite;
    output = HostImage(options.output.bounds, options.output.negativeRowBytes, options.output.rowPaddingBytes);
}

// Removes every handle the state and dispatch registered, ending with the host properties.
HostState::~HostState() {
    for (auto* e : {descriptor.get(), context.get(), instance.get()})
        if (e) unregisterEffect(*e);
    for (auto* i : {overlayDescriptor.get(), overlay.get()})
        if (i) {
            removeHandle(i);
            removeHandle(&i->props);
        }
    for (auto& img : images) removeHandle(&img->props);
    for (auto& mem : imageMemory) removeHandle(mem.get());
    removeHandle(&hostProps);
}

void HostState::error(std::string text) { hostErrors.push_back(std::move(text)); }

// The time of the calling thread's innermost action, or the host's own time outside any action.
double HostState::actionTime() const {
    const ActionFrame* f = current();
    return f ? f->time : time;
}

// A frame counts as the caller's own when the caller pushed it, or when the caller has no frame on
// the stack at all; a worker thread running inside another thread's render thus sees that render,
// while a thread in its own action sees only its own frames.
bool HostState::ownFrame(const ActionFrame& f) const {
    const std::thread::id me = std::this_thread::get_id();
    if (f.thread == me) return true;
    for (const ActionFrame& g : stack)
        if (g.thread == me) return false;
    return true;
}

const ActionFrame* HostState::current() const {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (ownFrame(*it)) return &*it;
    return nullptr;
}

// Counts the frames current() can see, which is what the nesting limit in pluginEdited compares
// against.
std::size_t HostState::depth() const {
    std::size_t n = 0;
    for (const ActionFrame& f : stack) n += ownFrame(f) ? 1 : 0;
    return n;
}

namespace {

// What one dispatch sends: the entry point, the handle, the record's target.
struct Dispatch {
    OfxPluginEntryPoint* entry;
    const void* handle;
    const char* target;
};

// Records the action and pushes its frame under the lock, then releases the lock while the plug-in
// runs. The serial, not the stack position, identifies the frame afterwards, since other threads
// may push and pop frames meanwhile.
Status dispatch(HostState& st, const Dispatch& d, const char* action, PropertySet* inArgs,
                       PropertySet* outArgs, const std::string& name, const std::string& reason, double t) {
    std::size_t index = 0, serial = 0;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        if (!st.plugin) throw std::runtime_error("No plug-in is open.");
        serial = ++st.serials;
        index = st.actions.size();
        // Depth among the sending thread's own actions only.
        int depth = 0;
        // Unlike depth(), this counts only frames the sending thread pushed itself.
        for (const ActionFrame& f : st.stack) depth += f.thread == std::this_thread::get_id() ? 1 : 0;
        st.actions.push_back({action, d.target, name, reason, t, depth, -1});
        st.stack.push_back({action, t, serial, std::this_thread::get_id()});
        if (inArgs) {
            inArgs->setLabel(std::string("inArgs ") + action);
            addHandle(inArgs, HandleKind::PropertySet, &st);
        }
        if (outArgs) {
            outArgs->setLabel(std::string("outArgs ") + action);
            addHandle(outArgs, HandleKind::PropertySet, &st);
        }
    }
    // The previous action host is restored afterwards, so a nested dispatch, even for another
    // HostState, leaves the outer one in place.
    HostState* previous = actionHost();
    setActionHost(&st);
    // Stays kOfxStatErrFatal when the entry point throws, and that status is recorded alongside
    // the error.
    Status status = kOfxStatErrFatal;
    bool escaped = false;
    try {
        status = d.entry(action, d.handle, reinterpret_cast<OfxPropertySetHandle>(inArgs),
                         reinterpret_cast<OfxPropertySetHandle>(outArgs));
    } catch (...) {
        escaped = true;
    }
    setActionHost(previous);
    std::lock_guard<std::recursive_mutex> g(st.mu);
    if (escaped) st.error(std::string("an exception escaped the plug-in's entry point in ") + action);
    st.actions[index].status = status;
    // This action's frame, wherever other threads' actions put it.
    for (auto it = st.stack.end(); it != st.stack.begin();)
        if ((--it)->serial == serial) {
            st.stack.erase(it);
            break;
        }
    // The argument sets stop being valid handles once the action returns.
    if (inArgs) removeHandle(inArgs);
    if (outArgs) removeHandle(outArgs);
    // Images fetched during this action and not released are reported, and their handles removed
    // so later use by the plug-in is not found.
    for (auto it = st.images.begin(); it != st.images.end();) {
        if ((*it)->action == serial) {
            st.error("image of clip " + (*it)->clip + " fetched in " + action + " and not released");
            removeHandle(&(*it)->props);
            it = st.images.erase(it);
        } else {
            ++it;
        }
    }
    return status;
}

}  // namespace

// Only the entry point is read under the lock; dispatch checks again that a plug-in is open before
// recording anything.
Status HostState::send(const char* action, Effect* target, PropertySet* inArgs, PropertySet* outArgs,
                       const std::string& name, const std::string& reason, double t) {
    OfxPluginEntryPoint* entry = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(mu);
        if (!plugin) throw std::runtime_error("No plug-in is open.");
        entry = plugin->mainEntry;
    }
    return dispatch(*this, {entry, target, targetName(target)}, action, inArgs, outArgs, name, reason, t);
}

Status HostState::sendOverlay(const char* action, Interact* target, PropertySet* inArgs, PropertySet* outArgs,
                              double t) {
    // Overlays are dispatched to their own entry point, and the record calls the target an overlay
    // when it belongs to an instance, else an overlay descriptor.
    return dispatch(*this, {target->entry, target, target->instance ? "overlay" : "overlay descriptor"}, action,
                    inArgs, outArgs, "", "", t);
}

// Counts one slaved redraw per change when a live overlay lists the parameter among those it is
// slaved to; a name listed twice still counts once.
void HostState::paramChanged(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(mu);
    if (!overlay || !overlayAlive) return;
    for (const std::string& s : overlay->props.strings(kOfxInteractPropSlaveToParam))
        if (s == name) {
            ++redraws.slaved;
            return;
        }
}

// The begin and end actions, sent only when framed, carry just the change reason; their statuses
// are recorded but the instance-changed status alone is returned.
Status HostState::changed(const std::string& type, const std::string& name, const std::string& reason, double t,
                          bool framed) {
    Effect* target = instance.get();
    PropertySet args;
    args.addString(kOfxPropType, {type});
    args.addString(kOfxPropName, {name});
    args.addString(kOfxPropChangeReason, {reason});
    args.addDouble(kOfxPropTime, {t});
    args.addDouble(kOfxImageEffectPropRenderScale, {1, 1});
    PropertySet frame;
    frame.addString(kOfxPropChangeReason, {reason});
    if (framed) send(kOfxActionBeginInstanceChanged, target, &frame, nullptr, "", reason, t);
    const Status status = send(kOfxActionInstanceChanged, target, &args, nullptr, name, reason, t);
    if (framed) send(kOfxActionEndInstanceChanged, target, &frame, nullptr, "", reason, t);
    return status;
}

void HostState::pluginEdited(Param& param) {
    double t = 0;
    {
        std::lock_guard<std::recursive_mutex> g(mu);
        if (!options.sendInstanceChanged) return;
        // With 16 of the calling thread's actions already nested, plug-in edits stop producing
        // instance-changed actions and an error is recorded instead.
        if (depth() >= kMaxActionDepth) {
            error("instance-changed for " + param.name() + " not sent: plug-in edits nested " +
                  std::to_string(depth()) + " actions deep");
            return;
        }
        t = time;
    }
    // Sent after the lock is released, at the host time read under it.
    changed(kOfxTypeParameter, param.name(), kOfxChangePluginEdited, t, false);
}

// Counts every call of kind c and refuses exactly once, on the failAt-th call: with failAt 3 the
// third call fails and the fourth succeeds again, while 0 or a negative value never refuses.
bool HostState::refuse(HostCall c) {
    const auto i = static_cast<std::size_t>(c);
    const int n = ++calls[i];
    const int at = failAt[i];
    return at > 0 && n == at;
}

const void* fetchSuite(OfxPropertySetHandle hostHandle, const char* name, int version) {
    HandleInfo info{};
    // Any registered property-set handle leads to its HostState, and that state's options decide
    // which suites are offered.
    if (!name || !findHandle(hostHandle, HandleKind::PropertySet, &info)) return nullptr;
    if (info.host->refuse(HostCall::FetchSuite)) return nullptr;
    const HostOptions& o = info.host->options;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1 && o.propertySuite) return propertySuite();
    if (n == kOfxImageEffectSuite && version == 1 && o.imageEffectSuite) return imageEffectSuite();
    if (n == kOfxParameterSuite && version == 1 && o.parameterSuite) return parameterSuite();
    if (n == kOfxMemorySuite && version == 1 && o.memorySuite) return memorySuite();
    if (n == kOfxMultiThreadSuite && version == 1 && o.multithreadSuite) return multithreadSuite();
    if (n == kOfxMessageSuite && version == 1 && o.messageSuiteV1) return messageSuiteV1();
    if (n == kOfxMessageSuite && version == 2 && o.messageSuiteV2) return messageSuiteV2();
    // One option enables both versions of the progress suite; every other suite is offered only at
    // the listed version and only when its option is set, otherwise the answer is null.
    if (n == kOfxProgressSuite && version == 1 && o.progressSuite) return progressSuiteV1();
    if (n == kOfxProgressSuite && version == 2 && o.progressSuite) return progressSuiteV2();
    if (n == kOfxTimeLineSuite && version == 1 && o.timelineSuite) return timelineSuite();
    if (n == kOfxInteractSuite && version == 1 && o.interactSuite) return interactSuite();
    if (n == kOfxDrawSuite && version == 1 && o.drawSuite) return drawSuite();
    return nullptr;
}

}  // namespace quil::runner

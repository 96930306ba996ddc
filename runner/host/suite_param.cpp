// The parameter suite: definition, handles, values, keyframes and undo groups.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <map>
#include <string>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

namespace {

// Everything paramOf resolves from one parameter handle: the Param itself, the owner recorded when
// it was registered, and the host.
struct ParamAccess {
    Param* param = nullptr;
    Effect* effect = nullptr;
    HostState* host = nullptr;
};

// The owner read back here is the effect that paramDefine passed when it registered the Param. The
// handle is the Param's address.
bool paramOf(OfxParamHandle handle, ParamAccess* a) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::Param, &info)) return false;
    a->param = reinterpret_cast<Param*>(handle);
    a->effect = static_cast<Effect*>(info.owner);
    a->host = info.host;
    return true;
}

ParamSetObject* paramSetOf(OfxParamSetHandle handle, HostState** host) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::ParamSet, &info)) return nullptr;
    *host = info.host;
    return reinterpret_cast<ParamSetObject*>(handle);
}

// A "*" entry matches every name: {"*"} matches all names, while {"gain"} matches only "gain".
bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), "*") != names.end() ||
           std::find(names.begin(), names.end(), name) != names.end();
}

OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
    HostState* host = nullptr;
    ParamSetObject* ps = paramSetOf(set, &host);
    if (!ps) return kOfxStatErrBadHandle;
    if (!type || !name) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Parameters can only be defined on a Context effect; any other kind records a host error and
    // fails.
    if (ps->effect->kind != Effect::Context) {
        host->error(std::string("paramDefine(\"") + name + "\") outside describe-in-context");
        return kOfxStatErrBadHandle;
    }
    // A duplicate name is checked first, so redefining an existing name reports kOfxStatErrExists
    // even when the type is invalid.
    if (ps->effect->params.find(name)) return kOfxStatErrExists;
    const auto kind = valueKindOf(type);
    // Types that valueKindOf does not map are split in two: the listed standard types report
    // kOfxStatErrUnsupported, and anything else reports kOfxStatErrUnknown.
    if (!kind) {
        static const char* const known[] = {kOfxParamTypeStrChoice, kOfxParamTypeRGBA,      kOfxParamTypeRGB,
                                            kOfxParamTypeDouble2D,  kOfxParamTypeInteger2D, kOfxParamTypeDouble3D,
                                            kOfxParamTypeInteger3D, kOfxParamTypeCustom,    kOfxParamTypeBytes,
                                            "OfxParamTypeParametric"};
        for (const char* k : known)
            if (std::string(k) == type) return kOfxStatErrUnsupported;
        return kOfxStatErrUnknown;
    }
    // Refused names are checked after the type, so a refused name with a valid type fails with
    // kOfxStatFailed and nothing is added.
    if (listed(host->options.refuseDefinitions, name)) return kOfxStatFailed;
    Param& p = ps->effect->params.add(std::make_unique<Param>(type, name));
    // Each name in missingParamProperties is removed from the new parameter's properties before
    // they are handed out.
    for (const std::string& missing : host->options.missingParamProperties) p.props().remove(missing);
    // The Param is registered with its effect as owner, which paramOf reads back. Its property set
    // is registered so the property suite accepts it.
    addHandle(&p, HandleKind::Param, host, ps->effect);
    addHandle(&p.props(), HandleKind::PropertySet, host);
    if (props) *props = reinterpret_cast<OfxPropertySetHandle>(&p.props());
    return kOfxStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    HostState* host = nullptr;
    ParamSetObject* ps = paramSetOf(set, &host);
    if (!ps) return kOfxStatErrBadHandle;
    if (!name || !param) return kOfxStatErrValue;
    // A refusal is checked before the lookup and reports the same status as an unknown name.
    if (host->refuse(HostCall::ParamGetHandle)) return kOfxStatErrUnknown;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    Param* p = ps->effect->params.find(name);
    if (!p) return kOfxStatErrUnknown;
    // Names in missingHandles cannot be found on instances, but descriptors still find them.
    if (ps->effect->kind == Effect::Instance &&
        std::find(host->options.missingHandles.begin(), host->options.missingHandles.end(), name) !=
            host->options.missingHandles.end())
        return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = reinterpret_cast<OfxPropertySetHandle>(&p->props());
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    ParamSetObject* ps = paramSetOf(set, &host);
    if (!ps) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxPropertySetHandle>(&ps->props);
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* out) {
    ParamAccess a;
    if (!paramOf(param, &a)) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxPropertySetHandle>(&a.param->props());
    return kOfxStatOK;
}

// Reads the value at `time` (the host's time when absent) into the caller's
// pointer taken from `ap`.
OfxStatus getValue(OfxParamHandle handle, std::optional<double> time, va_list ap) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    if (a.effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    // With ignoreReadTime, paramGetValueAtTime also reads at the host's time, whatever time was
    // asked for.
    const double t = a.host->options.ignoreReadTime ? a.host->time : time.value_or(a.host->time);
    Param& p = *a.param;
    const auto& failing = a.host->options.failingReads;
    // A failing read returns before `ap` is read, so the caller's pointer is left untouched.
    if (std::find(failing.begin(), failing.end(), p.name()) != failing.end()) return kOfxStatFailed;
    switch (p.kind()) {
        case ValueKind::Double: {
            // The pointer type taken from `ap` follows the parameter's kind: double* for Double,
            // int* for Int, char** for String.
            double* out = va_arg(ap, double*);
            if (!out) return kOfxStatErrValue;
            *out = std::get<double>(p.valueAt(t));
            return kOfxStatOK;
        }
        case ValueKind::Int: {
            int* out = va_arg(ap, int*);
            if (!out) return kOfxStatErrValue;
            *out = std::get<int>(p.valueAt(t));
            return kOfxStatOK;
        }
        case ValueKind::String: {
            char** out = va_arg(ap, char**);
            if (!out) return kOfxStatErrValue;
            const auto& nulls = a.host->options.nullStrings;
            // A name listed in nullStrings gets a null pointer with status OK.
            if (std::find(nulls.begin(), nulls.end(), p.name()) != nulls.end()) {
                *out = nullptr;
            } else {
                // Strings do not animate. The caller gets this thread's own copy,
                // valid until the thread reads the same parameter again, so a
                // write from another thread (the user editing while a frame
                // renders) cannot change the text under the caller.
                thread_local std::map<const Param*, std::string> copies;
                // The copy is kept per Param and per thread; the next read of that parameter on
                // the same thread overwrites it.
                std::string& copy = copies[&p];
                copy = std::get<std::string>(p.constant());
                *out = const_cast<char*>(copy.c_str());
            }
            return kOfxStatOK;
        }
        case ValueKind::None: return kOfxStatErrUnsupported;
    }
    // Reached only for a kind value outside the listed cases.
    return kOfxStatErrUnsupported;
}

OfxStatus paramGetValue(OfxParamHandle handle, ...) {
    va_list ap;
    va_start(ap, handle);
    const OfxStatus s = getValue(handle, std::nullopt, ap);
    va_end(ap);
    return s;
}

OfxStatus paramGetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    const OfxStatus s = getValue(handle, time, ap);
    va_end(ap);
    return s;
}

OfxStatus paramGetDerivative(OfxParamHandle handle, OfxTime time, ...) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    if (a.effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    // Derivatives exist only for Double parameters; every other kind reports
    // kOfxStatErrUnsupported before `ap` is read.
    if (a.param->kind() != ValueKind::Double) return kOfxStatErrUnsupported;
    va_list ap;
    va_start(ap, time);
    double* out = va_arg(ap, double*);
    va_end(ap);
    if (!out) return kOfxStatErrValue;
    *out = a.param->derivative(time);
    return kOfxStatOK;
}

OfxStatus paramGetIntegral(OfxParamHandle handle, OfxTime t1, OfxTime t2, ...) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    if (a.effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    // Same rule as the derivative: only Double parameters can be integrated, from t1 to t2.
    if (a.param->kind() != ValueKind::Double) return kOfxStatErrUnsupported;
    va_list ap;
    va_start(ap, t2);
    double* out = va_arg(ap, double*);
    va_end(ap);
    if (!out) return kOfxStatErrValue;
    *out = a.param->integral(t1, t2);
    return kOfxStatOK;
}

// Writes a value taken from `ap` (at `time` as a key when given), records it
// and announces it to the plug-in.
OfxStatus setValue(OfxParamHandle handle, std::optional<double> time, va_list ap) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    Value value;
    // The value is taken from `ap` before the mutex is locked, as the promoted type for the
    // parameter's kind: double, int or a C string. A null string fails with kOfxStatErrValue.
    switch (a.param->kind()) {
        case ValueKind::Double: value = va_arg(ap, double); break;
        case ValueKind::Int: value = va_arg(ap, int); break;
        case ValueKind::String: {
            const char* s = va_arg(ap, const char*);
            if (!s) return kOfxStatErrValue;
            value = std::string(s);
            break;
        }
        case ValueKind::None: return kOfxStatErrUnsupported;
    }
    bool announce = false;
    {
        std::lock_guard<std::recursive_mutex> g(a.host->mu);
        HostState& host = *a.host;
        // The instance check comes after `ap` has been read, so a write to a descriptor consumes
        // its argument and then fails.
        if (a.effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
        // The finite-time check applies only to keyed writes; an untimed write has no time to
        // check.
        if (time && !std::isfinite(*time)) return kOfxStatErrValue;
        const auto& failing = host.options.failingWrites;
        // A failing write is still logged, with status kOfxStatFailed and the open group's name if
        // any, but the parameter keeps its value.
        if (std::find(failing.begin(), failing.end(), a.param->name()) != failing.end()) {
            host.valueWrites.push_back({a.param->name(), time, value,
                                        host.editDepth > 0 && !host.undoGroups.empty() ? host.undoGroups.back().name
                                                                                       : std::string(),
                                        kOfxStatFailed});
            return kOfxStatFailed;
        }
        bool inCreate = false;
        // Scans the action frames that ownFrame accepts. A write during a render is recorded as an
        // error but still applied. A write during createInstance is applied but not announced.
        for (const ActionFrame& f : host.stack) {
            if (!host.ownFrame(f)) continue;
            if (f.action == kOfxImageEffectActionRender)
                host.error("parameter " + a.param->name() + " written during a render");
            if (f.action == kOfxActionCreateInstance) inCreate = true;
        }
        // A timed write sets a key using the host's interpolation; an untimed write sets the value
        // at the host's current time.
        if (time) a.param->setKey(*time, value, host.options.keyInterpolation);
        else a.param->set(value, host.time);
        std::string group;
        // While an edit group is open, the write is tagged with the newest group's name and the
        // parameter is added to that group.
        if (host.editDepth > 0 && !host.undoGroups.empty()) {
            group = host.undoGroups.back().name;
            host.undoGroups.back().params.push_back(a.param->name());
        }
        host.valueWrites.push_back({a.param->name(), time, value, group, kOfxStatOK});
        // Change notices go only to the host's current instance; parameters of any other effect
        // change silently.
        if (a.effect == host.instance.get()) host.paramChanged(a.param->name());
        announce = !inCreate && host.instance.get() == a.effect;
    }
    // The announcement runs after the mutex is released and only outside createInstance.
    if (announce) a.host->pluginEdited(*a.param);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle handle, ...) {
    va_list ap;
    va_start(ap, handle);
    const OfxStatus s = setValue(handle, std::nullopt, ap);
    va_end(ap);
    return s;
}

OfxStatus paramSetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    const OfxStatus s = setValue(handle, time, ap);
    va_end(ap);
    return s;
}

OfxStatus paramGetNumKeys(OfxParamHandle handle, unsigned int* count) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    if (!count) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    *count = unsigned(a.param->keys().size());
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle handle, unsigned int nth, OfxTime* time) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    if (!time) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    // Valid indices run from 0 to count minus 1: with 3 keys, index 3 reports kOfxStatErrBadIndex.
    if (nth >= a.param->keys().size()) return kOfxStatErrBadIndex;
    *time = a.param->keys()[nth].time;
    return kOfxStatOK;
}

// direction 0: the key at exactly `time`; < 0: the last key before it; > 0: the
// first key after it. kOfxStatFailed when there is none.
OfxStatus paramGetKeyIndex(OfxParamHandle handle, OfxTime time, int direction, int* index) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    if (!index) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    const auto& keys = a.param->keys();
    int found = -1;
    // Direction 0 and negative directions keep the last match, while positive directions keep the
    // first. With keys listed at 0, 10 and 20 and time 15, a negative direction gives 1, a
    // positive one gives 2, and 0 fails.
    for (int i = 0; i < int(keys.size()); ++i) {
        const double k = keys[std::size_t(i)].time;
        if (direction == 0 && k == time) found = i;
        if (direction < 0 && k < time) found = i;
        if (direction > 0 && k > time && found < 0) found = i;
    }
    if (found < 0) return kOfxStatFailed;
    *index = found;
    return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle handle, OfxTime time) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    // Deleting a key that does not exist reports kOfxStatErrBadIndex and sends no change notice.
    if (!a.param->deleteKey(time)) return kOfxStatErrBadIndex;
    if (a.effect == a.host->instance.get()) a.host->paramChanged(a.param->name());
    return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle handle) {
    ParamAccess a;
    if (!paramOf(handle, &a)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    a.param->deleteAllKeys(a.host->time);
    // Only the host's current instance gets a change notice.
    if (a.effect == a.host->instance.get()) a.host->paramChanged(a.param->name());
    return kOfxStatOK;
}

// Copies the value and the keys inside `range` (all when null), shifted by
// `offset`, between parameters of the same type.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range) {
    ParamAccess dst, src;
    if (!paramOf(to, &dst) || !paramOf(from, &src)) return kOfxStatErrBadHandle;
    // Both parameters must belong to the same host, whose mutex then guards the whole copy.
    if (dst.host != src.host) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(dst.host->mu);
    // Types must match exactly, so copying a double parameter to an integer one reports
    // kOfxStatErrValue.
    if (dst.param->type() != src.param->type()) return kOfxStatErrValue;
    // Copying a parameter onto itself does nothing. Without this check, the clear below would
    // erase the source's keys before they were read.
    if (dst.param == src.param) return kOfxStatOK;
    // The destination is cleared and given the source's constant value, then receives the source
    // keys inside the range, shifted. With offset 10 and range 0 to 8, a key at 5 lands at 15 and
    // a key at 9 is skipped; both range ends are inclusive.
    dst.param->deleteAllKeys(dst.host->time);
    dst.param->set(src.param->constant(), dst.host->time);
    for (const Key& k : src.param->keys())
        if (!range || (k.time >= range->min && k.time <= range->max))
            dst.param->setKey(k.time + offset, k.value, k.interpolation);
    if (dst.effect == dst.host->instance.get()) dst.host->paramChanged(dst.param->name());
    return kOfxStatOK;
}

OfxStatus paramEditBegin(OfxParamSetHandle set, const char* name) {
    HostState* host = nullptr;
    if (!paramSetOf(set, &host)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Only the outermost begin opens a group; nested begins only deepen the count and their names
    // are ignored. So begin("a") followed by begin("b") gives one group named "a". A null name
    // gives an empty one.
    if (host->editDepth++ == 0) host->undoGroups.push_back({name ? name : "", {}, true});
    return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle set) {
    HostState* host = nullptr;
    if (!paramSetOf(set, &host)) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    if (host->editDepth == 0) {
        // An end without a matching begin is recorded as an error and fails, leaving the depth at
        // 0.
        host->error("paramEditEnd without paramEditBegin");
        return kOfxStatFailed;
    }
    // The group is closed only by the end that matches the outermost begin.
    if (--host->editDepth == 0 && !host->undoGroups.empty()) host->undoGroups.back().open = false;
    return kOfxStatOK;
}

// Positional initialisation in the order of the parameter suite's members.
const OfxParameterSuiteV1 kSuite = {
    paramDefine,     paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,   paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys, paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,       paramEditBegin,     paramEditEnd,
};

}  // namespace

// Returns the address of the single static table, the same pointer on every call.
const OfxParameterSuiteV1* parameterSuite() { return &kSuite; }

}  // namespace quil::runner

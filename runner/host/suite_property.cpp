// The property suite: typed access to every property set the host gives out.
#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

namespace {

// Pairs the property set that a handle resolves to with the host state that owns it; lookup fills
// it before any lock is taken.
struct Access {
    PropertySet* set = nullptr;
    HostState* host = nullptr;
};

// Casts only after findHandle confirms the handle is registered as a PropertySet, so the cast
// relies on the handle being the set's own address. An unknown handle, or one of another kind,
// returns false and leaves a untouched, and callers then report kOfxStatErrBadHandle.
bool lookup(OfxPropertySetHandle handle, Access* a) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::PropertySet, &info)) return false;
    a->set = reinterpret_cast<PropertySet*>(handle);
    a->host = info.host;
    return true;
}

// Checks the handle and then the property name before locking. Every attempted write is logged to
// propertyWrites with the status the set returned, failed writes included.
OfxStatus setOne(OfxPropertySetHandle handle, const char* property, int index, Value value) {
    Access a;
    if (!lookup(handle, &a)) return kOfxStatErrBadHandle;
    if (!property) return kOfxStatErrUnknown;
    // The set and the log append happen under one hold of the host mutex; being recursive, it can
    // be re-entered by a thread that already holds it.
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    const OfxStatus status = a.set->set(property, index, value);
    // The value is moved into the log only after set has used it.
    a.host->propertyWrites.push_back({a.set->label(), property, index, std::move(value), status});
    return status;
}

// A fixed-dimension property is written element by element from index 0, and count may be below
// the dimension: with dimension 3, count 2 writes indices 0 and 1, while count 4 is refused with a
// bad index and nothing is written. A variable-dimension property is replaced wholesale with put
// after a type check.
template <class T>
OfxStatus setMany(OfxPropertySetHandle handle, const char* property, int count, const T* values) {
    Access a;
    if (!lookup(handle, &a)) return kOfxStatErrBadHandle;
    if (!property) return kOfxStatErrUnknown;
    // A negative count, or a positive count with no array, is refused before the lock is taken.
    if (count < 0 || (count > 0 && !values)) return kOfxStatErrBadIndex;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    const Property* p = a.set->find(property);
    OfxStatus status = kOfxStatOK;
    if (!p) {
        status = kOfxStatErrUnknown;
    } else if (!p->variable && std::size_t(count) > p->values.size()) {
        status = kOfxStatErrBadIndex;
    } else {
        // A variable-dimension property takes exactly the values given.
        if (p->variable) {
            std::vector<Value> all;
            for (int i = 0; i < count; ++i) all.emplace_back(T(values[i]));
            // Only the first value's type is checked, because every value is built from the same
            // T. With count 0, a default T stands in, so an empty list of the wrong type is still
            // refused.
            if (!all.empty() && typeOf(all.front()) != p->type) status = kOfxStatErrValue;
            else if (all.empty() && typeOf(Value(T{})) != p->type) status = kOfxStatErrValue;
            else a.set->put(property, std::move(all));
        } else {
            // Stops at the first non-OK status; elements already written stay written.
            for (int i = 0; i < count && status == kOfxStatOK; ++i) status = a.set->set(property, i, Value(T(values[i])));
        }
    }
    // Logs every requested element with the overall status, including elements never written
    // because of an earlier failure or an unknown property.
    for (int i = 0; i < count; ++i) a.host->propertyWrites.push_back({a.set->label(), property, i, Value(T(values[i])), status});
    return status;
}

// set->get checks the index and the expected type before anything is extracted. A string comes
// back as a pointer into the stored std::string, so it stays usable only until that value is
// replaced.
template <class Out>
OfxStatus getOne(OfxPropertySetHandle handle, const char* property, int index, PropType type, Out* out) {
    Access a;
    if (!lookup(handle, &a)) return kOfxStatErrBadHandle;
    if (!property) return kOfxStatErrUnknown;
    // A null output pointer is a value error, not a bad handle or index.
    if (!out) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    const Value* v = nullptr;
    const OfxStatus status = a.set->get(property, index, type, &v);
    if (status != kOfxStatOK) return status;
    if constexpr (std::is_same_v<Out, char*>) {
        *out = const_cast<char*>(std::get<std::string>(*v).c_str());
    } else if constexpr (std::is_same_v<Out, void*>) {
        *out = std::get<void*>(*v);
    } else {
        *out = std::get<Out>(*v);
    }
    return kOfxStatOK;
}

template <class Out>
OfxStatus getMany(OfxPropertySetHandle handle, const char* property, int count, PropType type, Out* out) {
    // Reads each index through getOne, which locks once per element, and stops at the first
    // failure, leaving out partly filled.
    if (count < 0 || (count > 0 && !out)) return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) {
        const OfxStatus s = getOne(handle, property, i, type, out + i);
        if (s != kOfxStatOK) return s;
    }
    // With count 0 no element was read, so the handle and property are checked here so that an
    // unknown name still fails.
    if (count == 0) {
        Access a;
        if (!lookup(handle, &a)) return kOfxStatErrBadHandle;
        std::lock_guard<std::recursive_mutex> g(a.host->mu);
        if (!property || !a.set->has(property)) return kOfxStatErrUnknown;
    }
    return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* p, int i, void* v) { return setOne(h, p, i, Value(v)); }
OfxStatus propSetString(OfxPropertySetHandle h, const char* p, int i, const char* v) {
    // A null string is refused before the handle is looked up, so with a bad handle as well, this
    // setter returns kOfxStatErrValue.
    if (!v) return kOfxStatErrValue;
    return setOne(h, p, i, Value(std::string(v)));
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* p, int i, double v) { return setOne(h, p, i, Value(v)); }
OfxStatus propSetInt(OfxPropertySetHandle h, const char* p, int i, int v) { return setOne(h, p, i, Value(v)); }

OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* p, int n, void* const* v) { return setMany(h, p, n, v); }
// Any null entry is refused before conversion. When v itself is null and n is positive, s stays
// empty and nullptr reaches setMany, which answers with a bad index.
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* p, int n, const char* const* v) {
    for (int i = 0; i < n; ++i)
        if (v && !v[i]) return kOfxStatErrValue;
    std::vector<std::string> s;
    for (int i = 0; i < n && v; ++i) s.emplace_back(v[i]);
    // An empty vector is passed as nullptr so that setMany's null-array check applies to it.
    return setMany(h, p, n, s.empty() ? static_cast<const std::string*>(nullptr) : s.data());
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* p, int n, const double* v) { return setMany(h, p, n, v); }
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* p, int n, const int* v) { return setMany(h, p, n, v); }

// Each getter passes its expected PropType, so reading a property of another type fails inside get
// instead of at the variant access.
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* p, int i, void** v) {
    return getOne(h, p, i, PropType::Pointer, v);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* p, int i, char** v) {
    return getOne(h, p, i, PropType::String, v);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* p, int i, double* v) {
    return getOne(h, p, i, PropType::Double, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* p, int i, int* v) { return getOne(h, p, i, PropType::Int, v); }

OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* p, int n, void** v) {
    return getMany(h, p, n, PropType::Pointer, v);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* p, int n, char** v) {
    return getMany(h, p, n, PropType::String, v);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* p, int n, double* v) {
    return getMany(h, p, n, PropType::Double, v);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* p, int n, int* v) {
    return getMany(h, p, n, PropType::Int, v);
}

// Clears the property under the host lock; an unknown name is reported by reset.
OfxStatus propReset(OfxPropertySetHandle h, const char* p) {
    Access a;
    if (!lookup(h, &a)) return kOfxStatErrBadHandle;
    if (!p) return kOfxStatErrUnknown;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    return a.set->reset(p);
}

// A null count pointer is a value error, checked before locking.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* p, int* count) {
    Access a;
    if (!lookup(h, &a)) return kOfxStatErrBadHandle;
    if (!p) return kOfxStatErrUnknown;
    if (!count) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(a.host->mu);
    return a.set->dimension(p, count);
}

// Aggregate initialisation is positional, so this order must follow the struct's fields; swapping
// two entries with the same signature would still compile.
const OfxPropertySuiteV1 kSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,  propSetPointerN,  propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,  propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN, propReset,        propGetDimension,
};

}  // namespace

// Returns the address of a static table that lives for the whole program.
const OfxPropertySuiteV1* propertySuite() { return &kSuite; }

}  // namespace quil::runner

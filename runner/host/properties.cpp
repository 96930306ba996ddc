/*
 * Implements the declared-property store: add and its typed wrappers record a property's type,
 * defaults and whether its dimension may grow, and copy the defaults into the current values. The
 * status-returning set, get, dimension and reset answer the property suite, while at, typed, the
 * typed readers and put throw instead and serve the host and tests. Every look-up goes through one
 * name-to-Property map, and a separate name vector keeps declaration order for names(), so add,
 * remove and merge must keep the two in step. A value's PropType is its variant index cast
 * straight to the enum.
 */
#include "runner/host/properties.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "ofx/core.h"

namespace quil::runner {

// The "?" after the switch is reached only for a value outside the four enumerators.
const char* typeName(PropType type) {
    switch (type) {
        case PropType::Pointer: return "pointer";
        case PropType::String: return "string";
        case PropType::Double: return "double";
        case PropType::Int: return "int";
    }
    return "?";
}

// The cast relies on the variant alternatives being listed in PropType's order (void* 0 Pointer,
// std::string 1 String, double 2 Double, int 3 Int); reordering either one breaks every type check
// in this file.
PropType typeOf(const Value& value) { return static_cast<PropType>(value.index()); }

std::string describe(const Value& value) {
    switch (typeOf(value)) {
        case PropType::Pointer: {
            void* p = std::get<void*>(value);
            if (!p) return "null";
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", p);
            return buf;
        }
        case PropType::String: return "\"" + std::get<std::string>(value) + "\"";
        case PropType::Double: {
            char buf[64];
            // std::to_chars without a format writes the shortest text that reads back to the same
            // double and writes no terminator, so r.ptr marks the end of the string.
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value));
            return std::string(buf, r.ptr);
        }
        case PropType::Int: return std::to_string(std::get<int>(value));
    }
    return "?";
}

namespace {
// Supplies the filler for the gaps that set leaves when it grows a variable-dimension property.
Value zeroOf(PropType type) {
    switch (type) {
        case PropType::Pointer: return Value(static_cast<void*>(nullptr));
        case PropType::String: return Value(std::string());
        case PropType::Double: return Value(0.0);
        case PropType::Int: return Value(0);
    }
    return Value(0);
}
}  // namespace

PropertySet::PropertySet(std::string label) : label_(std::move(label)) {}

// Every default is checked before the map is touched, so a mismatched default throws
// std::logic_error and leaves the set as it was.
PropertySet& PropertySet::add(const std::string& name, PropType type, std::vector<Value> defaults, bool variable) {
    for (const Value& v : defaults)
        if (typeOf(v) != type)
            throw std::logic_error("property " + name + ": default of type " + typeName(typeOf(v)) + ", declared " +
                                   typeName(type));
    // try_emplace keeps an existing entry, so a re-declared name keeps its first place in order_
    // and is not listed twice, while its type, flag, defaults and values are all replaced.
    auto [it, inserted] = props_.try_emplace(name);
    if (inserted) order_.push_back(name);
    Property& p = it->second;
    p.type = type;
    p.variable = variable;
    p.defaults = std::move(defaults);
    p.values = p.defaults;
    return *this;
}

PropertySet& PropertySet::addInt(const std::string& name, std::vector<int> defaults, bool variable) {
    return add(name, PropType::Int, std::vector<Value>(defaults.begin(), defaults.end()), variable);
}

PropertySet& PropertySet::addDouble(const std::string& name, std::vector<double> defaults, bool variable) {
    return add(name, PropType::Double, std::vector<Value>(defaults.begin(), defaults.end()), variable);
}

PropertySet& PropertySet::addString(const std::string& name, std::vector<std::string> defaults, bool variable) {
    return add(name, PropType::String, std::vector<Value>(defaults.begin(), defaults.end()), variable);
}

PropertySet& PropertySet::addPointer(const std::string& name, int dimension) {
    return add(name, PropType::Pointer, std::vector<Value>(std::size_t(dimension), Value(static_cast<void*>(nullptr))));
}

void PropertySet::remove(const std::string& name) {
    // order_ is searched only when erase removed something, so the find cannot miss while order_
    // and props_ hold the same names.
    if (props_.erase(name)) order_.erase(std::find(order_.begin(), order_.end(), name));
}

// Names already declared here keep their own type, defaults and values; the others are copied with
// their current values and appended in other's declaration order.
void PropertySet::merge(const PropertySet& other) {
    for (const std::string& name : other.order_) {
        if (props_.count(name)) continue;
        props_.emplace(name, other.props_.at(name));
        order_.push_back(name);
    }
}

// Checks run in order unknown name, type, negative index, dimension, so a wrong type at a bad
// index reports kOfxStatErrValue. A variable property with 2 values written at index 4 grows to 5,
// indices 2 and 3 taking the type's zero; a fixed one answers kOfxStatErrBadIndex.
int PropertySet::set(const std::string& name, int index, const Value& value) {
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    Property& p = it->second;
    if (typeOf(value) != p.type) return kOfxStatErrValue;
    if (index < 0) return kOfxStatErrBadIndex;
    if (std::size_t(index) >= p.values.size()) {
        if (!p.variable) return kOfxStatErrBadIndex;
        p.values.resize(std::size_t(index) + 1, zeroOf(p.type));
    }
    p.values[std::size_t(index)] = value;
    return kOfxStatOK;
}

// On success *out points into the property's value vector, so it stays valid only until the
// property is grown, re-declared, reset, put or removed; on any error *out is left untouched.
int PropertySet::get(const std::string& name, int index, PropType type, const Value** out) const {
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    const Property& p = it->second;
    if (p.type != type) return kOfxStatErrValue;
    if (index < 0 || std::size_t(index) >= p.values.size()) return kOfxStatErrBadIndex;
    *out = &p.values[std::size_t(index)];
    return kOfxStatOK;
}

int PropertySet::dimension(const std::string& name, int* out) const {
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    *out = int(it->second.values.size());
    return kOfxStatOK;
}

// Restores the defaults wholesale, so a variable-dimension property also returns to its declared
// dimension.
int PropertySet::reset(const std::string& name) {
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    it->second.values = it->second.defaults;
    return kOfxStatOK;
}

bool PropertySet::has(const std::string& name) const { return props_.count(name) != 0; }

const Property* PropertySet::find(const std::string& name) const {
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

const Property& PropertySet::at(const std::string& name) const {
    const Property* p = find(name);
    if (!p) throw std::runtime_error(label_ + ": no property " + name);
    return *p;
}

Property& PropertySet::mustFind(const std::string& name) {
    auto it = props_.find(name);
    if (it == props_.end()) throw std::runtime_error(label_ + ": no property " + name);
    return it->second;
}

int PropertySet::count(const std::string& name) const { return int(at(name).values.size()); }

// add, set and put all refuse values of another type, so once this check passes the std::get in
// the typed readers below matches the stored alternative.
const Property& PropertySet::typed(const std::string& name, int index, PropType type) const {
    const Property& p = at(name);
    if (p.type != type)
        throw std::runtime_error(label_ + ": property " + name + " is " + typeName(p.type) + ", not " + typeName(type));
    if (index < 0 || std::size_t(index) >= p.values.size())
        throw std::runtime_error(label_ + ": property " + name + " has no index " + std::to_string(index));
    return p;
}

int PropertySet::intAt(const std::string& name, int index) const {
    return std::get<int>(typed(name, index, PropType::Int).values[std::size_t(index)]);
}

double PropertySet::doubleAt(const std::string& name, int index) const {
    return std::get<double>(typed(name, index, PropType::Double).values[std::size_t(index)]);
}

std::string PropertySet::stringAt(const std::string& name, int index) const {
    return std::get<std::string>(typed(name, index, PropType::String).values[std::size_t(index)]);
}

void* PropertySet::pointerAt(const std::string& name, int index) const {
    return std::get<void*>(typed(name, index, PropType::Pointer).values[std::size_t(index)]);
}

// Each element is read through stringAt and rechecked; an unknown name throws from count, but a
// property with zero values returns an empty vector without its type being checked.
std::vector<std::string> PropertySet::strings(const std::string& name) const {
    std::vector<std::string> out;
    for (int i = 0, n = count(name); i < n; ++i) out.push_back(stringAt(name, i));
    return out;
}

std::vector<int> PropertySet::ints(const std::string& name) const {
    std::vector<int> out;
    for (int i = 0, n = count(name); i < n; ++i) out.push_back(intAt(name, i));
    return out;
}

std::vector<double> PropertySet::doubles(const std::string& name) const {
    std::vector<double> out;
    for (int i = 0, n = count(name); i < n; ++i) out.push_back(doubleAt(name, i));
    return out;
}

// Types are checked first; a fixed-dimension property must receive exactly as many values as it
// holds now, while a variable one accepts any count, zero included.
void PropertySet::put(const std::string& name, std::vector<Value> values) {
    Property& p = mustFind(name);
    for (const Value& v : values)
        if (typeOf(v) != p.type)
            throw std::runtime_error(label_ + ": property " + name + " is " + typeName(p.type) + ", not " +
                                     typeName(typeOf(v)));
    if (!p.variable && values.size() != p.values.size())
        throw std::runtime_error(label_ + ": property " + name + " has " + std::to_string(p.values.size()) +
                                 " values, not " + std::to_string(values.size()));
    p.values = std::move(values);
}

}  // namespace quil::runner

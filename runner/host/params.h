#pragma once
// Parameters as the standalone host keeps them: a type, a name, a property set
// holding the standard parameter properties with their defaults, and a value
// that is either constant or animated by keyframes.
//
// Times are frames. Animation by kind of value:
//   - doubles interpolate between keys (per key, the interpolation of the
//     segment that starts at it): Constant holds the key's value, Linear is a
//     straight line, Smooth is a cubic Hermite curve whose tangents are the
//     centred difference of the neighbouring keys (one-sided at the first and
//     last key, so two smooth keys give a straight line);
//   - integers, booleans and choices step: the value of the last key at or
//     before the time;
//   - strings do not animate (the host reports no string animation).
// Before the first key every kind holds the first key's value, after the last
// key the last key's value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/host/properties.h"

namespace quil::runner {

enum class Interpolation { Constant, Linear, Smooth };

// What a parameter type holds.
enum class ValueKind {
    None,    // push button, group, page
    Double,  // OfxParamTypeDouble
    Int,     // OfxParamTypeInteger, OfxParamTypeBoolean, OfxParamTypeChoice
    String,  // OfxParamTypeString
};

// The kind of value of a parameter type string ("OfxParamTypeDouble", ...), or
// nullopt when the host does not offer that type.
std::optional<ValueKind> valueKindOf(const std::string& paramType);

struct Key {
    double time = 0;
    Value value;
    Interpolation interpolation = Interpolation::Linear;
};

class Param {
public:
    // Declares the standard properties of `type` with their defaults in `props`
    // (name, label and script name set to `name`). type must be one that
    // valueKindOf accepts.
    Param(std::string type, std::string name);

    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    ValueKind kind() const { return kind_; }
    PropertySet& props() { return props_; }
    const PropertySet& props() const { return props_; }

    // The value at `time` (the constant value when not animated). Kinds without
    // a value answer an empty Value (int 0).
    Value valueAt(double time) const;
    // The constant value or, when animated, the value at `time`.
    const Value& constant() const { return value_; }
    bool animated() const { return !keys_.empty(); }
    const std::vector<Key>& keys() const { return keys_; }

    // Sets the value as a host's set-value does: a key at `time` when the
    // parameter is animated, else the constant value. value must be of the
    // parameter's kind (an int is accepted for a double parameter).
    void set(const Value& value, double time);
    // Sets a key (replacing one at the same time). Parameters that cannot
    // animate (strings, or "OfxParamPropAnimates" 0) take the value as their
    // constant instead.
    void setKey(double time, const Value& value, Interpolation interpolation = Interpolation::Linear);
    // Deleting keys: the value the curve had at `time` (deleteKey: at the deleted
    // key) becomes the constant when no key is left.
    bool deleteKey(double time);  // false when there is no key at that time
    void deleteAllKeys(double time);
    bool canAnimate() const;

    // Doubles only: the time derivative at `time` (0 for a constant), and the
    // integral of the value from t1 to t2.
    double derivative(double time) const;
    double integral(double t1, double t2) const;

    // Called when the defaults change ("OfxParamPropDefault" written while the
    // parameter is being described): the constant value follows the default.
    void resetToDefault();

private:
    double doubleAt(double time) const;

    std::string type_;
    std::string name_;
    ValueKind kind_;
    PropertySet props_;
    Value value_;
    std::vector<Key> keys_;  // sorted by time
};

// Parameters in definition order, found by name.
class ParamList {
public:
    Param* find(const std::string& name);
    const Param* find(const std::string& name) const;
    Param& add(std::unique_ptr<Param> param);
    const std::vector<std::unique_ptr<Param>>& all() const { return params_; }
    std::size_t size() const { return params_.size(); }

private:
    std::vector<std::unique_ptr<Param>> params_;
};

}  // namespace quil::runner

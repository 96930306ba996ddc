/*
 * Models effect parameters. Each Param gets the standard property set with defaults for its type,
 * and holds either one static value or a time-sorted list of keys; it can evaluate, differentiate
 * and integrate that curve. valueKindOf maps a type to the kind of value it holds, and this choice
 * drives both the type-specific defaults in declareStandard and the checks in coerce. Once keys
 * exist, set writes a key rather than the static value, and deleting keys folds the curve back
 * into value_. ParamList owns the params and finds them by name.
 */
#include "runner/host/params.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "ofx/ofx.h"

namespace quil::runner {

std::optional<ValueKind> valueKindOf(const std::string& type) {
    if (type == kOfxParamTypeDouble) return ValueKind::Double;
    // Booleans and choices are held as ints; a type with no mapping gives nullopt, which makes the
    // Param constructor throw.
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice)
        return ValueKind::Int;
    if (type == kOfxParamTypeString) return ValueKind::String;
    if (type == kOfxParamTypePushButton || type == kOfxParamTypeGroup || type == kOfxParamTypePage)
        return ValueKind::None;
    return std::nullopt;
}

namespace {

// The standard's parameter properties with their defaults. Every type carries
// the value-holding flags too (persistence, may-write, undo, cache
// invalidation, animation, evaluate-on-change), so a plug-in may describe
// buttons, groups and pages with the same routine as values.
void declareStandard(PropertySet& p, const std::string& type, const std::string& name, ValueKind kind) {
    p.addString(kOfxPropType, {kOfxTypeParameter});
    p.addString(kOfxPropName, {name});
    p.addString(kOfxPropLabel, {name});
    p.addString(kOfxPropShortLabel, {name});
    p.addString(kOfxPropLongLabel, {name});
    p.addString(kOfxParamPropType, {type});
    p.addInt(kOfxParamPropSecret, {0});
    p.addString(kOfxParamPropHint, {""});
    p.addString(kOfxParamPropScriptName, {name});
    p.addString(kOfxParamPropParent, {""});
    p.addInt(kOfxParamPropEnabled, {1});
    p.addPointer(kOfxParamPropDataPtr);
    p.addString(kOfxPropIcon, {"", ""});

    p.addInt(kOfxParamPropAnimates, {1});
    p.addInt(kOfxParamPropIsAnimating, {0});
    p.addInt(kOfxParamPropIsAutoKeying, {0});
    p.addInt(kOfxParamPropPersistant, {1});
    p.addInt(kOfxParamPropEvaluateOnChange, {1});
    p.addInt(kOfxParamPropPluginMayWrite, {0});
    p.addInt(kOfxParamPropCanUndo, {1});
    p.addString(kOfxParamPropCacheInvalidation, {kOfxParamInvalidateValueChange});
    p.addPointer(kOfxParamPropInteractV1);
    p.addDouble(kOfxParamPropInteractSize, {0, 0});
    p.addDouble(kOfxParamPropInteractSizeAspect, {1});
    p.addInt(kOfxParamPropInteractMinimumSize, {10, 10});
    p.addInt(kOfxParamPropInteractPreferedSize, {10, 10});

    switch (kind) {
        case ValueKind::Double:
            p.addDouble(kOfxParamPropDefault, {0});
            p.addDouble(kOfxParamPropMin, {-DBL_MAX});
            p.addDouble(kOfxParamPropMax, {DBL_MAX});
            p.addDouble(kOfxParamPropDisplayMin, {-DBL_MAX});
            p.addDouble(kOfxParamPropDisplayMax, {DBL_MAX});
            p.addDouble(kOfxParamPropIncrement, {1});
            p.addInt(kOfxParamPropDigits, {2});
            p.addString(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
            p.addString(kOfxParamPropDefaultCoordinateSystem, {kOfxParamCoordinatesCanonical});
            p.addInt(kOfxParamPropShowTimeMarker, {0});
            break;
        case ValueKind::Int:
            p.addInt(kOfxParamPropDefault, {0});
            if (type == kOfxParamTypeInteger) {
                p.addInt(kOfxParamPropMin, {INT_MIN});
                p.addInt(kOfxParamPropMax, {INT_MAX});
                p.addInt(kOfxParamPropDisplayMin, {INT_MIN});
                p.addInt(kOfxParamPropDisplayMax, {INT_MAX});
            } else if (type == kOfxParamTypeChoice) {
                p.addString(kOfxParamPropChoiceOption, {}, true);
                p.addInt(kOfxParamPropChoiceOrder, {}, true);
            }
            break;
        case ValueKind::String:
            p.addString(kOfxParamPropDefault, {""});
            p.addString(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
            p.addInt(kOfxParamPropStringFilePathExists, {1});
            break;
        case ValueKind::None:
            if (type == kOfxParamTypeGroup) p.addInt(kOfxParamPropGroupOpen, {1});
            if (type == kOfxParamTypePage) p.addString(kOfxParamPropPageChild, {}, true);
            break;
    }
}

Value coerce(ValueKind kind, const Value& v, const std::string& name) {
    // The only conversion allowed is int to double; a double never becomes an int, and kind None
    // rejects every value.
    switch (kind) {
        case ValueKind::Double:
            if (auto* d = std::get_if<double>(&v)) return *d;
            if (auto* i = std::get_if<int>(&v)) return double(*i);
            break;
        case ValueKind::Int:
            if (auto* i = std::get_if<int>(&v)) return *i;
            break;
        case ValueKind::String:
            if (auto* s = std::get_if<std::string>(&v)) return *s;
            break;
        case ValueKind::None: break;
    }
    throw std::runtime_error("parameter " + name + " cannot hold the value " + describe(v));
}

// Cubic Hermite basis on s in [0, 1] and its derivative.
double hermite(double s, double v0, double v1, double m0h, double m1h) {
    const double s2 = s * s, s3 = s2 * s;
    // At s = 0 the result is v0, and at s = 1 it is v1; m0h and m1h are end tangents already
    // scaled to the unit interval.
    return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * m0h + (-2 * s3 + 3 * s2) * v1 + (s3 - s2) * m1h;
}

double hermiteSlope(double s, double v0, double v1, double m0h, double m1h) {
    const double s2 = s * s;
    // This is the derivative with respect to s; callers divide by the segment length to get a
    // slope per unit of time.
    return (6 * s2 - 6 * s) * v0 + (3 * s2 - 4 * s + 1) * m0h + (-6 * s2 + 6 * s) * v1 + (3 * s2 - 2 * s) * m1h;
}

}  // namespace

Param::Param(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {
    const auto kind = valueKindOf(type_);
    if (!kind) throw std::logic_error("parameter type not offered: " + type_);
    kind_ = *kind;
    props_.setLabel("param " + name_);
    declareStandard(props_, type_, name_, kind_);
    // This runs after declareStandard, so the default property it reads already exists.
    resetToDefault();
}

void Param::resetToDefault() {
    if (kind_ == ValueKind::None) {
        value_ = 0;
        return;
    }
    const Property& def = props_.at(kOfxParamPropDefault);
    // If the default property has been emptied, the fallback is zero or an empty string, coerced
    // so a Double parameter gets 0.0 rather than an int.
    value_ = def.values.empty() ? coerce(kind_, kind_ == ValueKind::String ? Value(std::string()) : Value(0), name_)
                                : def.values.front();
}

bool Param::canAnimate() const {
    if (kind_ != ValueKind::Double && kind_ != ValueKind::Int) return false;
    const Property* a = props_.find(kOfxParamPropAnimates);
    // A missing or empty animates property counts as animating.
    return !a || a->values.empty() || std::get<int>(a->values.front()) != 0;
}

void Param::set(const Value& value, double time) {
    if (kind_ == ValueKind::None) return;
    if (!keys_.empty()) {
        auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.time == time; });
        // An existing key at exactly this time keeps its interpolation; a new key is linear.
        setKey(time, value, it != keys_.end() ? it->interpolation : Interpolation::Linear);
        return;
    }
    value_ = coerce(kind_, value, name_);
}

void Param::setKey(double time, const Value& value, Interpolation interpolation) {
    if (kind_ == ValueKind::None) return;
    Value v = coerce(kind_, value, name_);
    // A parameter that cannot animate takes the value as its static value, and any keys are left
    // as they are.
    if (!canAnimate()) {
        value_ = std::move(v);
        return;
    }
    // lower_bound keeps keys sorted by time; a key at the same time is replaced rather than
    // duplicated.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), time, [](const Key& k, double t) { return k.time < t; });
    if (it != keys_.end() && it->time == time) {
        it->value = std::move(v);
        it->interpolation = interpolation;
    } else {
        keys_.insert(it, Key{time, std::move(v), interpolation});
    }
}

bool Param::deleteKey(double time) {
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.time == time; });
    if (it == keys_.end()) return false;
    // Removing the last key keeps its value as the static value, so the parameter does not jump
    // back to an older value_.
    if (keys_.size() == 1) value_ = it->value;
    keys_.erase(it);
    return true;
}

void Param::deleteAllKeys(double time) {
    if (keys_.empty()) return;
    // The curve is frozen at the given time into the static value before the keys go.
    value_ = valueAt(time);
    keys_.clear();
}

Value Param::valueAt(double time) const {
    if (keys_.empty()) return value_;
    if (kind_ == ValueKind::Double) return doubleAt(time);
    // Step: the last key at or before the time; before the first key, the first.
    const Key* chosen = &keys_.front();
    for (const Key& k : keys_)
        if (k.time <= time) chosen = &k;
    return chosen->value;
}

double Param::doubleAt(double t) const {
    const std::size_t n = keys_.size();
    auto v = [&](std::size_t i) { return std::get<double>(keys_[i].value); };
    // A NaN time gives the first key's value.
    if (std::isnan(t)) return v(0);
    if (t <= keys_.front().time) return v(0);
    if (t >= keys_.back().time) return v(n - 1);
    std::size_t i = 0;
    while (i + 1 < n && keys_[i + 1].time <= t) ++i;
    const double t0 = keys_[i].time, t1 = keys_[i + 1].time, h = t1 - t0;
    const double s = (t - t0) / h;
    switch (keys_[i].interpolation) {
        case Interpolation::Constant: return v(i);
        // Example: keys (0, 0) and (10, 20) at t = 5 give s = 0.5 and value 10.
        case Interpolation::Linear: return v(i) + (v(i + 1) - v(i)) * s;
        case Interpolation::Smooth: break;
    }
    auto slope = [&](std::size_t j) {
        // The slope at a key is a central difference between its neighbours, one-sided at the
        // ends. Example: values 0, 20, 20 at times 0, 10, 20 give slope(1) = 20 / 20 = 1.
        const std::size_t a = j == 0 ? 0 : j - 1;
        const std::size_t b = j + 1 == n ? j : j + 1;
        return (v(b) - v(a)) / (keys_[b].time - keys_[a].time);
    };
    // Multiplying by h turns slopes per unit of time into tangents per unit of s, as hermite
    // expects.
    return hermite(s, v(i), v(i + 1), slope(i) * h, slope(i + 1) * h);
}

double Param::derivative(double t) const {
    if (kind_ != ValueKind::Double || keys_.size() < 2) return 0;
    const std::size_t n = keys_.size();
    // Outside the keys, and exactly at the last key, the curve is constant, so its slope is 0.
    if (t < keys_.front().time || t >= keys_.back().time) return 0;
    auto v = [&](std::size_t i) { return std::get<double>(keys_[i].value); };
    std::size_t i = 0;
    while (i + 1 < n && keys_[i + 1].time <= t) ++i;
    const double t0 = keys_[i].time, h = keys_[i + 1].time - t0;
    const double s = (t - t0) / h;
    switch (keys_[i].interpolation) {
        case Interpolation::Constant: return 0;
        case Interpolation::Linear: return (v(i + 1) - v(i)) / h;
        case Interpolation::Smooth: break;
    }
    auto slope = [&](std::size_t j) {
        const std::size_t a = j == 0 ? 0 : j - 1;
        const std::size_t b = j + 1 == n ? j : j + 1;
        return (v(b) - v(a)) / (keys_[b].time - keys_[a].time);
    };
    // The division by h converts the derivative with respect to s into one with respect to time.
    return hermiteSlope(s, v(i), v(i + 1), slope(i) * h, slope(i + 1) * h) / h;
}

double Param::integral(double t1, double t2) const {
    if (kind_ != ValueKind::Double) return 0;
    // Reversed bounds give the negated integral.
    if (t2 < t1) return -integral(t2, t1);
    // Example: a constant 2.0 over [1, 4] integrates to 6.
    if (keys_.empty()) return std::get<double>(value_) * (t2 - t1);
    // Between key times the curve is a polynomial of degree three at most, which
    // Simpson's rule integrates exactly; outside the keys it is constant.
    std::vector<double> cuts{t1};
    for (const Key& k : keys_)
        if (k.time > t1 && k.time < t2) cuts.push_back(k.time);
    cuts.push_back(t2);
    double sum = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double a = cuts[i], b = cuts[i + 1];
        // Example: a linear segment from 0 to 20 over [0, 10] gives 10 / 6 * (0 + 4 * 10 + 20) =
        // 100.
        sum += (b - a) / 6 * (doubleAt(a) + 4 * doubleAt((a + b) / 2) + doubleAt(b));
    }
    return sum;
}

Param* ParamList::find(const std::string& name) {
    // Search is linear, and the first param with the name wins.
    for (auto& p : params_)
        if (p->name() == name) return p.get();
    return nullptr;
}

const Param* ParamList::find(const std::string& name) const {
    for (const auto& p : params_)
        if (p->name() == name) return p.get();
    return nullptr;
}

Param& ParamList::add(std::unique_ptr<Param> param) {
    // Names are not checked for duplicates. The returned reference stays valid when the vector
    // grows, because it refers to the Param itself and not to the unique_ptr that the vector
    // moves.
    params_.push_back(std::move(param));
    return *params_.back();
}

}  // namespace quil::runner

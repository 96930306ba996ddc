#pragma once
// Typed, multi-dimensional properties as the standalone host keeps them: every
// property set the host hands a plug-in (host, effect, clip, parameter, image,
// action arguments) is one PropertySet.
//
// A set knows its properties before anyone writes them: each is declared with
// its type (pointer, string, double or int), its default values and whether its
// dimension is fixed or variable. Access follows the property suite's rules and
// answers its status codes:
//   - unknown name                          -> kOfxStatErrUnknown (3)
//   - index < 0, or index >= dimension on a read or on a fixed-dimension write
//                                           -> kOfxStatErrBadIndex (10)
//   - access with another type than declared -> kOfxStatErrValue (11)
// A write at or past the end of a variable-dimension property grows it (gaps
// take the type's zero value). Reset restores the declared defaults.
#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quil::runner {

enum class PropType { Pointer, String, Double, Int };

// "pointer", "string", "double", "int".
const char* typeName(PropType type);

// One property value. The alternative's index matches PropType.
using Value = std::variant<void*, std::string, double, int>;

PropType typeOf(const Value& value);

// A value in readable form: ints and doubles in decimal (shortest form that reads
// back exactly), strings quoted, pointers as hexadecimal or "null".
std::string describe(const Value& value);

struct Property {
    PropType type = PropType::Int;
    bool variable = false;        // dimension may change
    std::vector<Value> defaults;  // also the initial values
    std::vector<Value> values;
};

class PropertySet {
public:
    // label: how records and error texts name this set, e.g. "param layer1X".
    explicit PropertySet(std::string label = {});
    virtual ~PropertySet() = default;
    PropertySet(const PropertySet&) = default;
    PropertySet& operator=(const PropertySet&) = default;

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

    // Declares (or re-declares, replacing type, defaults and values) a property.
    // Every default must be of `type`.
    PropertySet& add(const std::string& name, PropType type, std::vector<Value> defaults, bool variable = false);
    PropertySet& addInt(const std::string& name, std::vector<int> defaults, bool variable = false);
    PropertySet& addDouble(const std::string& name, std::vector<double> defaults, bool variable = false);
    PropertySet& addString(const std::string& name, std::vector<std::string> defaults, bool variable = false);
    PropertySet& addPointer(const std::string& name, int dimension = 1);
    // Forgets a property (no effect when it is not declared).
    void remove(const std::string& name);
    // Copies every property of `other` that this set does not declare yet.
    void merge(const PropertySet& other);

    // Property-suite access; returns a kOfxStat* code.
    int set(const std::string& name, int index, const Value& value);
    int get(const std::string& name, int index, PropType type, const Value** out) const;
    int dimension(const std::string& name, int* out) const;
    int reset(const std::string& name);

    // Direct access for the host and tests. The throwing forms throw
    // std::runtime_error naming the set, the property and the problem.
    bool has(const std::string& name) const;
    const Property* find(const std::string& name) const;
    const Property& at(const std::string& name) const;
    int count(const std::string& name) const;
    int intAt(const std::string& name, int index = 0) const;
    double doubleAt(const std::string& name, int index = 0) const;
    std::string stringAt(const std::string& name, int index = 0) const;
    void* pointerAt(const std::string& name, int index = 0) const;
    std::vector<std::string> strings(const std::string& name) const;  // all values
    std::vector<int> ints(const std::string& name) const;
    std::vector<double> doubles(const std::string& name) const;
    // Sets a declared property's values outright (host side; no status, throws on
    // an unknown name or wrong type).
    void put(const std::string& name, std::vector<Value> values);
    void put(const std::string& name, int value) { put(name, std::vector<Value>{value}); }
    void put(const std::string& name, double value) { put(name, std::vector<Value>{value}); }
    void put(const std::string& name, const char* value) { put(name, std::vector<Value>{std::string(value)}); }
    void put(const std::string& name, const std::string& value) { put(name, std::vector<Value>{value}); }
    void put(const std::string& name, void* value) { put(name, std::vector<Value>{value}); }

    // Names in declaration order.
    const std::vector<std::string>& names() const { return order_; }

private:
    Property& mustFind(const std::string& name);
    const Property& typed(const std::string& name, int index, PropType type) const;

    std::string label_;
    std::map<std::string, Property> props_;
    std::vector<std::string> order_;
};

}  // namespace quil::runner

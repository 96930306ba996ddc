/*
 * Turns command-line edits and JSON project files into parameter values on a Host, and writes the
 * host's values back out as JSON. parseEdit splits "name=value", editValue converts the text
 * according to the parameter's type and bounds, and applyEdit sends the result through the host's
 * user-edit path. projectText writes each value-holding parameter either as a constant or as a
 * list of [time, value] keys. applyProjectText checks the whole document before it sets anything,
 * so a bad entry leaves the host unchanged. loadProject reads a file into applyProjectText, and
 * writeFileAtomically writes text through a TemporaryFile that is committed only after every byte
 * has been written.
 */
#include "runner/project.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "host/ofx/ofx.h"
#include "runner/temporary_file.h"

namespace quil::runner {

namespace {

using Json = nlohmann::ordered_json;

// Each byte is cast to unsigned char first, because std::tolower is undefined for negative char
// values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Searches the names so that an unknown name throws a readable error instead of being passed to
// host.param.
const Param& findParam(const Host& host, const std::string& name) {
    for (const std::string& n : host.paramNames())
        if (n == name) return host.param(name);
    throw std::runtime_error("Unknown parameter \"" + name + "\".");
}

// The whole text must be consumed, so "1.5x" and "" fail. from_chars takes no leading '+' or
// spaces, and isfinite refuses the "inf" and "nan" it can parse.
bool parseDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// from_chars rejects a leading '+', so one is skipped here. Out-of-range text such as
// "99999999999" fails with result_out_of_range.
bool parseInt(const std::string& text, int& out) {
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(begin, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Formats bounds with describe, so range messages show numbers the same way as other output.
std::string number(double v) { return describe(Value(v)); }

}  // namespace

// Splits at the first '=', so "title=a=b" gives name "title" and value "a=b". An empty name is
// refused; an empty value is allowed.
ParamEdit parseEdit(const std::string& text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("--set takes name=value, not \"" + text + "\".");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

Value editValue(const Host& host, const std::string& name, const std::string& text) {
    const Param& p = findParam(host, name);
    const std::string& type = p.type();
    const PropertySet& props = p.props();
    if (type == kOfxParamTypeDouble) {
        double v = 0;
        if (!parseDouble(text, v)) throw std::runtime_error(name + " takes a number, not \"" + text + "\".");
        // Range checks apply only when both a minimum and a maximum are present.
        if (props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax)) {
            const double lo = props.doubleAt(kOfxParamPropMin), hi = props.doubleAt(kOfxParamPropMax);
            if (v < lo || v > hi)
                throw std::runtime_error(name + " " + text + " is outside its range " + number(lo) + " to " + number(hi) + ".");
        }
        return v;
    }
    if (type == kOfxParamTypeInteger) {
        int v = 0;
        if (!parseInt(text, v)) throw std::runtime_error(name + " takes a whole number, not \"" + text + "\".");
        if (props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax)) {
            const int lo = props.intAt(kOfxParamPropMin), hi = props.intAt(kOfxParamPropMax);
            if (v < lo || v > hi)
                throw std::runtime_error(name + " " + text + " is outside its range " + std::to_string(lo) + " to " +
                                         std::to_string(hi) + ".");
        }
        return v;
    }
    if (type == kOfxParamTypeBoolean) {
        const std::string t = lower(text);
        // Matching is case-insensitive, so "TRUE" and "Off" are accepted.
        if (t == "1" || t == "true" || t == "on" || t == "yes") return 1;
        if (t == "0" || t == "false" || t == "off" || t == "no") return 0;
        throw std::runtime_error(name + " takes on or off (1, 0, true, false, yes, no), not \"" + text + "\".");
    }
    // Tried in order: exact option text, then a single case-insensitive match, then a numeric
    // index. With options "Low", "low", "High": "low" gives 1, "HIGH" gives 2, and "LOW" matches
    // twice, is not a number, and so throws with the list.
    if (type == kOfxParamTypeChoice) {
        const std::vector<std::string> options = props.strings(kOfxParamPropChoiceOption);
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i] == text) return int(i);
        int found = -1, matches = 0;
        for (std::size_t i = 0; i < options.size(); ++i)
            if (lower(options[i]) == lower(text)) found = int(i), ++matches;
        if (matches == 1) return found;
        int index = 0;
        if (parseInt(text, index) && index >= 0 && std::size_t(index) < options.size()) return index;
        std::string list;
        for (std::size_t i = 0; i < options.size(); ++i)
            list += (i ? ", " : "") + std::to_string(i) + " \"" + options[i] + "\"";
        throw std::runtime_error(name + " has no option \"" + text + "\" (options: " + list + ").");
    }
    if (type == kOfxParamTypeString) return text;
    if (type == kOfxParamTypePushButton) throw std::runtime_error(name + " is a push button and holds no value.");
    // Any remaining type is named a page unless it is a group.
    throw std::runtime_error(name + " is a " + (type == kOfxParamTypeGroup ? std::string("group") : std::string("page")) +
                             " and holds no value.");
}

// kOfxStatReplyDefault counts as accepted. On refusal, the host's persistent message is preferred
// over the bare status number.
void applyEdit(Host& host, const ParamEdit& edit) {
    const Value v = editValue(host, edit.name, edit.value);
    const Status s = host.userEdit(edit.name, v);
    if (s != kOfxStatOK && s != kOfxStatReplyDefault) {
        std::string why = "status " + std::to_string(s);
        if (const auto m = host.persistentMessage()) why = m->text;
        throw std::runtime_error("The plug-in refused the edit " + edit.name + "=" + edit.value + ": " + why);
    }
}

// --- projects --------------------------------------------------------------

namespace {

// Any other variant alternative, such as a pointer, is written as JSON null.
Json jsonOf(const Value& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    return nullptr;
}

// A project value as the parameter's kind, or nullopt when it is of another kind.
std::optional<Value> valueOf(const Json& j, ValueKind kind) {
    // Double accepts any JSON number, integers included. Int accepts booleans as 1 or 0 but not
    // 2.0, since that is not a JSON integer.
    switch (kind) {
        case ValueKind::Double:
            if (j.is_number()) return Value(j.get<double>());
            break;
        case ValueKind::Int:
            // Range is checked before narrowing, so 3000000000 is refused instead of wrapping.
            if (j.is_number_integer() && j.get<long long>() >= INT32_MIN && j.get<long long>() <= INT32_MAX)
                return Value(int(j.get<long long>()));
            if (j.is_boolean()) return Value(j.get<bool>() ? 1 : 0);
            break;
        case ValueKind::String:
            if (j.is_string()) return Value(j.get<std::string>());
            break;
        case ValueKind::None:
            break;
    }
    return std::nullopt;
}

// Phrases placed after "needs" in project error messages.
const char* kindText(ValueKind kind) {
    switch (kind) {
        case ValueKind::Double: return "a number";
        case ValueKind::Int: return "a whole number";
        case ValueKind::String: return "a string";
        case ValueKind::None: break;
    }
    return "no value";
}

}  // namespace

// Parameters without a value are skipped. ordered_json keeps the host's parameter order in the
// output.
std::string projectText(const Host& host) {
    Json params = Json::object();
    for (const std::string& name : host.paramNames()) {
        const Param& p = host.param(name);
        if (p.kind() == ValueKind::None) continue;
        if (p.animated()) {
            Json keys = Json::array();
            for (const Key& k : p.keys()) keys.push_back(Json::array({k.time, jsonOf(k.value)}));
            params[name] = std::move(keys);
        } else {
            params[name] = jsonOf(p.constant());
        }
    }
    Json root = Json::object();
    root["params"] = std::move(params);
    // JSON text is UTF-8; a string that is not cannot be kept byte for byte, so
    // it is refused rather than altered.
    try {
        // The strict handler throws type_error on invalid UTF-8; the output ends with a newline.
        return root.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
    } catch (const Json::type_error&) {
        throw std::runtime_error("Cannot save the project: a text parameter is not valid UTF-8.");
    }
}

// Works in two passes: every entry is checked into pending, and only then applied, so an error
// anywhere throws before any value is set. Unknown names only add warnings, which are returned.
std::vector<std::string> applyProjectText(Host& host, const std::string& text, const std::string& source) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string detail = e.what();
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
        if (const std::size_t close = detail.find("] "); close != std::string::npos) detail = detail.substr(close + 2);
        throw std::runtime_error("Project " + source + " is not valid JSON: " + detail);
    }
    if (!root.is_object() || !root.contains("params") || !root["params"].is_object())
        throw std::runtime_error("Project " + source + " has no \"params\" object.");

    struct Pending {
        std::string name;
        std::optional<Value> constant;
        std::vector<std::pair<double, Value>> keys;
    };
    std::vector<Pending> pending;
    std::vector<std::string> warnings;
    const std::vector<std::string> names = host.paramNames();
    for (const auto& [name, j] : root["params"].items()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            warnings.push_back("Project " + source + ": unknown parameter \"" + name + "\" ignored.");
            continue;
        }
        const Param& p = host.param(name);
        // bad always throws, so no code after a call runs with invalid input.
        auto bad = [&](const std::string& what) {
            throw std::runtime_error("Project " + source + ": " + name + " needs " + what + ".");
        };
        if (p.kind() == ValueKind::None) bad("no value (it is a push button, group or page)");
        Pending item{name, std::nullopt, {}};
        // An array means keyframes. They are taken in file order, with no sorting or duplicate
        // check here.
        if (j.is_array()) {
            if (!p.canAnimate()) bad(std::string(kindText(p.kind())) + " (it does not animate)");
            if (j.empty()) bad("at least one [time, value] key");
            for (const Json& key : j) {
                // Each key's time must be a finite number.
                if (!key.is_array() || key.size() != 2 || !key[0].is_number() || !std::isfinite(key[0].get<double>()))
                    bad("keyframes as [time, value] pairs");
                const std::optional<Value> v = valueOf(key[1], p.kind());
                if (!v) bad(std::string("keyframes whose values are ") + kindText(p.kind()));
                item.keys.emplace_back(key[0].get<double>(), *v);
            }
        } else {
            item.constant = valueOf(j, p.kind());
            if (!item.constant) bad(kindText(p.kind()));
        }
        pending.push_back(std::move(item));
    }
    for (const Pending& item : pending) {
        // A constant is set first, then any keys.
        if (item.constant) host.setValue(item.name, *item.constant);
        for (const auto& [time, value] : item.keys) host.setKey(item.name, time, value);
    }
    return warnings;
}

// Separates a missing path from one that is not a regular file before opening, and reads in binary
// so the bytes reach the parser unchanged.
std::vector<std::string> loadProject(Host& host, const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("Cannot read project " + path + ": " +
                                 (std::filesystem::exists(path, error) ? "not a file" : "no such file") + ".");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read project " + path + ": " + std::strerror(errno) + ".");
    std::ostringstream text;
    text << in.rdbuf();
    // Only a real read error is reported here; an empty file reaches the parser and fails as
    // invalid JSON.
    if (in.bad()) throw std::runtime_error("Cannot read project " + path + ": read error.");
    return applyProjectText(host, text.str(), path);
}

// Loops over partial writes, and commit is reached only after every byte has been written.
void writeFileAtomically(const std::string& path, const std::string& text) {
    TemporaryFile file(path);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno) + ".");
        done += std::size_t(n);
    }
    file.commit();
}

}  // namespace quil::runner

#include "runner/cli/project.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "ofx/ofx.h"
#include "runner/cli/temporary_file.h"

namespace quil::runner {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

const Param& findParam(const Host& host, const std::string& name) {
    for (const std::string& n : host.paramNames())
        if (n == name) return host.param(name);
    throw std::runtime_error("Unknown parameter \"" + name + "\".");
}

bool parseDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

bool parseInt(const std::string& text, int& out) {
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(begin, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

std::string number(double v) { return describe(Value(v)); }

}  // namespace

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
        if (t == "1" || t == "true" || t == "on" || t == "yes") return 1;
        if (t == "0" || t == "false" || t == "off" || t == "no") return 0;
        throw std::runtime_error(name + " takes on or off (1, 0, true, false, yes, no), not \"" + text + "\".");
    }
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
    throw std::runtime_error(name + " is a " + (type == kOfxParamTypeGroup ? std::string("group") : std::string("page")) +
                             " and holds no value.");
}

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

// Written with the parameters in definition order. Read into a sorted map:
// JSON gives object members no order, and an order-keeping map finds each
// member by a linear search, which makes reading an object of n members take
// n * n steps.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

// A project holds the parameter values and the track text (at most 10,000
// frames, about 1.4 MB as JSON); the plug-in writes no keys, so real projects
// stay within about 2 MB and 16 MB leaves room for hand-written keys, notes
// and later versions. Parsed, a hostile file of small values takes about 27
// times its size (16 MB of "[]," about 450 MB and some seconds), so the bound
// keeps it near what decoding one large layer image takes.
constexpr std::size_t kMaxProjectBytes = std::size_t(16) << 20;
// A project uses four levels (the file, "params", a key list, a key). Writing
// recurses once per level, so the depth of kept members is bounded too.
constexpr int kMaxProjectDepth = 64;

[[noreturn]] void tooLarge(const std::string& source) {
    throw std::runtime_error("Project " + source + " is larger than 16 MB.");
}

// The project in `text` as an object with a "params" object. Throws the
// messages of applyProjectText.
ReadJson parseProject(const std::string& text, const std::string& source) {
    if (text.size() > kMaxProjectBytes) tooLarge(source);
    struct TooDeep {};
    ReadJson root;
    try {
        // depth: the number of arrays and objects around the one starting.
        root = ReadJson::parse(text, [](int depth, ReadJson::parse_event_t event, ReadJson&) {
            if ((event == ReadJson::parse_event_t::object_start || event == ReadJson::parse_event_t::array_start) &&
                depth >= kMaxProjectDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        throw std::runtime_error("Project " + source + " nests arrays and objects deeper than " +
                                 std::to_string(kMaxProjectDepth) + " levels.");
    } catch (const ReadJson::exception& e) {
        // Syntax errors and numbers beyond a double ("number overflow parsing
        // '1e400'"), without the library's "[json.exception.parse_error.101] ".
        std::string detail = e.what();
        if (const std::size_t close = detail.find("] "); close != std::string::npos) detail = detail.substr(close + 2);
        throw std::runtime_error("Project " + source + " is not valid JSON: " + detail);
    }
    if (!root.is_object() || !root.contains("params") || !root.at("params").is_object())
        throw std::runtime_error("Project " + source + " has no \"params\" object.");
    return root;
}

// The whole text of the regular file `path`, refused past the size limit.
std::string readProjectFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("Cannot read project " + path + ": " +
                                 (std::filesystem::exists(path, error) ? "not a file" : "no such file") + ".");
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxProjectBytes) tooLarge(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read project " + path + ": " + std::strerror(errno) + ".");
    // Read in pieces, so a file that grew since its size was taken is still
    // refused before it fills memory.
    std::string text;
    char piece[1 << 16];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, std::size_t(in.gcount()));
        if (text.size() > kMaxProjectBytes) tooLarge(path);
    }
    if (in.bad()) throw std::runtime_error("Cannot read project " + path + ": read error.");
    return text;
}

Json jsonOf(const Value& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    return nullptr;
}

// A project value as the parameter's kind, or nullopt when it is of another kind.
std::optional<Value> valueOf(const ReadJson& j, ValueKind kind) {
    switch (kind) {
        case ValueKind::Double:
            if (j.is_number()) return Value(j.get<double>());
            break;
        case ValueKind::Int:
            // The parser keeps whole numbers of 0 and above unsigned (to 2^64 - 1)
            // and the others signed; a signed view of a large unsigned one wraps.
            if (j.is_number_unsigned()) {
                if (j.get<std::uint64_t>() <= std::uint64_t(INT32_MAX)) return Value(int(j.get<std::uint64_t>()));
            } else if (j.is_number_integer()) {
                const std::int64_t v = j.get<std::int64_t>();
                if (v >= INT32_MIN && v <= INT32_MAX) return Value(int(v));
            }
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

const char* kindText(ValueKind kind) {
    switch (kind) {
        case ValueKind::Double: return "a number";
        case ValueKind::Int: return "a whole number";
        case ValueKind::String: return "a string";
        case ValueKind::None: break;
    }
    return "no value";
}

// Appends a member whose name the object does not hold yet. The order-keeping
// object's own insert searches it for the name first.
void append(Json& object, const std::string& name, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(name, std::move(value));
}

// A value read into the sorted form, in the written form.
Json written(const ReadJson& j) {
    switch (j.type()) {
        case ReadJson::value_t::object: {
            Json object = Json::object();
            for (const auto& [name, value] : j.items()) append(object, name, written(value));
            return object;
        }
        case ReadJson::value_t::array: {
            Json array = Json::array();
            for (const ReadJson& value : j) array.push_back(written(value));
            return array;
        }
        case ReadJson::value_t::string: return j.get_ref<const std::string&>();
        case ReadJson::value_t::boolean: return j.get<bool>();
        case ReadJson::value_t::number_integer: return j.get<std::int64_t>();
        case ReadJson::value_t::number_unsigned: return j.get<std::uint64_t>();
        case ReadJson::value_t::number_float: return j.get<double>();
        default: return nullptr;  // null (binary and discarded values do not come from text)
    }
}

// The project text for `host`, keeping what `previous` (when given) holds that
// the instance does not own.
std::string projectTextKeeping(const Host& host, const ReadJson* previous) {
    const std::vector<std::string> names = host.paramNames();
    Json params = Json::object();
    for (const std::string& name : names) {
        const Param& p = host.param(name);
        if (p.kind() == ValueKind::None) continue;
        if (p.animated()) {
            Json keys = Json::array();
            for (const Key& k : p.keys()) keys.push_back(Json::array({k.time, jsonOf(k.value)}));
            append(params, name, std::move(keys));
        } else {
            append(params, name, jsonOf(p.constant()));
        }
    }
    if (previous) {
        const std::unordered_set<std::string> own(names.begin(), names.end());
        for (const auto& [name, value] : previous->at("params").items())
            if (!own.count(name)) append(params, name, written(value));
    }
    Json root = Json::object();
    append(root, "params", std::move(params));
    if (previous)
        for (const auto& [name, value] : previous->items())
            if (name != "params") append(root, name, written(value));
    // JSON text is UTF-8; a string that is not cannot be kept byte for byte, so
    // it is refused rather than altered.
    try {
        return root.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
    } catch (const Json::type_error&) {
        throw std::runtime_error("Cannot save the project: a text parameter is not valid UTF-8.");
    }
}

}  // namespace

std::string projectText(const Host& host) { return projectTextKeeping(host, nullptr); }

std::string projectText(const Host& host, const std::string& previous, const std::string& source) {
    const ReadJson old = parseProject(previous, source);
    return projectTextKeeping(host, &old);
}

std::vector<std::string> applyProjectText(Host& host, const std::string& text, const std::string& source) {
    const ReadJson root = parseProject(text, source);

    struct Pending {
        std::string name;
        std::optional<Value> constant;
        std::vector<std::pair<double, Value>> keys;
    };
    std::vector<Pending> pending;
    std::vector<std::string> warnings;
    const std::vector<std::string> list = host.paramNames();
    const std::unordered_set<std::string> names(list.begin(), list.end());
    for (const auto& [name, j] : root.at("params").items()) {
        if (!names.count(name)) {
            warnings.push_back("Project " + source + ": unknown parameter \"" + name + "\" ignored.");
            continue;
        }
        const Param& p = host.param(name);
        auto bad = [&, name = name](const std::string& what) {  // a copy: a lambda cannot capture a binding
            throw std::runtime_error("Project " + source + ": " + name + " needs " + what + ".");
        };
        if (p.kind() == ValueKind::None) bad("no value (it is a push button, group or page)");
        Pending item{name, std::nullopt, {}};
        if (j.is_array()) {
            if (!p.canAnimate()) bad(std::string(kindText(p.kind())) + " (it does not animate)");
            if (j.empty()) bad("at least one [time, value] key");
            for (const ReadJson& key : j) {
                if (!key.is_array() || key.size() != 2 || !key[0].is_number() || !std::isfinite(key[0].get<double>()))
                    bad("keyframes as [time, value] pairs");
                const std::optional<Value> v = valueOf(key[1], p.kind());
                if (!v) bad(std::string("keyframes whose values are ") + kindText(p.kind()));
                item.keys.emplace_back(key[0].get<double>(), *v);
            }
            // In time order each key lands after the others: a key store kept
            // sorted then takes n keys in n log n steps, not n * n. Stable, so
            // of two keys at one time the later in the file still wins.
            std::stable_sort(item.keys.begin(), item.keys.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
            item.constant = valueOf(j, p.kind());
            if (!item.constant) bad(kindText(p.kind()));
        }
        pending.push_back(std::move(item));
    }
    for (const Pending& item : pending) {
        if (item.constant) host.setValue(item.name, *item.constant);
        for (const auto& [time, value] : item.keys) host.setKey(item.name, time, value);
    }
    return warnings;
}

std::vector<std::string> loadProject(Host& host, const std::string& path) {
    return applyProjectText(host, readProjectFile(path), path);
}

void saveProject(const Host& host, const std::string& path) {
    std::error_code error;
    const std::string text =
        std::filesystem::exists(path, error) ? projectText(host, readProjectFile(path), path) : projectText(host);
    writeFileAtomically(path, text);
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    TemporaryFile file(path);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno) + ".");
        done += std::size_t(n);
    }
    file.commit();
}

}  // namespace quil::runner

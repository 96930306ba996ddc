/*
 * Converts the studio's three scene layers to and from a versioned JSON preset. encodePreset
 * writes each layer as one object under "layers" next to "version" 1, refusing non-finite numbers
 * and text JSON cannot encode. decodePreset checks size, syntax, version and a count of exactly
 * three layers, then reads each object over a copy of the current layers through LayerReader,
 * which enforces presence, type and range per member and supplies defaults for the optional ones.
 * Every failure throws std::runtime_error with a short message.
 */
#include "studio/preset.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "media/catalog.h"
#include "studio/library_text.h"

namespace quil {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kMaxRefraction = 1.0 / 12.0;

// nlohmann writes NaN and infinities as null, which the reader would refuse as neither number nor
// boolean, so saving throws instead.
double finiteOrThrow(double v) {
    if (!std::isfinite(v)) throw std::runtime_error("Cannot save preset.");
    return v;
}

Json layerObject(const SceneLayer& l) {
    const Layer& p = l.placement;
    Json o = Json::object();
    o["asset"] = l.asset;
    o["file"] = l.file;
    o["name"] = l.name;
    o["enabled"] = l.enabled;
    o["glass"] = l.glass;
    o["x"] = finiteOrThrow(p.x);
    o["y"] = finiteOrThrow(p.y);
    o["scale"] = finiteOrThrow(p.size);
    o["rotation"] = finiteOrThrow(p.angle);
    o["near"] = finiteOrThrow(p.parallax);
    o["depthZoom"] = p.depthZoom;
    o["loop"] = l.loop;
    o["videoStart"] = finiteOrThrow(l.videoStart);
    o["videoOffset"] = finiteOrThrow(l.videoOffset);
    o["opacity"] = finiteOrThrow(p.opacity);
    o["blendMode"] = p.blendMode;
    o["exposure"] = finiteOrThrow(p.exposure);
    o["flipH"] = p.flipH;
    o["flipV"] = p.flipV;
    o["blur"] = finiteOrThrow(l.blur);
    o["blurStyle"] = l.blurStyle;
    o["tiltX"] = finiteOrThrow(l.tiltX);
    o["tiltY"] = finiteOrThrow(l.tiltY);
    o["refraction"] = finiteOrThrow(l.refraction);
    o["dispersion"] = finiteOrThrow(l.dispersion);
    o["clarity"] = finiteOrThrow(l.clarity);
    return o;
}

// Reads the members of one layer object, in the order of the table in preset.h.
class LayerReader {
public:
    explicit LayerReader(const Json& object) : object_(object) {}

    // A required numeric or boolean member.
    double number(const char* key, double lo, double hi) const {
        const auto it = object_.find(key);
        if (it == object_.end()) throw std::runtime_error("Invalid preset value.");
        return checked(*it, lo, hi);
    }
    // An optional one: `absent` when the member is missing.
    double number(const char* key, double lo, double hi, double absent) const {
        const auto it = object_.find(key);
        return it == object_.end() ? absent : checked(*it, lo, hi);
    }
    // Integer members: truncated toward zero first, so the range applies to
    // the integer (60.7 is 60, inside 0..60; -0.5 is 0).
    std::int32_t integer(const char* key, int lo, int hi) const {
        const auto it = object_.find(key);
        if (it == object_.end()) throw std::runtime_error("Invalid preset value.");
        return truncated(*it, lo, hi);
    }
    std::int32_t integer(const char* key, int lo, int hi, std::int32_t absent) const {
        const auto it = object_.find(key);
        return it == object_.end() ? absent : truncated(*it, lo, hi);
    }
    // Any number from 0 to 1 is accepted and any nonzero value reads true, so 0.5 is true; a JSON
    // boolean reads as 0 or 1.
    bool flag(const char* key) const { return number(key, 0, 1) != 0; }
    bool flag(const char* key, bool absent) const { return number(key, 0, 1, absent ? 1 : 0) != 0; }

    std::string text(const char* key) const {
        const auto it = object_.find(key);
        if (it == object_.end() || !it->is_string()) throw std::runtime_error("Invalid preset path/name.");
        const std::string& s = it->get_ref<const std::string&>();
        // Length is counted in UTF-16 units against kMaxPresetStringUnits; a missing member or one
        // that is not a string is refused with the same message.
        if (utf16Length(s) > kMaxPresetStringUnits) throw std::runtime_error("Invalid preset path/name.");
        return s;
    }

private:
    static std::int32_t truncated(const Json& v, int lo, int hi) {
        // Example: 6.9 for blendMode truncates to 6, which lies outside 0..5 and is refused.
        const double d = std::trunc(numeric(v));
        if (!std::isfinite(d) || d < lo || d > hi) throw std::runtime_error("Preset value out of range.");
        return static_cast<std::int32_t>(d);
    }

    static double checked(const Json& v, double lo, double hi) {
        const double d = numeric(v);
        if (!std::isfinite(d) || d < lo || d > hi) throw std::runtime_error("Preset value out of range.");
        return d;
    }

    // A JSON number or boolean (true = 1) as a double.
    static double numeric(const Json& v) {
        double d = 0;
        if (v.is_boolean()) {
            d = v.get<bool>() ? 1 : 0;
        } else if (v.is_number()) {
            // JSON integers are read through double as well, so one check covers both kinds of
            // number.
            d = v.get<double>();
        } else {
            throw std::runtime_error("Invalid preset value.");
        }
        return d;
    }

    // Held by reference: a reader must not outlive the JSON object it was built on.
    const Json& object_;
};

void readLayer(const Json& object, SceneLayer& l) {
    if (!object.is_object()) throw std::runtime_error("Invalid layer preset.");
    const LayerReader r(object);
    Layer& p = l.placement;
    // The asset index has to name an entry inside the catalog.
    l.asset = r.integer("asset", 0, kCatalogSize - 1);
    l.file = r.text("file");
    l.name = r.text("name");
    l.enabled = r.flag("enabled");
    l.glass = r.integer("glass", 0, 9);
    p.x = r.number("x", -2, 3);
    p.y = r.number("y", -2, 3);
    p.size = r.number("scale", 0.02, 3);
    p.angle = r.number("rotation", -360, 360);
    p.parallax = r.number("near", 0, 8);
    // Optional members and their defaults: depthZoom false, loop true, videoStart 0, videoOffset
    // 0, blendMode 0 and clarity 80; every other member is required.
    p.depthZoom = r.flag("depthZoom", false);
    l.loop = r.flag("loop", true);
    l.videoStart = r.number("videoStart", -1000000, 1000000, 0);
    l.videoOffset = r.number("videoOffset", 0, 100000, 0);
    p.opacity = r.number("opacity", 0, 1);
    p.blendMode = r.integer("blendMode", 0, 5, 0);
    p.exposure = r.number("exposure", -6, 6);
    p.flipH = r.flag("flipH");
    p.flipV = r.flag("flipV");
    l.blur = r.number("blur", 0, 160);
    l.blurStyle = r.integer("blurStyle", 0, 3);
    l.tiltX = r.number("tiltX", -180, 180);
    l.tiltY = r.number("tiltY", -180, 180);
    l.refraction = r.number("refraction", 0, kMaxRefraction);
    l.dispersion = r.number("dispersion", 0, 0.5);
    l.clarity = r.number("clarity", 0, 100, 80);
    // The source may differ from what the studio shows: load it again.
    l.mediaChanged = true;
    // The cached images are dropped so that nothing drawn from the old source is shown again.
    l.image.reset();
    l.unblurred.reset();
}

}  // namespace

std::string encodePreset(const SceneLayers& layers) {
    Json all = Json::array();
    for (const SceneLayer& l : layers) all.push_back(layerObject(l));
    Json top = Json::object();
    top["version"] = 1;
    top["layers"] = std::move(all);
    try {
        return top.dump();
    } catch (const nlohmann::json::exception&) {
        // Text fields that are not valid UTF-8.
        throw std::runtime_error("Cannot save preset.");
    }
}

SceneLayers decodePreset(std::string_view text, const SceneLayers& current) {
    if (text.size() > kMaxPresetBytes) throw std::runtime_error("Preset is too large.");
    // Parsing without exceptions turns malformed text into a discarded value, refused just below
    // like any other unsupported document.
    const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("Unsupported preset.");
    const auto version = doc.find("version");
    // The version must equal the number 1, so 1.0 passes, while a string "1" or any other number
    // is refused.
    const bool versionOne = version != doc.end() && version->is_number() && version->get<double>() == 1;
    const auto layers = doc.find("layers");
    if (!versionOne || layers == doc.end() || !layers->is_array() || layers->size() != 3) {
        throw std::runtime_error("Unsupported preset.");
    }
    // Starting from the current layers keeps every field the preset does not carry; a throw while
    // reading leaves current itself unchanged, and the partly filled copy is never returned.
    SceneLayers result = current;
    for (std::size_t i = 0; i < 3; ++i) readLayer((*layers)[i], result[i]);
    return result;
}

}  // namespace quil

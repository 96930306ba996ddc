/*
 * Builds the plain-text reports that describe a loaded plug-in: its identity and capabilities from
 * the effect descriptor, and its parameters page by page. identityReport reads the descriptor and
 * each described clip into aligned "name: value" lines. pageReport walks each page's child list,
 * nests group members under their group depth first, and then lists whatever no page reached. Both
 * use the helpers here for the text: number() and quoted() format values, typeWord() and
 * shortName() drop the standard prefixes, and line() gives one row per parameter.
 */
#include "runner/cli/report.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <charconv>
#include <cfloat>
#include <climits>
#include <set>
#include <sstream>

#include "ofx/ofx.h"

namespace quil::runner {

namespace {

// Formats with std::to_chars, which gives the shortest text that reads back as the same double
// (0.1 becomes "0.1"). An unbounded limit of ±DBL_MAX reads as "max" or "-max" instead of a
// 309-digit number.
std::string number(double v) {
    if (v == DBL_MAX) return "max";
    if (v == -DBL_MAX) return "-max";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// INT_MIN prints as "-max" to match the double form, although it is one less than -INT_MAX.
std::string number(int v) {
    if (v == INT_MAX) return "max";
    if (v == INT_MIN) return "-max";
    return std::to_string(v);
}

// Only newline, double quote and backslash are escaped, so a label stays on one line: a"b becomes
// "a\"b". Other control characters pass through unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& items, bool quote) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + (quote ? quoted(s) : s);
    return out;
}

// "OfxParamTypeDouble" -> "double", "OfxParamTypePushButton" -> "push button".
std::string typeWord(const std::string& type) {
    // 12 is the length of "OfxParamType". Each capital starts a new lower-case word, so
    // consecutive capitals split apart: "RGBA" becomes "r g b a".
    std::string t = type.rfind("OfxParamType", 0) == 0 ? type.substr(12) : type;
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (i > 0) out += ' ';
            out += char(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// Strips a standard prefix: "OfxImageEffectContextFilter" -> "Filter".
std::string shortName(const std::string& s, const std::string& prefix) {
    // rfind with position 0 tests only for a leading match. Text without the prefix is returned
    // unchanged.
    return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
}

// A descriptor that lacks the property gets an empty list, which prints as an empty field.
std::vector<std::string> stringsOr(const PropertySet& p, const char* name) {
    return p.has(name) ? p.strings(name) : std::vector<std::string>{};
}

std::string valueText(const Param& p, const Value& v) {
    const std::string& type = p.type();
    // Boolean and choice values are held as int. std::get throws std::bad_variant_access if the
    // variant holds anything else.
    if (type == kOfxParamTypeBoolean) return std::get<int>(v) ? "on" : "off";
    if (type == kOfxParamTypeChoice) {
        const int i = std::get<int>(v);
        const auto options = p.props().strings(kOfxParamPropChoiceOption);
        std::string s = std::to_string(i);
        // Value 2 with options A, B, C gives "2 (C)". An index outside the options prints the bare
        // number.
        if (i >= 0 && std::size_t(i) < options.size()) s += " (" + options[std::size_t(i)] + ")";
        return s;
    }
    // For the remaining types the text follows whichever alternative the variant holds. If none
    // matches, the text is empty.
    if (const double* d = std::get_if<double>(&v)) return number(*d);
    if (const int* n = std::get_if<int>(&v)) return std::to_string(*n);
    if (const std::string* s = std::get_if<std::string>(&v)) return quoted(*s);
    return "";
}

std::string line(Host& host, const Param& p, int depth) {
    const PropertySet& props = p.props();
    std::ostringstream out;
    // Indents two spaces per depth level, so depth 2 gives four spaces.
    out << std::string(std::size_t(depth) * 2, ' ') << p.name() << "  " << typeWord(p.type()) << " "
        << quoted(props.stringAt(kOfxPropLabel));
    if (p.kind() != ValueKind::None) {
        // Shows the value at the host's current time, not at any fixed frame.
        out << "  = " << valueText(p, p.valueAt(host.time()));
        if (p.animated()) out << " (animated, " << p.keys().size() << " keys)";
        const Property& def = props.at(kOfxParamPropDefault);
        // Only the first default value is shown, so a multi-dimensional parameter shows just its
        // first component.
        if (!def.values.empty()) out << "  default " << valueText(p, def.values.front());
    }
    if (p.type() == kOfxParamTypeDouble) {
        out << "  range [" << number(props.doubleAt(kOfxParamPropMin)) << ", " << number(props.doubleAt(kOfxParamPropMax))
            << "]  display [" << number(props.doubleAt(kOfxParamPropDisplayMin)) << ", "
            << number(props.doubleAt(kOfxParamPropDisplayMax)) << "]  digits " << props.intAt(kOfxParamPropDigits);
    } else if (p.type() == kOfxParamTypeInteger) {
        out << "  range [" << number(props.intAt(kOfxParamPropMin)) << ", " << number(props.intAt(kOfxParamPropMax))
            << "]  display [" << number(props.intAt(kOfxParamPropDisplayMin)) << ", "
            << number(props.intAt(kOfxParamPropDisplayMax)) << "]";
    } else if (p.type() == kOfxParamTypeChoice) {
        out << "  options [" << joined(props.strings(kOfxParamPropChoiceOption), true) << "]";
    } else if (p.type() == kOfxParamTypeString) {
        out << "  " << shortName(props.stringAt(kOfxParamPropStringMode), "OfxParamStringIs");
    } else if (p.type() == kOfxParamTypeGroup) {
        out << (props.intAt(kOfxParamPropGroupOpen) ? "  open" : "  closed");
    }
    if (props.intAt(kOfxParamPropSecret)) out << "  [hidden]";
    if (!props.intAt(kOfxParamPropEnabled)) out << "  [disabled]";
    return out.str();
}

}  // namespace

std::string identityReport(Host& host) {
    const OfxPlugin& plugin = host.plugin();
    const PropertySet& d = host.descriptor();
    std::ostringstream out;
    out << d.stringAt(kOfxPropLabel) << " " << plugin.pluginVersionMajor << "." << plugin.pluginVersionMinor << " ("
        << (plugin.pluginIdentifier ? plugin.pluginIdentifier : "") << ")\n";
    out << "  binary:               " << host.library().file().string() << "\n";
    out << "  grouping:             " << d.stringAt(kOfxImageEffectPluginPropGrouping) << "\n";
    out << "  description:          " << d.stringAt(kOfxPropPluginDescription) << "\n";
    std::vector<std::string> contexts, depths;
    for (const auto& c : stringsOr(d, kOfxImageEffectPropSupportedContexts))
        contexts.push_back(shortName(c, "OfxImageEffectContext"));
    for (const auto& c : stringsOr(d, kOfxImageEffectPropSupportedPixelDepths))
        depths.push_back(shortName(c, "OfxBitDepth"));
    out << "  contexts:             " << joined(contexts, false) << "\n";
    out << "  pixel depths:         " << joined(depths, false) << "\n";
    out << "  render thread safety: " << shortName(d.stringAt(kOfxImageEffectPluginRenderThreadSafety), "OfxImageEffectRender")
        << "\n";
    out << "  host frame threading: " << (d.intAt(kOfxImageEffectPluginPropHostFrameThreading) ? "yes" : "no") << "\n";
    out << "  tiles:                " << (d.intAt(kOfxImageEffectPropSupportsTiles) ? "yes" : "no") << "\n";
    out << "  multi-resolution:     " << (d.intAt(kOfxImageEffectPropSupportsMultiResolution) ? "yes" : "no") << "\n";
    out << "  temporal clip access: " << (d.intAt(kOfxImageEffectPropTemporalClipAccess) ? "yes" : "no") << "\n";
    out << "  OpenCL rendering:     " << d.stringAt(kOfxImageEffectPropOpenCLRenderSupported) << "\n";
    // The overlay counts as present when either interact entry point is set.
    const bool overlay = d.pointerAt(kOfxImageEffectPluginPropOverlayInteractV1) ||
                         d.pointerAt(kOfxImageEffectPluginPropOverlayInteractV2);
    out << "  overlay:              " << (overlay ? "yes" : "no") << "\n";
    for (const std::string& clip : host.clipNames()) {
        const PropertySet& c = host.describedClip(clip);
        std::vector<std::string> comps;
        for (const auto& s : stringsOr(c, kOfxImageEffectPropSupportedComponents))
            comps.push_back(shortName(s, "OfxImageComponent"));
        // Pads "clip NAME:" so that the component lists line up for names shorter than 16
        // characters. A longer name is followed by a single space.
        out << "  clip " << clip << ":" << std::string(clip.size() < 16 ? 16 - clip.size() : 1, ' ') << joined(comps, false)
            << (c.intAt(kOfxImageEffectPropTemporalClipAccess) ? ", temporal access" : "")
            << (c.intAt(kOfxImageClipPropOptional) ? ", optional" : "") << "\n";
    }
    return out.str();
}

std::string pageReport(Host& host) {
    std::vector<const Param*> all;
    for (const std::string& name : host.paramNames()) all.push_back(&host.param(name));
    std::set<std::string> shown;
    std::ostringstream out;

    // A parameter, then (for groups) its members, depth first.
    std::function<void(std::ostream&, const Param&, int)> emit = [&](std::ostream& o, const Param& p, int depth) {
        // Inserting before recursing means each parameter is printed at most once. It also stops
        // the recursion when parent links form a cycle.
        if (!shown.insert(p.name()).second) return;
        o << line(host, p, depth) << "\n";
        if (p.type() != kOfxParamTypeGroup) return;
        // Children are found by scanning every parameter for a matching parent name, so members
        // appear in the host's paramNames order, not in any order the group declares.
        for (const Param* child : all)
            if (child->props().stringAt(kOfxParamPropParent) == p.name()) emit(o, *child, depth + 1);
    };

    for (const Param* page : all) {
        if (page->type() != kOfxParamTypePage) continue;
        // Marking the page as shown keeps the later passes from listing it as not on a page.
        shown.insert(page->name());
        out << "page " << page->name() << " " << quoted(page->props().stringAt(kOfxPropLabel))
            << (page->props().intAt(kOfxParamPropSecret) ? "  [hidden]" : "") << "\n";
        for (const std::string& child : page->props().strings(kOfxParamPropPageChild)) {
            const auto it = std::find_if(all.begin(), all.end(), [&](const Param* p) { return p->name() == child; });
            // Skip-row and skip-column entries are layout markers, not parameters, so they are not
            // reported as missing.
            if (it != all.end()) emit(out, **it, 1);
            else if (child != kOfxParamPageSkipRow && child != kOfxParamPageSkipColumn)
                out << "  " << child << "  (no such parameter)\n";
        }
    }
    // Top-level parameters no page lists, then members of groups that are
    // nowhere themselves (a parent that does not exist).
    std::ostringstream rest;
    // The first pass lists top-level parameters that no page reached, together with their nested
    // members.
    for (const Param* p : all)
        if (!shown.count(p->name()) && p->props().stringAt(kOfxParamPropParent).empty()) emit(rest, *p, 1);
    // The second pass catches what is still unshown: members whose parent does not exist, or
    // members of groups in a parent cycle. They print at depth 1, with their own members nested
    // under them.
    for (const Param* p : all)
        if (!shown.count(p->name())) emit(rest, *p, 1);
    // The heading appears only when something is left over.
    if (!rest.str().empty()) out << "not on a page\n" << rest.str();
    return out.str();
}

}  // namespace quil::runner

/*
 * Parses script text into ScriptStep records without running any of them. parseScript splits on
 * ';', trims each step, takes its first word as the kind and reads the rest through the helpers.
 * number reads a whole finite number, takeModifiers a trailing " with KEYS" and labelBy "LABEL by
 * N...". The first unreadable step throws, so a script is parsed whole or not at all.
 */
#include "studio/window/script.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quil::window {

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The whole text as a finite number (C conventions, whatever the locale).
bool number(const std::string& text, double* out) {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    // from_chars rejects a leading '+' and out-of-range values such as 1e400; isfinite also turns
    // away "inf" and "nan", which from_chars accepts.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), *out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(*out);
}

// "ctrl+shift" and the like into Modifier bits; -1 for an unknown name.
int modifierBits(const std::string& text) {
    int bits = 0;
    std::size_t from = 0;
    // Reading up to size() includes the last name; an empty name, as in "ctrl+" or "ctrl++alt", is
    // unknown and gives -1.
    while (from <= text.size()) {
        std::size_t end = text.find('+', from);
        if (end == std::string::npos) end = text.size();
        const std::string name = trimmed(text.substr(from, end - from));
        from = end + 1;
        if (name == "ctrl") bits |= ScriptStep::Ctrl;
        else if (name == "shift") bits |= ScriptStep::Shift;
        else if (name == "alt") bits |= ScriptStep::Alt;
        else if (name == "super") bits |= ScriptStep::Super;
        else return -1;
    }
    return bits;
}

// Splits "REST with KEYS" into REST and the modifier bits; false for unknown keys.
bool takeModifiers(std::string& rest, int& bits) {
    bits = 0;
    // The last " with " counts: "Slider by 3 4 with ctrl+shift" leaves "Slider by 3 4" and bits 3.
    const std::size_t with = rest.rfind(" with ");
    if (with == std::string::npos) return true;
    bits = modifierBits(rest.substr(with + 6));
    rest = trimmed(rest.substr(0, with));
    return bits >= 0;
}

// "LABEL by N1 [N2]": the label and `count` numbers; false when malformed.
bool labelBy(const std::string& rest, int count, std::string& label, double* numbers) {
    // The last " by " counts, so a label may itself contain " by ".
    const std::size_t by = rest.rfind(" by ");
    if (by == std::string::npos) return false;
    label = trimmed(rest.substr(0, by));
    const std::string tail = trimmed(rest.substr(by + 4));
    std::size_t from = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t a = tail.find_first_not_of(" \t", from);
        if (a == std::string::npos) return false;
        const std::size_t b = tail.find_first_of(" \t", a);
        if (!number(tail.substr(a, b == std::string::npos ? std::string::npos : b - a), &numbers[i])) return false;
        from = b == std::string::npos ? tail.size() : b;
    }
    // An empty label or a leftover token fails: "Pan by 3 4" read with one number leaves "4".
    return !label.empty() && tail.find_first_not_of(" \t", from) == std::string::npos;
}

}  // namespace

std::vector<ScriptStep> parseScript(const std::string& text) {
    std::vector<ScriptStep> steps;
    std::size_t from = 0;
    // Reading up to size() keeps a last step with no ';' after it; the empty piece of "wait
    // 1;;wait 2" is skipped.
    while (from <= text.size()) {
        std::size_t end = text.find(';', from);
        if (end == std::string::npos) end = text.size();
        const std::string step = trimmed(text.substr(from, end - from));
        from = end + 1;
        if (step.empty()) continue;
        const std::size_t space = step.find_first_of(" \t");
        const std::string word = step.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : trimmed(step.substr(space));
        const auto refuse = [&] { throw std::runtime_error("Window script: cannot read \"" + step + "\"."); };
        ScriptStep s;
        if (word == "click" && !rest.empty()) {
            s.kind = ScriptStep::Click;
            s.text = rest;
            // The last '@' splits off the fraction, which must lie in 0..1; without one,
            // ScriptStep's default of 0.5 stays.
            const std::size_t at = rest.rfind('@');
            if (at != std::string::npos) {
                s.text = trimmed(rest.substr(0, at));
                if (s.text.empty() || !number(rest.substr(at + 1), &s.amount) || s.amount < 0 || s.amount > 1)
                    refuse();
            }
        } else if (word == "doubleclick" && !rest.empty()) {
            s.kind = ScriptStep::DoubleClick;
            s.text = rest;
            const std::size_t at = rest.rfind('@');
            if (at != std::string::npos) {
                s.text = trimmed(rest.substr(0, at));
                if (s.text.empty() || !number(rest.substr(at + 1), &s.amount) || s.amount < 0 || s.amount > 1)
                    refuse();
            }
        } else if (word == "drag" || word == "wheel") {
            std::string r = rest;
            double n[2] = {0, 0};
            // Modifiers come off before the numbers are read, so " with KEYS" must follow them;
            // drag reads two numbers, wheel one.
            if (!takeModifiers(r, s.modifiers) || !labelBy(r, word == "drag" ? 2 : 1, s.text, n)) refuse();
            s.kind = word == "drag" ? ScriptStep::Drag : ScriptStep::Wheel;
            if (word == "drag") s.dx = n[0], s.dy = n[1];
            else s.dy = n[0];
        } else if (word == "key" && !rest.empty()) {
            std::string r = rest;
            // Only these three exact names are taken; "escape" is refused.
            if (!takeModifiers(r, s.modifiers) || (r != "Escape" && r != "Return" && r != "Tab")) refuse();
            s.kind = ScriptStep::Key;
            s.text = r;
        } else if (word == "type" && !rest.empty()) {
            s.kind = ScriptStep::Type;
            // rest was trimmed, so spaces at either end of the typed text are lost.
            s.text = rest;
        } else if (word == "wait") {
            s.kind = ScriptStep::Wait;
            // Wait needs a whole number of frames, 0 included; a bare "wait" fails because the
            // empty text is no number.
            if (!number(rest, &s.amount) || s.amount < 0 || s.amount != std::floor(s.amount)) refuse();
        } else if (word == "time") {
            s.kind = ScriptStep::Time;
            // Time accepts fractions of a second.
            if (!number(rest, &s.amount) || s.amount < 0) refuse();
        } else if (word == "close" && rest.empty()) {
            s.kind = ScriptStep::Close;
        } else if (word == "settle" && rest.empty()) {
            s.kind = ScriptStep::Settle;
        } else if (word == "trace" && rest.empty()) {
            s.kind = ScriptStep::Trace;
        } else if (word == "shot" && !rest.empty()) {
            s.kind = ScriptStep::Shot;
            s.text = rest;
        } else {
            refuse();
        }
        steps.push_back(s);
    }
    return steps;
}

}  // namespace quil::window

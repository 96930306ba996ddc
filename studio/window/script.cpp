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
    const auto r = std::from_chars(t.data(), t.data() + t.size(), *out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(*out);
}

}  // namespace

std::vector<ScriptStep> parseScript(const std::string& text) {
    std::vector<ScriptStep> steps;
    std::size_t from = 0;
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
            const std::size_t at = rest.rfind('@');
            if (at != std::string::npos) {
                s.text = trimmed(rest.substr(0, at));
                if (s.text.empty() || !number(rest.substr(at + 1), &s.amount) || s.amount < 0 || s.amount > 1)
                    refuse();
            }
        } else if (word == "wait") {
            s.kind = ScriptStep::Wait;
            if (!number(rest, &s.amount) || s.amount < 0 || s.amount != std::floor(s.amount)) refuse();
        } else if (word == "time") {
            s.kind = ScriptStep::Time;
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

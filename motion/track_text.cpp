// The stored text form of a track. Numbers go through std::to_chars/from_chars,
// which never consult the user's locale, so the decimal point is always ".".
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "motion/track.h"

namespace quil {
namespace {

constexpr const char* kMagic = "QUIL1";
constexpr const char* kBadData = "Invalid tracking data. Analyze again.";
constexpr const char* kBadSample = "Invalid tracking sample.";
constexpr const char* kBadTrailing = "Invalid trailing tracking data.";

// Appends v as printf("%.17g") in the C locale would: 17 significant digits, the
// shorter of fixed and exponent form, no trailing zeros; enough to read back exactly.
void appendNumber(std::string& out, double v) {
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads items from [p, end) the way a C-locale stream would, item by item, each
// after any whitespace. A failed read leaves the position unspecified.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }
    bool atEnd() const { return p_ == end_; }

    // A run of non-whitespace characters, compared with `expected`.
    bool word(std::string_view expected) {
        skipSpace();
        const char* begin = p_;
        while (p_ != end_ && !isSpace(*p_)) ++p_;
        return begin != p_ && std::string_view(begin, std::size_t(p_ - begin)) == expected;
    }

    // A decimal or exponent-form double (also "inf"/"nan", which callers reject),
    // optionally preceded by "+". Out-of-range values are not read.
    bool number(double& v) {
        skipSpace();
        const char* p = p_;
        if (p != end_ && *p == '+') ++p;
        if (p != end_ && *p == '-' && p != p_) return false;  // "+-1"
        const auto result = std::from_chars(p, end_, v, std::chars_format::general);
        if (result.ec != std::errc()) return false;
        p_ = result.ptr;
        return true;
    }

    // An unsigned decimal integer, optionally preceded by "+".
    bool count(unsigned long long& v) {
        skipSpace();
        const char* p = p_;
        if (p != end_ && *p == '+') ++p;
        const auto result = std::from_chars(p, end_, v, 10);
        if (result.ec != std::errc()) return false;
        p_ = result.ptr;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace

std::string Track::encode() const {
    std::string out;
    out.reserve(32 + frames.size() * 5 * 25);
    out += kMagic;
    out += ' ';
    appendNumber(out, start);
    out += ' ';
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, (unsigned long long)frames.size());
    out.append(buffer, result.ptr);
    out += '\n';
    for (const Motion& m : frames) {
        for (const double v : {m.a, m.b, m.tx, m.ty}) {
            appendNumber(out, v);
            out += ' ';
        }
        appendNumber(out, m.confidence);
        out += '\n';
    }
    return out;
}

Track Track::decode(const std::string& text) {
    Track track;
    if (text.empty()) return track;  // the parameter's default: nothing analysed

    Reader in(text.data(), text.data() + text.size());
    double start = 0;
    unsigned long long n = 0;
    if (!in.word(kMagic) || !in.number(start) || !in.count(n)) throw std::runtime_error(kBadData);
    if (n > kMaxTrackSamples || !std::isfinite(start)) throw std::runtime_error(kBadData);

    track.start = start;
    track.frames.reserve(std::size_t(n));
    for (unsigned long long k = 0; k < n; ++k) {
        Motion m;
        for (double* field : {&m.a, &m.b, &m.tx, &m.ty, &m.confidence}) {
            if (!in.number(*field) || !std::isfinite(*field)) throw std::runtime_error(kBadSample);
        }
        if (std::hypot(m.a, m.b) < 1e-6) throw std::runtime_error(kBadSample);  // degenerate zoom
        track.frames.push_back(m);
    }
    in.skipSpace();
    if (!in.atEnd()) throw std::runtime_error(kBadTrailing);
    return track;
}

}  // namespace quil

#include "update/download_address.h"

#include <optional>
#include <string>

namespace quil {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII A-Z is folded; every other byte must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters an address may hold at all: RFC 3986's unreserved, reserved and
// '%' (printable ASCII minus space, quotes, <, >, \, ^, `, {, |, }).
bool allowedCharacter(char c) {
    // Bytes from 0x80 up fail here whether char is signed, where they are negative and at most '
    // ', or unsigned, where they are at least 0x7F.
    if (c <= ' ' || c >= 0x7F) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

// The path with its %XX escapes decoded; nothing when an escape is malformed or
// decodes to '/', '\' or a control character (which would change the path's
// meaning or hide one).
std::optional<std::string> decodedPath(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out.push_back(path[i]);
            continue;
        }
        // Fewer than two characters after the '%', as in a trailing "%4", is malformed.
        if (i + 2 >= path.size()) return std::nullopt;
        const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2e" decodes to '.', which is allowed here and is then caught by hasDotSegment when it
        // forms "." or "..".
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

bool hasDotSegment(std::string_view path) {
    std::size_t start = 0;
    // Using <= visits the empty segment after a trailing '/', and start passes the end only after
    // the last segment.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool isDownloadAddress(std::string_view address, std::string_view host) {
    for (char c : address)
        if (!allowedCharacter(c)) return false;
    constexpr std::string_view scheme = "https://";
    if (address.size() < scheme.size() || !equalsIgnoringCase(address.substr(0, scheme.size()), scheme))
        return false;
    const std::string_view rest = address.substr(scheme.size());

    // The authority runs to the first '/', '?' or '#'; only the bare host may be there.
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (host.empty() || !equalsIgnoringCase(authority, host)) return false;
    if (authorityEnd == std::string_view::npos || rest[authorityEnd] != '/') return false;

    const std::string_view afterAuthority = rest.substr(authorityEnd);
    const std::string_view path = afterAuthority.substr(0, afterAuthority.find_first_of("?#"));
    const std::optional<std::string> decoded = decodedPath(path);
    if (!decoded || hasDotSegment(*decoded)) return false;
    const std::string_view p = *decoded;
    // The prefix and suffix are compared on the decoded path, so "/quillane/download%73/a.pkg"
    // passes. The length test keeps the prefix and the suffix from overlapping.
    return p.size() >= kDownloadPathPrefix.size() + kDownloadPathSuffix.size() &&
           p.substr(0, kDownloadPathPrefix.size()) == kDownloadPathPrefix &&
           p.substr(p.size() - kDownloadPathSuffix.size()) == kDownloadPathSuffix;
}

}  // namespace quil

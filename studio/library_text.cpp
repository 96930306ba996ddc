/*
 * Measures and trims UTF-8 text one code point at a time through decodeAt, which utf16Length and
 * trimWhiteSpace both use to step through the bytes, while lowerAscii and lastPathComponent work
 * on raw bytes.
 */
#include "studio/library_text.h"

#include <cstdint>

namespace quil {

namespace {

// Length of the valid UTF-8 sequence starting at text[i] and its code point,
// or length 1 and code point 0xFFFD for an invalid byte.
std::size_t decodeAt(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    // A lead byte whose sequence would run past the end counts as one invalid byte, so the caller
    // advances one byte and never reads beyond the text.
    if (i + len > text.size()) {
        cp = 0xFFFD;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values beyond U+10FFFF
    // and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return 1;
    }
    return len;
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += decodeAt(text, i, cp);
        // A code point of U+10000 or above needs a surrogate pair; an invalid byte decodes to
        // U+FFFD and counts one.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string trimWhiteSpace(std::string_view text) {
    // Forward scan: remember where the first non-space character starts and
    // where the last one ends.
    std::size_t first = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, i, cp);
        if (!isWhiteSpace(cp)) {
            // first keeps the earliest non-space start while end moves to the latest non-space
            // end, so inner spaces stay.
            if (first == text.size()) first = i;
            end = i + len;
        }
        i += len;
    }
    // Empty or all-space text leaves first at the size and end at 0.
    if (first >= end) return {};
    return std::string(text.substr(first, end - first));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lastPathComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace quil

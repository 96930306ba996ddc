/*
 * Converts between bytes and standard padded Base64 through one alphabet string and a 256-entry
 * reverse table built from it at compile time. Decoding works in groups of four characters, each
 * giving up to three bytes, and the last group may be shortened by padding. Encoding reads groups
 * of three bytes and writes four characters.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace quil {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 outside it.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> v{};
    // Every byte starts at -1, '=' included, so the loop below only marks the 64 alphabet letters
    // as valid.
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    // Empty text passes this test and yields an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters can count as padding; a '=' anywhere else reads as -1 in the
    // table and fails its group.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t used = last ? 4 - padding : 4;  // alphabet characters in this quartet
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int value = kValues[static_cast<unsigned char>(text[i + k])];
            if (k < used) {
                if (value < 0) return std::nullopt;
                bits = bits << 6 | static_cast<std::uint32_t>(value);
            } else {
                bits <<= 6;  // a padding character, checked above
            }
        }
        // For "QQ==", used is 2, both letters are 16, bits is 0x410000 and the single byte 0x41
        // comes out.
        out.push_back(static_cast<char>(bits >> 16 & 0xFF));
        if (used > 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
        if (used > 3) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold one or two bytes; missing bytes enter the bits as zeros.
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out.push_back(kAlphabet[bits >> 18 & 63]);
        out.push_back(kAlphabet[bits >> 12 & 63]);
        // A group of one byte writes two letters and "==", and a group of two writes three letters
        // and "=".
        out.push_back(n > 1 ? kAlphabet[bits >> 6 & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[bits & 63] : '=');
    }
    return out;
}

}  // namespace quil

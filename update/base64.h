#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4).
#include <optional>
#include <string>
#include <string_view>

namespace quil {

// Decodes `text`: a multiple of 4 characters from A-Z a-z 0-9 + /, with one or
// two '=' only at the very end. Anything else (line breaks, spaces, the URL-safe
// alphabet, missing padding) gives nothing.
std::optional<std::string> decodeBase64(std::string_view text);

// The standard encoding with padding, no line breaks.
std::string encodeBase64(std::string_view bytes);

}  // namespace quil

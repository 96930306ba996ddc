#pragma once
// Text measures shared by the presets and the library. Every string is UTF-8;
// lengths that users meet as limits are counted in UTF-16 code units, the unit
// the stored format has always used (a character outside the Basic
// Multilingual Plane, such as most emoji, counts 2).
#include <cstddef>
#include <string>
#include <string_view>

namespace quil {

// UTF-16 code units needed for `text`. Bytes that do not form valid UTF-8
// count one unit each (such text never comes out of the JSON reader, which
// refuses it).
std::size_t utf16Length(std::string_view text);

// `text` without leading and trailing white space and line breaks: the ASCII
// ones and the Unicode white-space characters (no-break space U+00A0, next
// line U+0085, the spaces U+2000..U+200A, U+1680, U+202F, U+205F, U+3000 and
// the line and paragraph separators U+2028, U+2029).
std::string trimWhiteSpace(std::string_view text);

// `text` with the ASCII letters A..Z turned into a..z; every other byte kept.
std::string lowerAscii(std::string_view text);

// What follows the last '/' of `path` (the whole path when it has none).
std::string lastPathComponent(std::string_view path);

}  // namespace quil

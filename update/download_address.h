#pragma once
// The rules an installer address must pass before it is offered or opened.
#include <string_view>

namespace quil {

inline constexpr std::string_view kDownloadPathPrefix = "/quillane/downloads/";
inline constexpr std::string_view kDownloadPathSuffix = ".pkg";

// True when `address` is
//   https://<host>/quillane/downloads/<...>.pkg[?query][#fragment]
// with <host> equal to `host` (letter case aside), and nothing that could make a
// browser land elsewhere: no user name or password, no port, only printable
// ASCII without spaces, quotes, angle brackets or backslashes, and a path that
// (with its %XX escapes decoded) still starts with the prefix, ends with
// ".pkg" and holds no "." or ".." segment, no escaped '/', '\' or control
// character. The path is judged without the query and fragment.
bool isDownloadAddress(std::string_view address, std::string_view host);

}  // namespace quil

#pragma once
// Pictures that window tests write (screenshots): where they are kept for people
// to look at, and the size a PNG file declares.
#include <string>
#include <utility>

namespace quil::test {

// Width and height a PNG file declares (0, 0 when it is not one).
std::pair<int, int> pngSize(const std::string& path);

// Path of a picture `name` kept in the build tree ($QUIL_BUILD_DIR, else /tmp)
// under test-artifacts/windows/; the folder is made when missing.
std::string windowArtifact(const std::string& name);

}  // namespace quil::test

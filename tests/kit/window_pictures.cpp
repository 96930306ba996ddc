/*
 * Reads the size a PNG declares in its header, and builds paths for window screenshots, creating
 * their folder first.
 */
#include "kit/window_pictures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quil::test {

std::pair<int, int> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), 24);
    // Only bytes 1 to 3 ("PNG") of the signature are checked; a file shorter than 24 bytes fails
    // the read and gives {0, 0}.
    if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    // Big-endian 32-bit read: the IHDR width sits at byte 16 and the height at byte 20.
    auto be = [&](int at) { return int(h[at]) << 24 | int(h[at + 1]) << 16 | int(h[at + 2]) << 8 | int(h[at + 3]); };
    return {be(16), be(20)};
}

std::string windowArtifact(const std::string& name) {
    const char* build = std::getenv("QUIL_BUILD_DIR");
    const std::filesystem::path dir = std::filesystem::path(build ? build : "/tmp") / "test-artifacts" / "windows";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

}  // namespace quil::test

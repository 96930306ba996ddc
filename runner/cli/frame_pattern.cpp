/*
 * Parses frame-number patterns and maps between frame numbers and file names. parseFramePattern
 * splits the path at its last '/' and scans only the file name, copying characters into prefix
 * until the single directive and into suffix after it. path formats a frame number. frameOf
 * inverts path by checking the round trip, and framesOnDisk lists the folder, keeping the names
 * frameOf accepts.
 */
#include "runner/cli/frame_pattern.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quil::runner {

namespace {
[[noreturn]] void badPattern(const std::string& path) {
    throw std::runtime_error("Frame pattern " + path + " must hold one %d or %0Nd.");
}
}  // namespace

std::optional<FramePattern> parseFramePattern(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The folder keeps its trailing slash so path() can simply concatenate; a name with no slash
    // gets "" for the current folder.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    FramePattern p;
    p.folder = folder;
    bool found = false;
    // Characters go to the prefix until the directive, then this pointer switches to the suffix.
    std::string* part = &p.prefix;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            *part += name[i];
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // "%d" or "%0Nd" with N a single digit 1..9.
        int digits = 0;
        std::size_t j = i + 1;
        // For "%04d", j sits on '0', name[j+1] is '4' and name[j+2] is 'd', giving 4 digits.
        // "%00d" and "%010d" match neither branch and are refused.
        if (j + 2 < name.size() && name[j] == '0' && std::isdigit(static_cast<unsigned char>(name[j + 1])) &&
            name[j + 1] != '0' && name[j + 2] == 'd') {
            digits = name[j + 1] - '0';
            j += 2;
        } else if (j < name.size() && name[j] == 'd') {
        } else {
            badPattern(path);
        }
        if (found) badPattern(path);
        found = true;
        p.digits = digits;
        part = &p.suffix;
        // i lands on the 'd', and the loop's increment steps past it.
        i = j;
    }
    if (!found) return std::nullopt;
    return p;
}

std::string FramePattern::path(long long frame) const {
    // Padding applies to the magnitude and the minus goes in front: with 4 digits, frame -7
    // becomes "-0007" and frame 12345 stays "12345".
    std::string number = std::to_string(frame < 0 ? -frame : frame);
    if (int(number.size()) < digits) number.insert(0, std::size_t(digits) - number.size(), '0');
    if (frame < 0) number.insert(0, 1, '-');
    return folder + prefix + number + suffix;
}

std::optional<long long> FramePattern::frameOf(const std::string& fileName) const {
    if (fileName.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    std::string number = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    bool negative = false;
    if (!number.empty() && number[0] == '-') {
        negative = true;
        number.erase(0, 1);
    }
    // At most 15 digits, so stoll cannot overflow a long long.
    if (number.empty() || number.size() > 15) return std::nullopt;
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const long long value = std::stoll(number);
    // The name must be the one path() gives, so "shot.7.png" is not frame 7 of
    // "shot.%04d.png".
    if (path(negative ? -value : value) != folder + fileName) return std::nullopt;
    return negative ? -value : value;
}

std::vector<long long> FramePattern::framesOnDisk() const {
    std::vector<long long> frames;
    std::error_code error;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    // Any listing error ends the loop quietly, so a missing folder yields no frames rather than an
    // exception.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        // Files that are not frames of this pattern are skipped; the directory order is arbitrary,
        // hence the sort below.
        if (const auto f = frameOf(it->path().filename().string())) frames.push_back(*f);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

}  // namespace quil::runner

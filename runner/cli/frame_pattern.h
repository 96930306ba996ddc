#pragma once
// File names with a frame number in them, as image sequences are named:
// "shot.%04d.png" holds frame 7 in "shot.0007.png" and frame 12345 in
// "shot.12345.png". The pattern has exactly one number directive, "%d" or
// "%0Nd" (N = 1..9 digits, zero-padded), anywhere in the last path component
// (a '%' in a folder name is just a character); "%%" is a literal percent sign. Nothing else is printf-interpreted, so a
// user's file name is never used as a format string.
#include <optional>
#include <string>
#include <vector>

namespace quil::runner {

struct FramePattern {
    std::string folder;  // the pattern's folder ("" for the current one)
    std::string prefix;  // the file name before the number ("%%" already undone)
    std::string suffix;  // the file name after it
    int digits = 0;      // minimum digits, zero-padded (0: "%d")

    // The path of a frame. Negative frames get a leading minus before the padding.
    std::string path(long long frame) const;
    // The frame number a file name (no folder) stands for, or nullopt when the
    // name does not match the pattern.
    std::optional<long long> frameOf(const std::string& fileName) const;
    // The frames whose files exist in the folder, ascending.
    std::vector<long long> framesOnDisk() const;
};

// The pattern in `path`, or nullopt when it has no number directive. Throws
// std::runtime_error("Frame pattern PATH must hold one %d or %0Nd.") for a
// second directive or a stray '%' in the file name.
std::optional<FramePattern> parseFramePattern(const std::string& path);

}  // namespace quil::runner

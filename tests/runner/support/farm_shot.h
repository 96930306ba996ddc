#pragma once
// The shot the farm tests split: 96 frames of 320 x 180 panning texture (an
// 8-bit PNG sequence, frames 0..95), its camera track, three layers (a still
// with blur, a looping included video screened over the picture, a glass) and
// its one-process render, made once per test program.
#include <string>
#include <vector>

namespace quil::test {

struct FarmShot {
    std::string source;     // "DIR/pan.%04d.png"
    std::string project;    // the track and the layers
    std::string reference;  // the one-process render, "DIR/ref/f.%04d.png"
    long long first = 0, last = 95;
};

// Makes the shot in the program's shared scratch folder (once; later calls
// return it). `bundle` is the " --bundle PATH" option of every tool run. Fails
// the calling test (gtest ASSERT) when a step fails; check HasFatalFailure().
const FarmShot& farmShot(const std::string& bundle);

// Whether the PNG frames first..last of two patterns hold the same bytes; on a
// difference, `why` names the first frame that differs or is missing.
bool sameFrames(const std::string& a, const std::string& b, long long first, long long last, std::string& why);

// FFmpeg's per-frame checksums of a video's decoded pictures (the framemd5
// muxer), without its header: frame for frame equality of two videos.
std::string decodedFrames(const std::string& video);

// A farm script's chunk lines (between "# chunks" and "# join", comments and
// empty lines left out) and its join line (empty when it has none).
struct ScriptLines {
    std::vector<std::string> chunks;
    std::string join;
};
ScriptLines scriptLines(const std::string& path);

}  // namespace quil::test

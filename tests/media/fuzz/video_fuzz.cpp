// libFuzzer target for opening and reading a movie: the input is written to a
// file of its own (the reader opens only local files by path) and read as the
// foreground video is: its size and timing, then frames at the start, further
// on, backwards and past the end. A movie either reads or is refused with the
// reader's messages; every frame fits the size asked for.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "media/video_decoder.h"

namespace {

// A broken promise: named on stderr, then a crash for the fuzzer to keep.
#define check(holds) \
    ((holds) ? void() : (std::fprintf(stderr, "broken: %s (%s:%d)\n", #holds, __FILE__, __LINE__), std::abort()))

// The file every input is written to, in a folder of this process's own. The
// name says MOV: the reader opens any movie by its contents, whatever its name.
const std::string& inputPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quil-video-fuzz-XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/input.mov";
    }();
    return path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(inputPath().c_str(), "wb");
    check(f != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Frames of at most kMaxSize pixels a side keep each run short.
constexpr int kMaxSize = 48;

void readFrame(quil::VideoDecoder& video, double seconds) {
    try {
        const quil::Bitmap frame = video.frameAt(seconds, kMaxSize);
        check(frame.width >= 1 && frame.height >= 1 && frame.width <= kMaxSize && frame.height <= kMaxSize);
        check(frame.bytes.size() == std::size_t(frame.width) * std::size_t(frame.height) * 4);
    } catch (const std::runtime_error& e) {
        check(startsWith(e.what(), "Cannot decode foreground video frame: "));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeInput(data, size);
    try {
        quil::VideoDecoder video(inputPath());
        check(video.displayWidth() >= 1 && video.displayHeight() >= 1);
        const double duration = video.trackDuration();
        check(std::isnan(duration) || duration >= 0);
        check(video.nominalFps() >= 0);
        readFrame(video, 0);
        readFrame(video, 0.1);
        readFrame(video, 0.05);
        if (std::isfinite(duration)) readFrame(video, duration + 1);
    } catch (const std::runtime_error& e) {
        check(std::string(e.what()) == "Cannot open foreground video. Use a local MOV or MP4 file.");
    }
    return 0;
}

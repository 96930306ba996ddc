#pragma once
// Where a command-line render goes: an image sequence or a video file.
//
// Nothing half-written is left under an output's name: every file is written
// to a new temporary file beside it and renamed when complete (see
// temporary_file.h). A sequence keeps the frames it finished; a video exists
// only once `finish` has run. Dropping a writer without `finish`, a failure and
// a cancel remove the temporary file. Errors name the output, never the
// temporary.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace quil::runner {

struct OutputSpec {
    std::string path;  // "out.%04d.png", "out.%04d.tif", "out.png" (one frame), "out.mp4", "out.mov"
    int width = 0;
    int height = 0;
    double fps = 24;  // video outputs: kMinFps..kMaxFps
    int bits = 0;  // PNG: 8 or 16 (0: 8); other formats take 0 only
};

// The frame rates outputs are timed at, in frames per second: a frame per
// 1000 seconds to a frame per millisecond. Both video formats store every
// rate in between (as a fraction with a denominator up to a million); much
// lower rates are refused by the H.264 muxer.
constexpr double kMinFps = 0.001;
constexpr double kMaxFps = 1000;

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // One frame of premultiplied float RGBA, top row at `top`, `stride` floats
    // from a row to the one below it, width x height of the output settings. `frame` numbers
    // the files of a sequence. Throws std::runtime_error("Cannot write PATH: REASON.")
    // or "Cannot write PATH." with PATH the output file's own name. A video's
    // write returns once the frame is converted to the encoder's format; the
    // encoding runs on the writer's own thread, a few frames behind, so an
    // encoder or disk failure is thrown by a later write or by finish.
    virtual void write(long long frame, const float* top, std::ptrdiff_t stride) = 0;
    // Completes the output (a video's file is closed and renamed into place).
    virtual void finish() = 0;
    // The name the user will find, e.g. the video's path or the sequence pattern.
    virtual std::string describe() const = 0;
};

// Checks the output settings and opens the writer for it (no file is created before the
// first frame for a sequence; a video's temporary file is created now). While
// `cancel` (when given) is set, writing fails ("Cannot write PATH: interrupted."
// or FFmpeg's "Immediate exit requested") and nothing more is committed.
//   .png: PNG, 8 (default) or 16 bits, straight alpha;
//   .tif / .tiff: 32-bit float TIFF, premultiplied (associated) alpha;
//   .mp4: H.264 (4:2:0, no alpha; width and height must be even);
//   .mov: ProRes 4444 with alpha.
// An image name without a frame pattern takes exactly one frame (`frames` is the
// number to be written). Throws std::runtime_error with the reason, e.g.
// "Output OUT.png has no frame number (use a name such as out.%04d.png) for 48 frames.",
// "Output OUT.mp4 needs a frame rate from 0.001 to 1000 frames per second, not 0.0001.".
std::unique_ptr<FrameWriter> openFrameWriter(const OutputSpec& spec, long long frames,
                                             const std::atomic<bool>* cancel = nullptr);

// The video writer behind openFrameWriter (.mp4 H.264, .mov ProRes 4444).
std::unique_ptr<FrameWriter> openVideoWriter(const OutputSpec& spec, const std::atomic<bool>* cancel = nullptr);

}  // namespace quil::runner

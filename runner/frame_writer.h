#pragma once
// Where a command-line render goes: an image sequence or a video file.
//
// Nothing half-written is left under an output's name: every file is written
// under a temporary name beside it (".NAME.partial-PID") and renamed when
// complete. A sequence keeps the frames it finished; a video exists only once
// `finish` has run. Dropping a writer without `finish` removes its temporary
// file.
#include <cstddef>
#include <memory>
#include <string>

namespace quil::runner {

struct OutputSpec {
    std::string path;  // "out.%04d.png", "out.%04d.tif", "out.png" (one frame), "out.mp4", "out.mov"
    int width = 0;
    int height = 0;
    double fps = 24;
    int bits = 0;  // PNG: 8 or 16 (0: 8); other formats take 0 only
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // One frame of premultiplied float RGBA, top row at `top`, `stride` floats
    // from a row to the one below it, width x height of the output settings. `frame` numbers
    // the files of a sequence. Throws std::runtime_error("Cannot write PATH.")
    // or the encoder's message.
    virtual void write(long long frame, const float* top, std::ptrdiff_t stride) = 0;
    // Completes the output (a video's file is closed and renamed into place).
    virtual void finish() = 0;
    // The name the user will find, e.g. the video's path or the sequence pattern.
    virtual std::string describe() const = 0;
};

// Checks the output settings and opens the writer for it (no file is created before the
// first frame for a sequence; a video's temporary file is created now).
//   .png: PNG, 8 (default) or 16 bits, straight alpha;
//   .tif / .tiff: 32-bit float TIFF, premultiplied (associated) alpha;
//   .mp4: H.264 (4:2:0, no alpha; width and height must be even);
//   .mov: ProRes 4444 with alpha.
// An image name without a frame pattern takes exactly one frame (`frames` is the
// number to be written). Throws std::runtime_error with the reason, e.g.
// "Output OUT.png has no frame number (use a name such as out.%04d.png) for 48 frames.".
std::unique_ptr<FrameWriter> openFrameWriter(const OutputSpec& spec, long long frames);

// The video writer behind openFrameWriter (.mp4 H.264, .mov ProRes 4444).
std::unique_ptr<FrameWriter> openVideoWriter(const OutputSpec& spec);

// The temporary name for `path`: ".NAME.partial-PID" in the same folder.
std::string partialName(const std::string& path);
// Renames a finished temporary file into place, replacing `path`.
// Throws std::runtime_error("Cannot write PATH.") (the temporary is removed).
void commitFile(const std::string& partial, const std::string& path);

}  // namespace quil::runner

#pragma once
// A render from the command line: the standalone host running one instance of
// the effect over a source clip, frame after frame, into a frame sink.
//
// The source clip is shown to the plug-in as the "Source" clip with the clip's
// size (bounds 0, 0, width, height), frame rate, frame range, pixel aspect and
// premultiplication ("OfxImageOpaque" without alpha, else premultiplied or
// unpremultiplied as the file stores it). Source frames are read into two
// recycled buffers and handed to the plug-in without a copy; a frame handed out
// stays valid until two other frames have been asked for. While a frame renders,
// the next one is decoded in the background and kept in the clip's compact form
// until it is asked for (an image sequence reads
// several frames ahead on its own, up to the last frame the session was made or
// asked to render). The output is premultiplied float RGBA of the same size; the
// render window is the whole frame.
//
// Typical use (what `quillane render` does):
//   RenderSession session(findBundle(defaultSearch()).binary, openSourceClip("in.mp4"), 0, 47);
//   applyEdit(session.host(), parseEdit("layer1Blur=12"));
//   auto writer = openFrameWriter({...}, frames);
//   session.render(0, 47, {}, [&](long long f, const float* top, std::ptrdiff_t stride) { writer->write(f, top, stride); });
//   writer->finish();
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "runner/cli/source_clip.h"
#include "runner/host/host.h"

namespace quil::runner {

// Receives each rendered frame: premultiplied float RGBA, top row at `top`,
// `stride` floats from a row to the one below. The pixels are valid during the
// call only.
using FrameSink = std::function<void(long long frame, const float* top, std::ptrdiff_t stride)>;

struct RenderOptions {
    bool interactive = false;  // "OfxImageEffectPropInteractiveRenderStatus": the "Preview detail" setting applies
    bool progress = true;      // a progress bar on a terminal (see progress.h)
    // Render on the first OpenCL device: the host passes its queue and device
    // buffers and reads the output back (Host::render with RenderRequest::openCL).
    bool openCL = false;
    const std::atomic<bool>* cancel = nullptr;  // set (e.g. by a signal) to stop after the frame in progress
};

// Seconds spent, summed over the frames after the first (the first frame pays
// for loading media and warming caches).
struct RenderTimings {
    long long frames = 0;        // frames rendered
    double firstFrame = 0;       // the first frame, everything included
    double afterFirst = 0;       // wall time of the others
    double readWait = 0;         // waiting for source frames not yet read
    double render = 0;           // the plug-in's render action, source waits excluded
    double write = 0;            // the frame sink
    double fps() const { return frames > 1 && afterFirst > 0 ? double(frames - 1) / afterFirst : 0; }
};

class RenderSession {
public:
    // Opens the plug-in binary and starts one Filter instance over `clip` (load,
    // describe, create, clip preferences) with the host's time at `first`. The
    // clip's frame range is its own; a still reports first..last, the frames to
    // be rendered. Throws std::runtime_error as Host::start does.
    RenderSession(const std::filesystem::path& binary, std::unique_ptr<SourceClip> clip, long long first,
                  long long last);
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    Host& host();
    const ClipInfo& clip() const;

    // Frames first..last, in order (each must be in the clip's range unless the
    // clip is a still). Throws std::runtime_error and stops at the first failure:
    //   "Frame N: MESSAGE" (the plug-in's error message, or the reason the
    //   source frame could not be read), "The plug-in did not render frame N."
    //   (it left the action to the host), "Render interrupted." (cancel),
    //   "Frames A-B are outside the source's frames F-L.".
    RenderTimings render(long long first, long long last, const RenderOptions& options, const FrameSink& sink);

    struct Frames;  // the recycled source buffers

private:
    std::unique_ptr<Frames> frames_;
    std::unique_ptr<Host> host_;
};

// The frames `--frames A-B` names ("10-99", or "7" for one frame). Throws
// std::runtime_error("--frames takes A-B with A <= B, not \"TEXT\".").
std::pair<long long, long long> parseFrameRange(const std::string& text);

}  // namespace quil::runner

#pragma once
// The source of a command-line render: a video file, an image sequence or a
// single still, read frame by frame into float RGBA.
//
// Frames are numbered as the host times them: a video's first frame is 0; an
// image sequence's frames are the numbers in its file names ("shot.1001.png" is
// frame 1001); a still is the same picture at every frame.
//
// Pixels: float RGBA, rows top to bottom, colour as the file holds it (no
// transfer-function conversion). Integer samples map to 0..1. Colour is straight
// or premultiplied as `ClipInfo` says; a clip without alpha reads alpha 1.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "image/rgba.h"

namespace quil::runner {

struct ClipInfo {
    int width = 0;  // frame size as shown: a video turned upright as its display matrix says
    int height = 0;
    double fps = 24;
    long long first = 0;  // first and last frame numbers, inclusive
    long long last = 0;
    bool still = false;          // one picture for every frame number
    bool alpha = false;          // the source stores alpha
    bool premultiplied = false;  // with alpha: colour already multiplied by it
    double pixelAspect = 1;      // width of a pixel over its height, as shown
    std::string description;     // e.g. "H.264 video, 1920 x 1080, 24 fps, frames 0-47"
};

class SourceClip {
public:
    virtual ~SourceClip() = default;
    const ClipInfo& info() const { return info_; }
    // Reads `frame` into `into`, reallocated only when its size is not the
    // clip's; its buffer may be exchanged for another of the clip's size (a frame
    // read ahead). A still ignores the frame number; others need it in
    // first..last. Throws std::runtime_error with the reason ("Cannot read ...",
    // "Missing frame N of PATTERN."). One call at a time.
    virtual void read(long long frame, RGBA& into) = 0;
    // Gets `frame` ready so that a following read(frame) only widens it to
    // float: a video decodes it and keeps it in its decoded, 8- or 16-bit form
    // (a quarter or half the float frame's memory). Nothing for clips that read
    // ahead on their own or hold one picture. The same failures as read; one
    // call at a time, never during a read.
    virtual void prepare(long long /*frame*/) {}
    // Frames outside first..last will not be asked for soon: an image sequence,
    // which reads the frames after the one asked for ahead, stops at `last`.
    // May be called while a read is under way on another thread.
    virtual void limitReadAhead(long long /*first*/, long long /*last*/) {}

protected:
    ClipInfo info_;
};

// Opens `path` as a source:
//   - a name with a frame pattern ("shot.%04d.png", see frame_pattern.h): an image
//     sequence of the frames found on disk (gaps fail when read), at `fps`
//     (default 24); the frames after the one asked for are read ahead in the
//     background (read_ahead.h), which ends with the clip;
//   - a name ending in .mov, .mp4, .m4v, .mkv or .avi: a video at the stream's
//     own frame rate (an `fps` is refused: "--fps applies to image sequences and
//     stills; a video keeps its own frame rate."), its frames turned upright as
//     the stream's display matrix says (a phone's portrait recording reads
//     portrait, as the foreground video reader shows it);
//   - anything else: a still (PNG, TIFF, JPEG), at `fps` (default 24).
// Only local regular files are read: a video or still that is a FIFO, device or
// folder is refused (REASON "not a regular file"), and a name is never taken as
// a URL. A picture (a still, each frame of a sequence, a video's stream) larger
// than the source limits (runner/cli/source_size.h) is refused from the size its
// file declares, before pixel memory is taken: "Source PATH is W x H; at most
// 16384 pixels per side and 150 megapixels are supported." (PATH: the file of
// that frame). Running out of memory while opening or reading fails with
// "Cannot read PATH: not enough memory.".
// Throws std::runtime_error: "Source PATH does not exist.", "No frames match
// PATTERN.", "Frame rate must be a positive number of frames per second.",
// "Cannot open video PATH: REASON.", "Cannot read PATH: REASON." and the
// readers' messages.
// While `cancel` (when given) is set, a video's opening and reading fail
// promptly ("Cannot open video PATH: Immediate exit requested.", "Cannot read
// PATH: interrupted.").
std::unique_ptr<SourceClip> openSourceClip(const std::string& path, std::optional<double> fps = {},
                                           const std::atomic<bool>* cancel = nullptr);

// The video reader behind openSourceClip: FFmpeg with frame threads; decodes
// forwards and seeks only when a frame is asked for out of order. Frame n is the
// time n / fps from the stream's start (fps: the stream's average rate) and
// shows the source frame a player shows then, the last one whose time, rounded
// to the nearest frame, is not later: after a gap in the timestamps the last
// frame holds, as FFmpeg's fps filter makes it.
std::unique_ptr<SourceClip> openVideoClip(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// Decoder threads for a video of w x h stored pixels: one per core, fewer for
// very large pictures. Each frame thread keeps a picture in flight with its
// per-picture tables (about 3 bytes per pixel: an 8K frame's ~100 MB), and a
// frame-threaded decoder delivers its first frame only once every thread has
// a frame under way; so the threads are held to a 512 MiB budget, at least 2
// (an 8K stream decodes on 5, a 4K one on every core).
int decoderThreads(int width, int height);

// True when the name's extension (lower-cased) is one openSourceClip reads as video.
bool isVideoName(const std::string& path);

}  // namespace quil::runner

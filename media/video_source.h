#pragma once
// A movie used as a foreground layer: single frames decoded on request at exact
// frame times, as quil::RGBA, plain or already defocused for the render path, with
// two small caches and a background preparation of the next frame while the
// caller plays forwards or backwards.
//
// Thread-safe: any number of calling threads and the background preparation
// share one source; all decoding and cache access happen under its mutex, so a
// source decodes one frame at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "image/rgba.h"

namespace quil {

// A decoded frame and its defocused version (the same pointer when no defocus
// applies). Both are shared, never written after publication.
struct VideoFrame {
    SharedRGBA frame;
    SharedRGBA prepared;
};

// One frame asked of a VideoSource, with the units of each setting.
struct VideoFrameRequest {
    double time = 0;              // seconds into the movie (see videoFrameIndex)
    bool loop = false;            // times wrap modulo the duration; otherwise clamped
    int maxSize = 0;              // pixels: the frame is scaled to fit maxSize x maxSize; 0 = full size
    bool linear = false;          // linear light; otherwise display sRGB
    double defocusFraction = 0;   // defocus radius as a fraction of the frame's width (not pixels)
    int blurStyle = 0;            // quil::BlurStyle; clamped into 0..3
    bool prefetch = false;        // may prepare the next frame in the background
};

// A movie's timing in whole frames.
struct VideoTiming {
    double duration = 0;       // seconds, a whole number of frames: frameCount / fps
    double fps = 30;           // frames per second
    long long frameCount = 1;  // N, at least 1
};

// The timing of a track of `trackDuration` seconds at a nominal `fps`: an fps that
// is not positive and finite counts as 30; duration = max(round(trackDuration *
// fps), 1) / fps, rounding halves away from zero. Throws std::runtime_error(
// "Foreground video has no finite duration.") unless trackDuration is positive
// and finite.
VideoTiming videoTiming(double trackDuration, double fps);

// The index of the frame shown at time t (seconds): a non-finite t counts as 0.
// loop: t wraps modulo the duration (t + 1e-8, so a time on a frame boundary is
// not lost to rounding); otherwise t is clamped into [0, duration - 1/fps]. Then
// index = floor(t * fps + 1e-6), clamped into 0..N - 1.
long long videoFrameIndex(double t, bool loop, const VideoTiming& timing);

class VideoSource {
public:
    // Opens the movie at `path` (UTF-8): a local regular file only, named exactly
    // so (video_decoder.h). Throws std::runtime_error with "Cannot open foreground
    // video. Use a local MOV or MP4 file." (missing, unreadable, not a regular
    // file, a URL, or not a QuickTime / MPEG-4 movie, such as a still image under
    // a movie's name; no video track; codec not decodable here) or "Foreground
    // video has no finite duration." (a movie whose video track states no length).
    explicit VideoSource(const std::string& path);
    // Stops background work and waits for it.
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    double duration() const;
    VideoTiming timing() const;
    // Full frame size as shown (turned upright).
    int width() const;
    int height() const;

    // The decoded frame shown at `time` (seconds; see videoFrameIndex), turned
    // upright, scaled to fit maxSize x maxSize (0 = full size; aspect kept, never
    // enlarged), premultiplied, display sRGB or linear (image/decode.h). Counts as
    // a jump: it cancels playback detection. Throws std::runtime_error("Cannot
    // decode foreground video frame: " + the decoder's error text).
    SharedRGBA frame(double time, bool loop, int maxSize, bool linear);

    // The frame as `frame` gives it for the request's time, loop, maxSize and
    // linear, and its defocus: in pixels g = quantisedDefocusPixels(width *
    // defocusFraction) (media/defocus_radius.h); where that does not show (below 0.3
    // pixels, or not a number) the prepared image is the frame itself, otherwise
    // quil::defocus(frame, g, blurStyle) with blurStyle clamped into 0..3.
    // When requests step one frame forwards or backwards (wrapping when looping)
    // with unchanged settings, prefetch is true, no preparation is pending and the
    // frame's data is at most 32 MiB, the next frame in that direction is prepared
    // in the background. Throws as `frame` does.
    VideoFrame preparedFrame(const VideoFrameRequest& request);

    // Diagnostics (tests, benchmarks, `quillane probe`).
    struct Counts {
        long long decodes = 0;            // frames decoded (cache misses of the decoded-frame cache)
        long long prefetchesScheduled = 0;
        long long lastPrefetchIndex = -1;  // frame index of the latest scheduled preparation
        long long prefetchesRun = 0;       // background preparations that did the work (not stale)
        long long seeks = 0;               // decoder repositionings
    };
    Counts counts() const;
    // Blocks until no background preparation is pending.
    void waitForPrefetch();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quil

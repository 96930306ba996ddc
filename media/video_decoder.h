#pragma once
// Frame-exact single-frame decoding of a movie's first video track with FFmpeg:
// what a video source uses as its frame generator.
//
// Times are seconds on the track's own timeline: 0 is its first frame. A request
// returns the frame shown at that time: the last frame, in presentation order,
// whose time is not later (timestamps within a quarter frame later still count,
// which absorbs a container's rounding of frame times). Long-GOP streams seek to
// the key frame before the time and decode forward; a request just after the
// previous one decodes on from where the decoder stands, so sequential playback
// decodes every frame once.
//
// Each frame comes out as the working bitmap (image/decode.h): 8-bit sRGB RGBA,
// premultiplied, turned upright as the track's display matrix says, scaled down
// to fit the maximum size with its aspect kept, colour converted with the
// stream's matrix and range. Alpha is kept (ProRes 4444, PNG, QuickTime
// Animation).
//
// FFmpeg's log lines about the movie stay out of the host's log (the demuxer's
// and decoder's are shifted below every level; the scaler, which has no level of
// its own, only writes debugging notes); failures are the exceptions below.
//
// Not thread-safe: one caller at a time (the video source holds its mutex).
#include <memory>
#include <string>

#include "image/decode.h"

namespace quil {

class VideoDecoder {
public:
    // Opens `path` (UTF-8) as a QuickTime / MPEG-4 movie, whatever its name says.
    // Only a local regular file named exactly so is opened (media/movie_file.h):
    // never a URL or other FFmpeg protocol, FIFO, device or folder. Throws
    // std::runtime_error("Cannot open foreground video. Use a local MOV or MP4
    // file.") when the file is not such a file, cannot be opened or read as such a
    // movie (a still image or another container under a movie's name included),
    // has no video track, or its codec cannot be decoded here.
    explicit VideoDecoder(const std::string& path);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The track's duration in seconds (NaN when the file gives none) and its
    // nominal (average) frame rate (0 when unknown), as the file states them.
    double trackDuration() const;
    double nominalFps() const;
    // Size of a full-size frame as shown (after turning upright).
    int displayWidth() const;
    int displayHeight() const;

    // The frame shown at `seconds`, scaled to fit maxSize x maxSize (0 = full
    // size; never enlarged). Throws std::runtime_error("Cannot decode foreground
    // video frame: " + the decoder's error text, or "unknown decoder error").
    Bitmap frameAt(double seconds, int maxSize);

    // Counts for diagnostics and benchmarks.
    struct Counts {
        long long seeks = 0;          // repositionings of the demuxer
        long long framesDecoded = 0;  // frames received from the codec
    };
    Counts counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quil

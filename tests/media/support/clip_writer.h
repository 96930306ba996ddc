#pragma once
// Small movies written with FFmpeg's libraries for the video tests. Every frame
// shows its own index in a pattern that survives lossy coding and scaling:
//
//   top half:    8 cells across, cell i white when bit i of the index is set;
//   bottom half: left four cells green, right four blue (which way is up and
//                left), at alpha 128 when the codec keeps alpha (else opaque).
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgba.h"

namespace quil::test {

enum class ClipCodec {
    h264,        // libx264, long GOP with B-frames, yuv420p
    prores4444,  // prores_ks 4444 with alpha, yuva444p10
    png,         // PNG in MOV, rgba
    animation,   // QuickTime Animation (qtrle), argb
};

struct ClipOptions {
    ClipCodec codec = ClipCodec::h264;
    int width = 128;  // as shown
    int height = 64;
    int frames = 50;
    int fpsNum = 25, fpsDen = 1;
    int gop = 12;               // key frame interval (h264)
    // When not empty: the presentation time of each frame, in ticks of
    // 1 / timeScale seconds, and `frames` is ignored (frame i still shows index
    // i). Uneven steps or gaps give a variable frame rate; the stream then
    // states no rate of its own, so readers see frames / duration.
    std::vector<std::int64_t> pts = {};
    int timeScale = 1000;
    // How the stored frames must be turned to be shown, as an EXIF/TIFF code
    // (image/decode.h): the frames are stored turned the other way and the stream
    // carries the display matrix FFmpeg's own helpers make for that turn (and
    // mirror). 1 = stored upright, no matrix; 6 = as phones record portrait.
    int orientation = 1;
    bool faststart = false;     // index at the front of the file (mp4/mov)
    // Flat colour instead of the index pattern, coded with this matrix and range
    // (h264): colorspace is an AVColorSpace value, fullRange the AVCOL_RANGE_JPEG flag.
    bool flat = false;
    unsigned char flatRgb[3] = {0, 0, 0};
    int colorspace = 2;  // AVCOL_SPC_UNSPECIFIED
    bool fullRange = false;
};

// Writes the clip; the container follows the file extension (.mp4, .mov).
// Aborts the test (throws std::runtime_error) if FFmpeg refuses.
void writeClip(const std::string& path, const ClipOptions& options);

// A MOV holding one second of silent PCM audio and no video.
void writeAudioOnly(const std::string& path);

// The index shown by a decoded frame (premultiplied RGBA, upright), or -1 when the
// pattern is not there the right way up.
int frameIndexShown(const RGBA& frame);

// Straight (unpremultiplied) alpha at the centre of the bottom-left cell.
float bottomAlpha(const RGBA& frame);

}  // namespace quil::test

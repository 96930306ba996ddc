#pragma once
// Small FFmpeg helpers shared by the video source and the video writer.
// Internal to quil_cli: nothing outside runner/cli/video_*.cpp includes this.
#include <string>

struct SwsContext;

namespace quil::runner {

// FFmpeg's text for an error code (a negative AVERROR value).
std::string averror(int code);

// Keeps FFmpeg's own chatter (encoder statistics, notices) off the terminal;
// failures reach the user as this tool's messages. Process-wide.
void quietFfmpegLog();

// Sets up an allocated scaler context to convert width x height pictures from
// `srcFormat` to `dstFormat` (AVPixelFormat values) with bilinear filtering,
// accurate rounding, the given extra SWS_* flags and up to 16 threads, and
// initialises it. Returns false when the conversion is not supported.
bool initScaler(SwsContext* sws, int width, int height, int srcFormat, int dstFormat, int extraFlags);

}  // namespace quil::runner

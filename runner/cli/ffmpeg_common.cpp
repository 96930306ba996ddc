/*
 * Small FFmpeg helpers: turning an AVERROR code into text, silencing the library's log below
 * fatal, and configuring a swscale context that converts pixel format at the same width and
 * height.
 */
#include "runner/cli/detail/ffmpeg_common.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace quil::runner {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // The buffer is zeroed and sized with FFmpeg's own maximum, so it can hold any message
    // av_strerror writes.
    av_strerror(code, text, sizeof text);
    return text;
}

void quietFfmpegLog() { av_log_set_level(AV_LOG_FATAL); }

bool initScaler(SwsContext* sws, int width, int height, int srcFormat, int dstFormat, int extraFlags) {
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", srcFormat, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", dstFormat, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | extraFlags, 0);
    // Thread count is hardware_concurrency clamped to 1..16; an unknown count of 0 becomes 1.
    av_opt_set_int(sws, "threads", int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u)), 0);
    // Returns false when swscale rejects the options, for example a format pair it cannot convert.
    return sws_init_context(sws, nullptr, nullptr) >= 0;
}

}  // namespace quil::runner

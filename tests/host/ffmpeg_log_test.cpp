// The plug-in shares FFmpeg with its host, whose log level and log callback are
// process-wide: they stay the host's. Damaged foreground videos make FFmpeg
// complain; those lines reach the host's callback only as debugging notes (the
// demuxer's and decoders' below every level, so no logger prints them; the
// scaler, which has no level of its own per context, logs only notes), while the
// host's own contexts log as before.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "kit/file_bytes.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::HostOptions;
using quil::runner::RenderRequest;

struct Line {
    int level;
    std::string context;  // the logging context's class name ("" without one)
};

std::mutex linesMutex;
std::vector<Line> lines;

// The host's own callback: records every call, whatever its level.
void recordLine(void* context, int level, const char*, va_list) {
    const AVClass* c = context ? *static_cast<const AVClass**>(context) : nullptr;
    std::lock_guard lock(linesMutex);
    lines.push_back({level, c && c->class_name ? c->class_name : ""});
}

AVClass hostClass() {
    AVClass c{};
    c.class_name = "host";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(FfmpegLog, ThePluginLeavesTheHostsLoggingAlone) {
    // Damaged copies of an included movie: cut short, and with garbage over its
    // coded frames.
    const std::string movie =
        (quil::test::bundleBinary().parent_path().parent_path() / "Resources" / "swaying-linen.mov").string();
    const std::string bytes = quil::test::readText(movie);
    ASSERT_GT(bytes.size(), 100000u) << movie;
    const std::string cut = quil::test::scratchPath("cut.mov"), damaged = quil::test::scratchPath("damaged.mov");
    spit(cut, bytes.substr(0, bytes.size() / 2));
    std::string garbage = bytes;
    unsigned seed = 7;
    for (std::size_t i = garbage.size() / 10; i + 16 < garbage.size() * 9 / 10; i += 997)
        for (int k = 0; k < 16; ++k) garbage[i + std::size_t(k)] = char((seed = seed * 1103515245u + 12345u) >> 16);
    spit(damaged, garbage);

    av_log_set_callback(recordLine);
    av_log_set_level(AV_LOG_INFO);
    HostOptions options;
    options.source.bounds = options.output.bounds = OfxRectI{0, 0, 96, 54};
    for (const std::string& file : {cut, damaged}) {
        auto host = quil::test::startedHost(options);
        host->setValue("layer1File", file);
        for (double t : {0.0, 30.0, 60.0, 90.0}) {
            RenderRequest r;
            r.time = t;
            host->render(r);  // fails or not: only the logging matters here
        }
    }
    // The host's own context still logs through the host's callback, at its level.
    const AVClass hostsClass = hostClass();
    struct {
        const AVClass* c;
    } mine{&hostsClass};
    av_log(&mine, AV_LOG_ERROR, "the host's own line\n");
    av_log_set_callback(av_log_default_callback);

    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().context, "host");
    EXPECT_EQ(lines.back().level, AV_LOG_ERROR);
    EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
    // FFmpeg's default logger reads the level from the low byte.
    int demuxerAndDecoder = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Line& l = lines[i];
        EXPECT_GT(l.level & 0xff, AV_LOG_VERBOSE) << "a line of " << l.context << " at level " << l.level;
        if (l.context == "AVFormatContext" || l.context == "AVCodecContext") ++demuxerAndDecoder;
    }
    EXPECT_GT(demuxerAndDecoder, 0) << "the damaged movies made FFmpeg say nothing: the test shows nothing";
}

}  // namespace

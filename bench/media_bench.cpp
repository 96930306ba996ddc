// Still decoding, sequential video playback through the prepared-frame path, and
// the cost of a random frame-exact seek next to a plain libav seek-and-decode.
//
// Inputs are made once with the ffmpeg command-line tool into a scratch folder
// (a moving test pattern: 1920 x 1080 stills, 1920 x 1080 H.264 at 24 fps with
// B-frames and a key frame every 48 frames, and the same as ProRes 4444). The bundle's included stills
// are benchmarked too when the build folder has them.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/load_asset.h"
#include "media/video_decoder.h"
#include "media/video_source.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "quil_media_bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs the ffmpeg tool once per output file.
std::string made(const std::string& name, const std::string& args) {
    const fs::path out = scratch() / name;
    if (!fs::exists(out)) {
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) throw std::runtime_error("could not run: " + cmd);
    }
    return out.string();
}

const std::string& stillPng() {
    static const std::string p = made("still_1080.png", "-f lavfi -i testsrc2=size=1920x1080 -frames:v 1");
    return p;
}
const std::string& stillJpeg() {
    static const std::string p = made("still_1080.jpg", "-f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -q:v 2");
    return p;
}
const std::string& clip1080() {
    static const std::string p = made("clip_1080.mp4",
                                      "-f lavfi -i testsrc2=size=1920x1080:rate=24 -t 10 -c:v libx264 -preset veryfast "
                                      "-bf 3 -g 48 -keyint_min 48 -sc_threshold 0 -pix_fmt yuv420p");
    return p;
}

const std::string& proresClip1080() {
    static const std::string p = made("clip_1080_prores4444.mov",
                                      "-f lavfi -i testsrc2=size=1920x1080:rate=24 -t 4 -c:v prores_ks -profile:v 4444 "
                                      "-pix_fmt yuva444p10le");
    return p;
}

const std::string& clipFor(int codec) { return codec == 0 ? clip1080() : proresClip1080(); }

void BM_LoadAsset(benchmark::State& state, const std::string* (*path)(), bool linear) {
    const std::string& p = *path();
    for (auto _ : state) benchmark::DoNotOptimize(quil::loadAsset(p, linear));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LoadAsset, png_1920x1080_display, [] { return &stillPng(); }, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAsset, png_1920x1080_linear, [] { return &stillPng(); }, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAsset, jpeg_1920x1080_display, [] { return &stillJpeg(); }, false)->Unit(benchmark::kMillisecond);

// Every still in the build folder's bundle resources, when they are there
// (QUIL_BENCH_RESOURCES names another resource folder).
const bool includedRegistered = [] {
    fs::path resources;
    if (const char* env = std::getenv("QUIL_BENCH_RESOURCES")) {
        resources = env;
    } else {
        char exe[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return false;
        resources = fs::path(exe).parent_path().parent_path() / "Quillane.ofx.bundle" / "Contents" / "Resources";
    }
    std::error_code ec;
    if (!fs::is_directory(resources, ec)) return false;
    std::vector<fs::path> stills;
    for (const auto& e : fs::directory_iterator(resources, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff") stills.push_back(e.path());
    }
    std::sort(stills.begin(), stills.end());
    for (const fs::path& p : stills) {
        benchmark::RegisterBenchmark(("BM_LoadAsset/included/" + p.filename().string()).c_str(),
                                     [p](benchmark::State& state) {
                                         for (auto _ : state) benchmark::DoNotOptimize(quil::loadAsset(p.string(), true));
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// Sequential playback as a render loop does it: one prepared frame per host frame
// at maximum size 1024 with a Gaussian defocus of 6 pixels. `hostMs` is other work
// the host does per frame (compositing), during which a prefetch can run.
void BM_VideoPlayback(benchmark::State& state) {
    const bool prefetch = state.range(0) != 0;
    const int hostMs = int(state.range(1));
    quil::VideoSource v(clip1080());
    const double fps = v.timing().fps;
    const double radius = 6.0 / 1024;
    long long i = 0;
    for (auto _ : state) {
        const quil::VideoFrame f = v.preparedFrame(
            {.time = double(i++) / fps, .loop = true, .maxSize = 1024, .defocusFraction = radius, .prefetch = prefetch});
        benchmark::DoNotOptimize(f.prepared.get());
        if (hostMs > 0) {
            // Busy host work on this thread (a sleep would hand the core back).
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hostMs);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    v.waitForPrefetch();
}
BENCHMARK(BM_VideoPlayback)
    ->ArgNames({"prefetch", "hostMs"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Iterations(240)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Random frame-exact requests straight to the decoder behind a video source
// (seek to the key frame before, decode forward, convert to the working bitmap).
// codec 0: the H.264 clip (10 s); 1: ProRes 4444 with alpha (4 s, intra-only).
void BM_RandomExactSeek(benchmark::State& state) {
    const int maxSize = int(state.range(0));
    const int frames = state.range(1) == 0 ? 240 : 96;
    quil::VideoDecoder d(clipFor(int(state.range(1))));
    const double fps = 24;
    std::mt19937 rng(1);
    for (auto _ : state) {
        const int index = int(rng() % unsigned(frames));
        benchmark::DoNotOptimize(d.frameAt(index / fps, maxSize));
    }
}
BENCHMARK(BM_RandomExactSeek)->ArgNames({"maxSize", "codec"})->ArgsProduct({{0, 1024}, {0, 1}})->Unit(benchmark::kMillisecond);

// The baseline: what a plain libav program does for the same request, with the
// library's default threading: seek back to a key frame, flush, decode until the
// frame at the time, convert to RGBA at the same size.
void BM_PlainLibavSeek(benchmark::State& state) {
    const int maxSize = int(state.range(0));
    const int frames = state.range(1) == 0 ? 240 : 96;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, clipFor(int(state.range(1))).c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
        state.SkipWithError("open");
        return;
    }
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* st = fmt->streams[si];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    dec->thread_count = 0;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int w = st->codecpar->width, h = st->codecpar->height;
    int ow = w, oh = h;
    if (maxSize > 0 && (w > maxSize || h > maxSize)) {
        const double s = std::min(double(maxSize) / w, double(maxSize) / h);
        ow = int(std::lround(w * s));
        oh = int(std::lround(h * s));
    }
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(st->codecpar->format), ow, oh, AV_PIX_FMT_RGBA,
                                     SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> rgba(std::size_t(ow) * std::size_t(oh) * 4 + 64);
    std::mt19937 rng(1);
    const double tick = av_q2d(st->time_base);
    for (auto _ : state) {
        const int index = int(rng() % unsigned(frames));
        const std::int64_t target = std::llround(index / 24.0 / tick);
        av_seek_frame(fmt, si, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        bool got = false;
        while (!got) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                if (frame->best_effort_timestamp >= target) got = true;
                else av_frame_unref(frame);
                continue;
            }
            if (r != AVERROR(EAGAIN)) break;
            if (av_read_frame(fmt, pkt) < 0) {
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == si) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
        }
        std::uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {ow * 4, 0, 0, 0};
        if (got) sws_scale(sws, frame->data, frame->linesize, 0, h, dst, stride);
        av_frame_unref(frame);
        benchmark::DoNotOptimize(rgba.data());
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
}
BENCHMARK(BM_PlainLibavSeek)->ArgNames({"maxSize", "codec"})->ArgsProduct({{0, 1024}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

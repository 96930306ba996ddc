// Video output through FFmpeg: H.264 in MP4 (4:2:0, BT.709 limited range, no
// alpha) or ProRes 4444 in QuickTime (10-bit 4:4:4 with straight alpha). The
// muxer writes through this file's own I/O callbacks into the temporary file's
// descriptor, so FFmpeg never opens a file by name.
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

#include "image/parallel.h"
#include "runner/cli/detail/ffmpeg_common.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/temporary_file.h"

namespace quil::runner {
namespace {

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN becomes 0

// The muxer's output buffer: bytes collected before one write to the file.
constexpr int kIoBuffer = 1 << 16;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IoBytes = const std::uint8_t*;
#else
using IoBytes = std::uint8_t*;
#endif

class VideoWriter : public FrameWriter {
public:
    VideoWriter(const OutputSpec& spec, const std::atomic<bool>* cancel) : spec_(spec), cancel_(cancel) {
        quietFfmpegLog();
        try {
            open();
        } catch (...) {
            release();
            throw;
        }
    }

    ~VideoWriter() override { release(); }

    void open() {
        const OutputSpec& spec = spec_;
        const std::string ext = std::filesystem::path(spec.path).extension().string();
        prores_ = ext == ".mov" || ext == ".MOV";
        if (!prores_ && (spec.width % 2 != 0 || spec.height % 2 != 0))
            throw std::runtime_error("H.264 output needs an even width and height (the source is " +
                                     std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                                     "); write a .mov or an image sequence.");
        int r = avformat_alloc_output_context2(&fmt_, nullptr, prores_ ? "mov" : "mp4", nullptr);
        if (r < 0 || !fmt_) fail(averror(r));
        const AVCodec* codec = prores_ ? avcodec_find_encoder_by_name("prores_ks") : avcodec_find_encoder_by_name("libx264");
        if (!codec) fail(prores_ ? "no ProRes encoder in this FFmpeg" : "no H.264 encoder in this FFmpeg");
        stream_ = avformat_new_stream(fmt_, nullptr);
        enc_ = avcodec_alloc_context3(codec);
        if (!stream_ || !enc_) fail("out of memory");
        const AVRational rate = av_d2q(spec.fps, 1000000);
        enc_->width = spec.width;
        enc_->height = spec.height;
        enc_->time_base = av_inv_q(rate);
        enc_->framerate = rate;
        enc_->sample_aspect_ratio = AVRational{1, 1};
        enc_->thread_count = 0;
        if (prores_) {
            enc_->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
            enc_->profile = 4;  // 4444
            av_opt_set(enc_->priv_data, "vendor", "apl0", 0);
            av_opt_set_int(enc_->priv_data, "alpha_bits", 16, 0);
        } else {
            enc_->pix_fmt = AV_PIX_FMT_YUV420P;
            enc_->gop_size = 48;
            // Near-transparent quality at a speed that keeps the encoder well
            // behind the render in a frame's time.
            av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
            av_opt_set(enc_->priv_data, "crf", "16", 0);
        }
        enc_->color_range = AVCOL_RANGE_MPEG;
        enc_->colorspace = AVCOL_SPC_BT709;
        enc_->color_primaries = AVCOL_PRI_BT709;
        enc_->color_trc = AVCOL_TRC_BT709;
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(enc_, codec, nullptr)) < 0) fail(averror(r));
        if ((r = avcodec_parameters_from_context(stream_->codecpar, enc_)) < 0) fail(averror(r));
        stream_->time_base = enc_->time_base;
        stream_->avg_frame_rate = rate;
        file_ = std::make_unique<TemporaryFile>(spec.path);
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (!buffer) fail("out of memory");
        io_ = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, writeBytes, seekBytes);
        if (!io_) {
            av_free(buffer);
            fail("out of memory");
        }
        fmt_->pb = io_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if ((r = avformat_write_header(fmt_, nullptr)) < 0) fail(averror(r));

        packet_ = av_packet_alloc();
        yuv_ = av_frame_alloc();
        if (!packet_ || !yuv_) fail("out of memory");
        for (AVFrame*& rgb : rgb_) {
            rgb = av_frame_alloc();
            if (!rgb) fail("out of memory");
            rgb->format = prores_ ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
            rgb->width = spec.width;
            rgb->height = spec.height;
            if (av_frame_get_buffer(rgb, 0) < 0) fail("out of memory");
        }
        yuv_->format = enc_->pix_fmt;
        yuv_->width = spec.width;
        yuv_->height = spec.height;
        if (av_frame_get_buffer(yuv_, 0) < 0) fail("out of memory");

        sws_ = sws_alloc_context();
        if (!sws_) fail("out of memory");
        if (!initScaler(sws_, spec.width, spec.height, rgb_[0]->format, yuv_->format, SWS_FULL_CHR_H_INP))
            fail("cannot convert to the encoder's pixel format");
        sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                                 1 << 16, 1 << 16);
    }

    void release() noexcept {
        if (pending_.valid()) pending_.wait();
        sws_freeContext(sws_);
        sws_ = nullptr;
        av_frame_free(&yuv_);
        for (AVFrame*& rgb : rgb_) av_frame_free(&rgb);
        av_packet_free(&packet_);
        avcodec_free_context(&enc_);
        avformat_free_context(fmt_);  // leaves the custom I/O context alone
        fmt_ = nullptr;
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        file_.reset();  // removes the temporary unless it was committed
    }

    // Converts the frame into one of two 8- or 16-bit RGBA buffers here (the
    // caller's pixels are valid during the call only), then converts to the
    // encoder's format and encodes it on a background thread while the next
    // frame renders. The encoder's work on frame n - 1 ends before frame n is
    // handed over, so frames reach the file in order and its errors surface
    // at the latest one frame later (or in finish).
    void write(long long, const float* top, std::ptrdiff_t stride) override {
        const int w = spec_.width;
        const bool prores = prores_;
        const int slot = int(pts_ % 2);
        AVFrame* rgb = rgb_[slot];
        parallelBands(spec_.height, 8, worthParallel((long long)w * spec_.height), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float* in = top + stride * y;
                if (prores) {
                    // Straight colour, as QuickTime alpha is.
                    auto* out = reinterpret_cast<std::uint16_t*>(rgb->data[0] + std::ptrdiff_t(y) * rgb->linesize[0]);
                    for (int x = 0; x < w; ++x, in += 4, out += 4) {
                        const float a = clamp01(in[3]);
                        const float k = a > 0 ? 1.0f / in[3] : 0.0f;
                        for (int c = 0; c < 3; ++c) out[c] = std::uint16_t(clamp01(in[c] * k) * 65535.0f + 0.5f);
                        out[3] = std::uint16_t(a * 65535.0f + 0.5f);
                    }
                } else {
                    // No alpha in the file: premultiplied colour is the picture
                    // over black, and the alpha byte is ignored by the 4:2:0
                    // conversion, so all four channels take the same plain
                    // (vectorisable) loop.
                    std::uint8_t* out = rgb->data[0] + std::ptrdiff_t(y) * rgb->linesize[0];
                    for (int i = 0; i < w * 4; ++i) {
                        const float v = in[i] * 255.0f + 0.5f;
                        out[i] = std::uint8_t(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
                    }
                }
            }
        });
        if (pending_.valid()) pending_.get();
        const long long pts = pts_++;
        pending_ = std::async(std::launch::async, [this, rgb, pts] { encode(rgb, pts); });
    }

    void finish() override {
        if (pending_.valid()) pending_.get();
        send(nullptr);
        const int r = av_write_trailer(fmt_);
        if (r < 0) fail(averror(r));
        avio_flush(io_);
        if (io_->error < 0) fail(averror(io_->error));
        if (cancelled()) fail("interrupted");
        file_->commit();
    }

    std::string describe() const override { return spec_.path; }

private:
    [[noreturn]] void fail(const std::string& reason) {
        throw std::runtime_error("Cannot write " + spec_.path + ": " + reason + ".");
    }

    bool cancelled() const { return cancel_ && cancel_->load(); }

    // The muxer's output into the temporary file (all of it, or an AVERROR).
    static int writeBytes(void* opaque, IoBytes bytes, int size) {
        auto* self = static_cast<VideoWriter*>(opaque);
        if (self->cancelled()) return AVERROR_EXIT;
        for (int done = 0; done < size;) {
            const ssize_t n = ::write(self->file_->fd(), bytes + done, std::size_t(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            done += int(n);
        }
        return size;
    }

    // Moves in the temporary file (the muxer goes back to complete headers) or
    // answers its size.
    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
        const int fd = static_cast<VideoWriter*>(opaque)->file_->fd();
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : std::int64_t(at);
    }

    void encode(AVFrame* rgb, long long pts) {
        int r = av_frame_make_writable(yuv_);
        if (r < 0) fail(averror(r));
        if ((r = sws_scale_frame(sws_, yuv_, rgb)) < 0) fail(averror(r));
        yuv_->pts = pts;
        yuv_->color_range = AVCOL_RANGE_MPEG;
        yuv_->colorspace = AVCOL_SPC_BT709;
        yuv_->color_primaries = AVCOL_PRI_BT709;
        yuv_->color_trc = AVCOL_TRC_BT709;
        send(yuv_);
    }

    void send(AVFrame* frame) {
        if (cancelled()) fail("interrupted");
        int r = avcodec_send_frame(enc_, frame);
        if (r < 0) fail(averror(r));
        while ((r = avcodec_receive_packet(enc_, packet_)) == 0) {
            av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            r = av_interleaved_write_frame(fmt_, packet_);
            if (r < 0) fail(averror(r));
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) fail(averror(r));
    }

    OutputSpec spec_;
    const std::atomic<bool>* cancel_;
    std::unique_ptr<TemporaryFile> file_;
    bool prores_ = false;
    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* rgb_[2] = {nullptr, nullptr};  // filled by write, read by encode
    std::future<void> pending_;             // encode of the latest frame
    AVFrame* yuv_ = nullptr;
    SwsContext* sws_ = nullptr;
    long long pts_ = 0;
};

}  // namespace

std::unique_ptr<FrameWriter> openVideoWriter(const OutputSpec& spec, const std::atomic<bool>* cancel) {
    return std::make_unique<VideoWriter>(spec, cancel);
}

}  // namespace quil::runner

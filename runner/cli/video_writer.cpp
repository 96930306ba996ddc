// Video output through FFmpeg: H.264 in MP4 (4:2:0, BT.709 limited range, no
// alpha) or ProRes 4444 in QuickTime (10-bit 4:4:4 with straight alpha). The
// muxer writes through this file's own I/O callbacks into the temporary file's
// descriptor, so FFmpeg never opens a file by name.
//
// Frames are converted into the encoder's pixel format by the caller (in
// parallel bands) and encoded on the writer's own thread, so that the next
// frame renders while this one encodes.
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runner/cli/detail/ffmpeg_common.h"
#include "runner/cli/encoder_pixels.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/temporary_file.h"

namespace quil::runner {
namespace {

// Frames converted and not yet through the encoder, at most: one the caller is
// filling, one waiting and one in the encoder's hands. Enough for rendering and
// encoding to overlap and to absorb a slow frame on either side; more would
// only hold memory (a 4K ProRes frame is 66 MB), since the encoder copies each
// frame into its own look-ahead anyway.
constexpr int kFramesInFlight = 3;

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
        if (!packet_) fail("out of memory");
        for (int i = 0; i < kFramesInFlight; ++i) {
            AVFrame*& yuv = yuv_[std::size_t(i)];
            yuv = av_frame_alloc();
            if (!yuv) fail("out of memory");
            yuv->format = enc_->pix_fmt;
            yuv->width = spec.width;
            yuv->height = spec.height;
            if (av_frame_get_buffer(yuv, 0) < 0 || yuv->buf[1]) fail("out of memory");
            yuv->color_range = AVCOL_RANGE_MPEG;
            yuv->colorspace = AVCOL_SPC_BT709;
            yuv->color_primaries = AVCOL_PRI_BT709;
            yuv->color_trc = AVCOL_TRC_BT709;
            free_.push_back(i);
        }
        // Where each plane starts in the frame's one buffer, for buffers from
        // the pool.
        AVFrame* first = yuv_[0];
        for (int i = 0; i < 4; ++i) planeOffset_[i] = first->data[i] ? first->data[i] - first->buf[0]->data : -1;
        pool_ = av_buffer_pool_init(first->buf[0]->size, nullptr);
        if (!pool_) fail("out of memory");
        encoder_ = std::thread([this] { encodeQueued(); });
    }

    void release() noexcept {
        if (encoder_.joinable()) {
            {
                std::lock_guard<std::mutex> g(mu_);
                stop_ = true;
            }
            changed_.notify_all();
            encoder_.join();
        }
        for (AVFrame*& yuv : yuv_) av_frame_free(&yuv);
        av_packet_free(&packet_);
        avcodec_free_context(&enc_);
        av_buffer_pool_uninit(&pool_);  // freed once the last buffer is back
        avformat_free_context(fmt_);  // leaves the custom I/O context alone
        fmt_ = nullptr;
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        file_.reset();  // removes the temporary unless it was committed
    }

    // Converts the frame into a free buffer of the encoder's pixel format
    // here (the caller's pixels are valid during the call only) and queues it
    // for the encoder thread, waiting while kFramesInFlight frames are queued.
    // Frames reach the encoder in the order written; an encoder or file error
    // is thrown by the next write (or finish) after it happened.
    void write(long long, const float* top, std::ptrdiff_t stride) override {
        if (cancelled()) fail("interrupted");
        int slot = -1;
        {
            std::unique_lock<std::mutex> lock(mu_);
            changed_.wait(lock, [&] { return error_ || !free_.empty(); });
            if (error_) std::rethrow_exception(error_);
            slot = free_.back();
            free_.pop_back();
        }
        AVFrame* yuv = yuv_[std::size_t(slot)];
        // A frame-threaded encoder (ProRes) still holds the frames it has not
        // finished: this frame then takes another buffer from the pool, which
        // gets the held one back when the encoder lets go. The pool grows to
        // the frames in flight plus the encoder's threads, and then only
        // recycles (no fresh memory per frame).
        if (!av_frame_is_writable(yuv)) {
            AVBufferRef* buffer = av_buffer_pool_get(pool_);
            if (!buffer) {
                giveBack(slot);
                fail("out of memory");
            }
            av_buffer_unref(&yuv->buf[0]);
            yuv->buf[0] = buffer;
            for (int i = 0; i < 4; ++i)
                if (planeOffset_[i] >= 0) yuv->data[i] = buffer->data + planeOffset_[i];
        }
        Planes planes;
        for (int i = 0; i < 4; ++i) planes.data[i] = yuv->data[i], planes.linesize[i] = yuv->linesize[i];
        if (prores_) toYuva444p10(top, stride, spec_.width, spec_.height, planes);
        else toYuv420(top, stride, spec_.width, spec_.height, planes, chroma_);
        yuv->pts = pts_++;
        {
            std::lock_guard<std::mutex> g(mu_);
            queued_.push_back(slot);
        }
        changed_.notify_all();
    }

    void finish() override {
        {
            std::lock_guard<std::mutex> g(mu_);
            closing_ = true;
        }
        changed_.notify_all();
        if (encoder_.joinable()) encoder_.join();
        if (error_) std::rethrow_exception(error_);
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

    void giveBack(int slot) {
        {
            std::lock_guard<std::mutex> g(mu_);
            free_.push_back(slot);
        }
        changed_.notify_all();
    }

    // The encoder thread: sends queued frames to the encoder in order until
    // the writer is finished or dropped. After a failure it only hands the
    // buffers back, so that a waiting write wakes and throws the error.
    void encodeQueued() {
        for (;;) {
            int slot = -1;
            bool failed = false;
            {
                std::unique_lock<std::mutex> lock(mu_);
                changed_.wait(lock, [&] { return stop_ || closing_ || !queued_.empty(); });
                if (stop_ || queued_.empty()) return;
                slot = queued_.front();
                queued_.pop_front();
                failed = bool(error_);
            }
            if (!failed) {
                try {
                    send(yuv_[std::size_t(slot)]);
                } catch (...) {
                    std::lock_guard<std::mutex> g(mu_);
                    error_ = std::current_exception();
                }
            }
            giveBack(slot);
        }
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
    std::array<AVFrame*, kFramesInFlight> yuv_{};  // filled by write, encoded by the encoder thread
    std::vector<float> chroma_;                    // toYuv420's scratch
    AVBufferPool* pool_ = nullptr;                 // buffers for frames the encoder still holds
    std::ptrdiff_t planeOffset_[4] = {};           // plane starts in a buffer, -1: no plane
    long long pts_ = 0;

    // Hand-over between write (the caller's thread) and the encoder thread.
    // The encoder, muxer and file belong to the encoder thread while it runs.
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<int> free_;    // buffers write may fill
    std::deque<int> queued_;   // buffers waiting for the encoder, oldest first
    std::exception_ptr error_; // the encoder thread's failure
    bool closing_ = false;     // finish: encode what is queued, then end
    bool stop_ = false;        // dropped: end now
    std::thread encoder_;
};

}  // namespace

std::unique_ptr<FrameWriter> openVideoWriter(const OutputSpec& spec, const std::atomic<bool>* cancel) {
    return std::make_unique<VideoWriter>(spec, cancel);
}

}  // namespace quil::runner

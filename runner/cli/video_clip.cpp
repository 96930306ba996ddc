// Video sources through FFmpeg: the first video stream of a file, decoded with
// frame and slice threads, converted with a threaded scaler context to 8- or
// 16-bit RGBA and from there to float, turned upright as the stream's display
// matrix says (a phone's portrait recording comes in portrait, as the foreground
// video reader shows it).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "image/decode.h"
#include "image/parallel.h"
#include "media/display_orientation.h"
#include "media/movie_file.h"
#include "runner/cli/detail/ffmpeg_common.h"
#include "runner/cli/source_clip.h"
#include "runner/cli/source_size.h"

namespace quil::runner {
namespace {

// FFmpeg's interrupt callback: stops opening and reading while the flag is set.
int cancelRequested(void* flag) { return flag && static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; }

class VideoClip : public SourceClip {
public:
    VideoClip(const std::string& path, const std::atomic<bool>* cancel) : path_(path), cancel_(cancel) {
        quietFfmpegLog();
        auto fail = [&](const std::string& reason) {
            release();  // no destructor runs for a constructor that throws
            throw std::runtime_error("Cannot open video " + path + ": " + reason + ".");
        };
        // A local regular file only, never a URL, FIFO or device (media/movie_file.h).
        int r = file_.open(path, nullptr, cancelRequested, const_cast<std::atomic<bool>*>(cancel));
        if (r < 0) fail(quil::movieFileError(r));
        fmt_ = file_.context();
        if ((r = file_.findStreamInfo()) < 0) fail(averror(r));
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) fail("no video stream that can be decoded");
        AVStream* st = fmt_->streams[stream_];
        // A tiny file can declare a vast picture: its size is checked before a
        // decoder is set up, and the decoder refuses any frame larger still.
        try {
            checkSourceSize(path, st->codecpar->width, st->codecpar->height);
        } catch (...) {
            release();
            throw;
        }
        storedW_ = st->codecpar->width;
        storedH_ = st->codecpar->height;
        if (storedW_ <= 0 || storedH_ <= 0) fail("the stream states no picture size");
        dec_ = avcodec_alloc_context3(codec);
        if (!dec_) fail("out of memory");
        if ((r = avcodec_parameters_to_context(dec_, st->codecpar)) < 0) fail(averror(r));
        dec_->pkt_timebase = st->time_base;
        dec_->max_pixels = kMaxSourcePixels;
        dec_->thread_count = decoderThreads(storedW_, storedH_);
        dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        quil::quietCodecLog(dec_);
        if ((r = avcodec_open2(dec_, codec, nullptr)) < 0) fail(averror(r));
        packet_ = av_packet_alloc();
        shown_ = av_frame_alloc();
        pending_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        if (!packet_ || !shown_ || !pending_ || !converted_) fail("out of memory");

        AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) fail("the stream states no frame rate");
        fps_ = rate;
        timeBase_ = st->time_base;
        startPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        frameTicks_ = std::max<long long>(1, av_rescale_q(1, av_inv_q(rate), timeBase_));
        secondTicks_ = std::max<long long>(1, av_rescale_q(1, AVRational{1, 1}, timeBase_));
        long long frames = st->nb_frames;
        if (frames <= 0) {
            double seconds = NAN;
            if (st->duration != AV_NOPTS_VALUE) seconds = double(st->duration) * av_q2d(st->time_base);
            else if (fmt_->duration != AV_NOPTS_VALUE) seconds = double(fmt_->duration) / AV_TIME_BASE;
            if (std::isfinite(seconds)) frames = std::llround(seconds * av_q2d(rate));
        }
        if (frames <= 0) fail("the stream states no length");

        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(st->codecpar->format));
        if (!desc) fail("unknown pixel format");
        orientation_ = streamOrientation(st);
        const bool sideways = orientation_ >= 5;
        info_.width = sideways ? storedH_ : storedW_;
        info_.height = sideways ? storedW_ : storedH_;
        info_.fps = av_q2d(rate);
        info_.first = 0;
        info_.last = frames - 1;
        info_.alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        info_.premultiplied = false;  // video alpha is straight
        const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
        info_.pixelAspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        if (sideways) info_.pixelAspect = 1.0 / info_.pixelAspect;  // a stored pixel's width is shown as its height
        wide_ = desc->comp[0].depth > 8;
        char rateText[32];
        std::snprintf(rateText, sizeof rateText, "%.6g", info_.fps);
        info_.description = std::string(codec->long_name ? codec->long_name : codec->name) + " video, " +
                            std::to_string(info_.width) + " x " + std::to_string(info_.height) +
                            (orientation_ != 1 ? " as shown (stored " + std::to_string(storedW_) + " x " +
                                                     std::to_string(storedH_) + ")"
                                               : std::string()) +
                            (info_.alpha ? ", alpha" : "") + ", " + rateText + " fps, frames 0-" +
                            std::to_string(info_.last);
    }

    ~VideoClip() override { release(); }

    void release() noexcept {
        sws_freeContext(sws_);
        sws_ = nullptr;
        av_frame_free(&converted_);
        av_frame_free(&pending_);
        av_frame_free(&shown_);
        av_packet_free(&packet_);
        avcodec_free_context(&dec_);
    }

    // Frame n is the time n / fps from the stream's start and shows the source
    // frame a player shows then: the last one, in presentation order, whose time
    // rounded to the nearest frame is not later. After a gap the last frame holds;
    // frames closer together than 1 / fps are passed over. Reading on from the
    // previous frame decodes forwards (one frame ahead, to see where the next one
    // starts); any other frame seeks.
    void read(long long frame, RGBA& into) override {
        prepare(frame);
        toFloat(into);
    }

    // Decodes `frame` into converted_ unless it is there already.
    void prepare(long long frame) override {
        if (frame == prepared_) return;
        prepared_ = kNone;
        if (frame < info_.first || frame > info_.last)
            throw std::runtime_error("Missing frame " + std::to_string(frame) + " of " + path_ + ".");
        if (frame != next_) seek(frame);
        for (;;) {
            if (!hasPending_) {
                if (receive(pending_) == AVERROR_EOF) break;
                hasPending_ = true;
            }
            const long long index = indexOf(pending_);
            if (hasShown_ && index > frame) break;  // the shown frame holds until then
            av_frame_unref(shown_);
            av_frame_move_ref(shown_, pending_);
            hasPending_ = false;
            hasShown_ = true;
            shownIndex_ = index;
            stale_ = true;
            // A stream whose first frame starts later shows that frame until then.
            if (index > frame) break;
        }
        // At the end of the stream the last frame holds for its own duration only:
        // a file that stops before its stated length is cut short.
        if (!hasShown_ || (!hasPending_ && frame >= endIndexOfShown()))
            throw std::runtime_error("Cannot read frame " + std::to_string(frame) + " of " + path_ + ": the video ends early.");
        if (stale_) {
            convert(shown_);
            stale_ = false;
        }
        next_ = frame + 1;
        prepared_ = frame;
    }

private:
    long long indexAt(long long pts) const {
        return av_rescale_q_rnd(pts - startPts_, timeBase_, av_inv_q(fps_), AV_ROUND_NEAR_INF);
    }

    // The frame number a decoded frame starts at (its timestamp set to the best
    // one known, or one frame after the last when it has none).
    long long indexOf(AVFrame* f) const {
        long long pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (pts == AV_NOPTS_VALUE) pts = hasShown_ ? shown_->pts + frameTicks_ : startPts_;
        f->pts = pts;
        return indexAt(pts);
    }

    // The first frame number after the shown frame's own duration.
    long long endIndexOfShown() const {
        const long long duration = shown_->pkt_duration > 0 ? shown_->pkt_duration : frameTicks_;
        return std::max(indexAt(shown_->pts + duration), shownIndex_ + 1);
    }

    // Positions the decoder so that the first frame it delivers is not later than
    // `frame`: the key frame at or before that time, stepping further back when
    // the key frame found starts later (its decoding time came before the time,
    // its presentation after).
    void seek(long long frame) {
        long long target = startPts_ + av_rescale_q(frame, av_inv_q(fps_), timeBase_);
        for (int attempt = 0;; ++attempt) {
            int r = av_seek_frame(fmt_, stream_, target, AVSEEK_FLAG_BACKWARD);
            if (r < 0) r = av_seek_frame(fmt_, stream_, startPts_, AVSEEK_FLAG_BACKWARD);
            if (r < 0) throw std::runtime_error("Cannot read frame " + std::to_string(frame) + " of " + path_ + ": " + averror(r) + ".");
            avcodec_flush_buffers(dec_);
            eof_ = flushed_ = false;
            hasShown_ = hasPending_ = false;
            if (target <= startPts_ || attempt >= 16) return;
            if (receive(pending_) == AVERROR_EOF) return;
            hasPending_ = true;
            if (indexOf(pending_) <= frame) return;
            const long long step = std::max(frameTicks_, secondTicks_ << std::min(attempt, 12));
            target = target - step <= startPts_ ? startPts_ : target - step;
        }
    }

    // The next decoded frame into `into`; 0 or AVERROR_EOF.
    int receive(AVFrame* into) {
        while (true) {
            int r = avcodec_receive_frame(dec_, into);
            if (r == 0) return 0;
            if (r == AVERROR_EOF) return r;
            if (r != AVERROR(EAGAIN)) throw std::runtime_error("Cannot decode " + path_ + ": " + averror(r) + ".");
            if (eof_) {
                if (flushed_) return AVERROR_EOF;
                avcodec_send_packet(dec_, nullptr);
                flushed_ = true;
                continue;
            }
            if (cancel_ && cancel_->load()) throw std::runtime_error("Cannot read " + path_ + ": interrupted.");
            r = av_read_frame(fmt_, packet_);
            if (r == AVERROR_EOF) {
                eof_ = true;
                continue;
            }
            if (r < 0) throw std::runtime_error("Cannot read " + path_ + ": " + averror(r) + ".");
            if (packet_->stream_index == stream_) {
                r = avcodec_send_packet(dec_, packet_);
                if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_);
                    throw std::runtime_error("Cannot decode " + path_ + ": " + averror(r) + ".");
                }
            }
            av_packet_unref(packet_);
        }
    }

    // Converts `decoded` to 8- or 16-bit RGBA in converted_ (buffers kept across frames).
    void convert(const AVFrame* decoded) {
        if (decoded->width != storedW_ || decoded->height != storedH_)
            throw std::runtime_error("Cannot read " + path_ + ": the picture size changes within the stream.");
        const AVPixelFormat dst = wide_ ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
        if (!sws_ || swsFormat_ != decoded->format) {
            sws_freeContext(sws_);
            sws_ = sws_alloc_context();
            if (!sws_) throw std::runtime_error("Cannot read " + path_ + ": out of memory.");
            if (!initScaler(sws_, storedW_, storedH_, decoded->format, dst, SWS_FULL_CHR_H_INT))
                throw std::runtime_error("Cannot read " + path_ + ": unsupported pixel format.");
            int space = decoded->colorspace;
            if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
                space = storedH_ >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
            const int fullRange = decoded->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
            sws_setColorspaceDetails(sws_, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
            swsFormat_ = decoded->format;
            av_frame_unref(converted_);
            converted_->format = dst;
            converted_->width = storedW_;
            converted_->height = storedH_;
            if (av_frame_get_buffer(converted_, 0) < 0) throw std::runtime_error("Cannot read " + path_ + ": out of memory.");
        }
        const int r = sws_scale_frame(sws_, converted_, decoded);
        if (r < 0) throw std::runtime_error("Cannot read " + path_ + ": " + averror(r) + ".");
    }

    // converted_ (stored rows) to float, row Y of `into` being shown row Y.
    void toFloat(RGBA& into) {
        if (into.width != info_.width || into.height != info_.height) into = RGBA(info_.width, info_.height, noInit);
        const int w = info_.width, o = orientation_;
        const bool wide = wide_;
        const AVFrame* c = converted_;
        const std::ptrdiff_t stride = c->linesize[0], bytes = wide ? 8 : 4;
        parallelBands(info_.height, 8, worthParallel((long long)w * info_.height), [&](int y0, int y1) {
            for (int Y = y0; Y < y1; ++Y) {
                float* out = into.row(Y);
                if (o == 1) {
                    if (wide) {
                        const auto* in = reinterpret_cast<const std::uint16_t*>(c->data[0] + std::ptrdiff_t(Y) * stride);
                        for (int i = 0; i < w * 4; ++i) out[i] = float(in[i]) * (1.0f / 65535.0f);
                    } else {
                        const std::uint8_t* in = c->data[0] + std::ptrdiff_t(Y) * stride;
                        for (int i = 0; i < w * 4; ++i) out[i] = float(in[i]) * (1.0f / 255.0f);
                    }
                    continue;
                }
                // A shown row walks one stored row or column in a fixed step.
                int sx0, sy0, sx1, sy1;
                storedPixel(o, 0, Y, storedW_, storedH_, sx0, sy0);
                storedPixel(o, 1, Y, storedW_, storedH_, sx1, sy1);
                const std::ptrdiff_t step = std::ptrdiff_t(sy1 - sy0) * stride + std::ptrdiff_t(sx1 - sx0) * bytes;
                std::ptrdiff_t at = std::ptrdiff_t(sy0) * stride + std::ptrdiff_t(sx0) * bytes;
                for (int X = 0; X < w; ++X, at += step) {
                    float* px = out + std::size_t(X) * 4;
                    if (wide) {
                        std::uint16_t in[4];
                        std::memcpy(in, c->data[0] + at, sizeof in);
                        for (int k = 0; k < 4; ++k) px[k] = float(in[k]) * (1.0f / 65535.0f);
                    } else {
                        const std::uint8_t* in = c->data[0] + at;
                        for (int k = 0; k < 4; ++k) px[k] = float(in[k]) * (1.0f / 255.0f);
                    }
                }
            }
        });
    }

    std::string path_;
    const std::atomic<bool>* cancel_;
    quil::MovieFile file_;
    AVFormatContext* fmt_ = nullptr;  // file_'s demuxer
    AVCodecContext* dec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* shown_ = nullptr;    // the frame shown at the frame last read
    AVFrame* pending_ = nullptr;  // decoded, not yet shown: starts after that frame
    AVFrame* converted_ = nullptr;
    SwsContext* sws_ = nullptr;
    int swsFormat_ = -1;
    int stream_ = -1;
    int storedW_ = 0, storedH_ = 0;  // frame size as coded
    int orientation_ = 1;            // how stored frames are turned to be shown (image/decode.h)
    AVRational fps_{24, 1};
    AVRational timeBase_{1, 24};
    long long startPts_ = 0;
    long long frameTicks_ = 1;   // one frame, stream time base
    long long secondTicks_ = 1;  // one second, stream time base
    static constexpr long long kNone = -1;
    long long next_ = 0;   // the frame that reading on delivers next
    long long prepared_ = kNone;  // the frame converted_ holds, ready to widen to float
    long long shownIndex_ = 0;  // frame number at which shown_ starts
    bool hasShown_ = false, hasPending_ = false;
    bool stale_ = false;   // converted_ does not hold shown_ yet
    bool wide_ = false;    // more than 8 bits per sample
    bool eof_ = false;     // the demuxer has no more packets
    bool flushed_ = false; // the decoder was told so
};

}  // namespace

int decoderThreads(int width, int height) {
    constexpr double kBudgetBytes = 512.0 * 1024 * 1024;
    const double perThread = std::max(1.0, double(width) * double(height) * 3);
    const long long byMemory = std::max<long long>(2, (long long)(kBudgetBytes / perThread));
    const long long cores = std::max<long long>(1, std::thread::hardware_concurrency());
    return int(std::min(cores, byMemory));
}

std::unique_ptr<SourceClip> openVideoClip(const std::string& path, const std::atomic<bool>* cancel) {
    return std::make_unique<VideoClip>(path, cancel);
}

}  // namespace quil::runner

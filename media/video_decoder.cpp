#include "media/video_decoder.h"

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
#include <limits>
#include <stdexcept>
#include <string>

#include "image/parallel.h"
#include "media/display_orientation.h"
#include "media/movie_file.h"

namespace quil {
namespace {

const char* kOpenMessage = "Cannot open foreground video. Use a local MOV or MP4 file.";

std::string errorText(int code) {
    if (code == 0) return "unknown decoder error";
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0 || !buf[0]) return "unknown decoder error";
    return buf;
}

[[noreturn]] void decodeFailure(int code) {
    throw std::runtime_error("Cannot decode foreground video frame: " + errorText(code));
}

int swsSpaceOf(const AVFrame* f) {
    switch (f->colorspace) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default:
            // Unlabelled: HD and larger is Rec. 709, smaller Rec. 601, as players assume.
            return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool fullRangeOf(const AVFrame* f) {
    switch (f->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P: return true;
        default: return f->color_range == AVCOL_RANGE_JPEG;
    }
}

// The plain YUV layout of a full-range "J" format: the scaler logs a warning for
// those, and the range reaches it separately (fullRangeOf).
AVPixelFormat scalerFormatOf(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return AVPixelFormat(format);
    }
}

}  // namespace

struct VideoDecoder::Impl {
    MovieFile file;
    AVFormatContext* fmt = nullptr;  // file's demuxer
    AVCodecContext* dec = nullptr;
    AVStream* st = nullptr;
    int stream = -1;
    AVPacket* pkt = nullptr;
    AVFrame* shown = nullptr;    // the last frame at or before the latest goal
    AVFrame* pending = nullptr;  // decoded, not yet consumed: later than the latest goal
    bool hasShown = false, hasPending = false;
    bool fresh = true;            // nothing sent to the decoder since opening
    bool demuxEnded = false;      // no more packets (end of file or read error)
    bool decoderEnded = false;    // decoder drained
    int lastError = 0;            // last error from reading or decoding, 0 = none
    int orientation = 1;
    bool intraOnly = false;
    double duration = std::numeric_limits<double>::quiet_NaN();
    double fps = 0;
    std::int64_t start = 0;        // timestamp of the track's time 0, stream time base
    std::int64_t frameTicks = 1;   // one frame, stream time base
    std::int64_t slack = 0;        // a quarter frame
    std::int64_t secondTicks = 1;

    SwsContext* sws = nullptr;
    int swsW = 0, swsH = 0, swsFormat = -1, swsOutW = 0, swsOutH = 0, swsSpace = -1, swsRange = -1;
    BitmapBytes rgba;  // straight RGBA as sws writes it: rows padded to 64 bytes, 64 bytes of slack

    Counts counts;

    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&shown);
        av_frame_free(&pending);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }

    std::int64_t ticks(double seconds) const {
        const double t = seconds * st->time_base.den / st->time_base.num;
        return t >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() / 4 : std::llround(t);
    }

    // Next frame from the decoder into `f` (its pts set to the best timestamp).
    // False when the decoder has nothing more (drained, or stuck on errors).
    bool receive(AVFrame* f) {
        int failures = 0;
        for (;;) {
            int r = avcodec_receive_frame(dec, f);
            if (r == 0) {
                std::int64_t pts = f->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE) pts = f->pts;
                if (pts == AV_NOPTS_VALUE) {
                    const AVFrame* prev = hasPending ? pending : hasShown ? shown : nullptr;
                    pts = prev ? prev->pts + frameTicks : start;
                }
                f->pts = pts;
                ++counts.framesDecoded;
                return true;
            }
            if (r == AVERROR_EOF) {
                decoderEnded = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                lastError = r;
                if (++failures > 64) {
                    decoderEnded = true;
                    return false;
                }
                continue;
            }
            if (demuxEnded) {
                // Drain request already sent and still EAGAIN: nothing more will come.
                if (avcodec_send_packet(dec, nullptr) == AVERROR_EOF && ++failures > 64) {
                    decoderEnded = true;
                    return false;
                }
                continue;
            }
            r = av_read_frame(fmt, pkt);
            if (r < 0) {
                if (r != AVERROR_EOF) lastError = r;
                demuxEnded = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            fresh = false;
            if (pkt->stream_index == stream) {
                r = avcodec_send_packet(dec, pkt);
                if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) lastError = r;
            }
            av_packet_unref(pkt);
        }
    }

    void consumePending() {
        av_frame_unref(shown);
        av_frame_move_ref(shown, pending);
        hasShown = true;
        hasPending = false;
    }

    // Whether `shown` is known to be the frame at `goal` without decoding the next
    // one: in an intra-only stream every packet is one frame in presentation order,
    // so its duration says exactly where the next frame starts. (Reordering
    // decoders may pair a frame with another packet's duration: there the next
    // frame itself is decoded to find out.)
    bool shownCovers(std::int64_t goal) const {
        return intraOnly && hasShown && !hasPending && shown->pkt_duration > 0 && shown->pts + shown->pkt_duration > goal;
    }

    // Decodes forward until the next frame lies after `goal` or the stream ends.
    void decodeForward(std::int64_t goal) {
        for (;;) {
            if (hasPending) {
                if (pending->pts > goal) return;
                consumePending();
            }
            if (shownCovers(goal)) return;
            if (decoderEnded || !receive(pending)) return;
            hasPending = true;
        }
    }

    void reposition(std::int64_t target) {
        int r = av_seek_frame(fmt, stream, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(fmt, stream, std::numeric_limits<std::int64_t>::min(), start, start, 0);
        if (r < 0) decodeFailure(r);
        avcodec_flush_buffers(dec);
        av_frame_unref(shown);
        av_frame_unref(pending);
        hasShown = hasPending = false;
        demuxEnded = decoderEnded = false;
        fresh = false;
        lastError = 0;
        ++counts.seeks;
    }

    // Seeks to the key frame before `goal`: when the first frame decoded after a
    // seek is still later than the goal (its key frame's decode time came before
    // the goal but its presentation time after), steps further back.
    void seekBefore(std::int64_t goal) {
        std::int64_t target = goal;
        for (int attempt = 0;; ++attempt) {
            reposition(target);
            const bool fromStart = target <= start;
            if (!receive(pending)) {
                if (fromStart || attempt > 20) return;
            } else {
                hasPending = true;
                if (pending->pts <= goal || fromStart || attempt > 20) return;
                target = std::min(target, pending->pts);
            }
            const std::int64_t step = std::max(frameTicks, secondTicks * (std::int64_t(1) << std::min(attempt, 16)) / 4);
            target = target - step <= start ? start : target - step;
        }
    }

    // Whether decoding on from where the decoder stands reaches `goal` at least as
    // cheaply as a seek: the goal is not behind us, and no key frame lies between.
    bool canContinue(std::int64_t goal) const {
        if (decoderEnded) return false;
        if (hasShown && shown->pts > goal) return false;
        if (!hasShown && hasPending && pending->pts > goal) return false;
        std::int64_t position;
        if (hasPending) position = pending->pts;
        else if (hasShown) position = shown->pts;
        else if (fresh) position = start;
        else return false;
        const int k = av_index_search_timestamp(st, goal, AVSEEK_FLAG_BACKWARD);
        if (k >= 0) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            if (e) return e->timestamp <= position + frameTicks;
        }
        return goal - position <= 2 * secondTicks;
    }
};

VideoDecoder::VideoDecoder(const std::string& path) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // Read the file only as a QuickTime / MPEG-4 movie, never by guessing from its
    // contents: a still image, a raw stream or any other container under a movie's
    // name is not a movie here (FFmpeg would open a PNG as a one-frame video of
    // unknown length), and no other demuxer ever parses the user's file.
    // Only a local regular file, opened as named: never a URL, FIFO or device
    // (media/movie_file.h), and FFmpeg's log lines stay out of the host's log.
    const AVInputFormat* movie = av_find_input_format("mov");
    if (!movie || d.file.open(path, movie) < 0) throw std::runtime_error(kOpenMessage);
    d.fmt = d.file.context();
    if (d.file.findStreamInfo() < 0) throw std::runtime_error(kOpenMessage);
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i) {
        const AVStream* s = d.fmt->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            d.stream = int(i);
            break;
        }
    }
    if (d.stream < 0) throw std::runtime_error(kOpenMessage);
    d.st = d.fmt->streams[d.stream];
    // Only the chosen track's packets are needed.
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
        if (int(i) != d.stream) d.fmt->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* codec = avcodec_find_decoder(d.st->codecpar->codec_id);
    if (!codec || d.st->codecpar->width <= 0 || d.st->codecpar->height <= 0) throw std::runtime_error(kOpenMessage);
    d.dec = avcodec_alloc_context3(codec);
    if (!d.dec || avcodec_parameters_to_context(d.dec, d.st->codecpar) < 0) throw std::runtime_error(kOpenMessage);
    d.dec->pkt_timebase = d.st->time_base;
    // Intra-only codecs (ProRes, PNG, Animation) decode one frame per request:
    // slice threads only, since frame threads make every seek fill a pipeline of
    // frames first. Long-GOP codecs decode runs of frames after each seek and
    // during playback, where frame threads multiply throughput.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(d.st->codecpar->codec_id);
    d.intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    d.dec->thread_count = 0;
    d.dec->thread_type = d.intraOnly ? FF_THREAD_SLICE : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    quietCodecLog(d.dec);
    if (avcodec_open2(d.dec, codec, nullptr) < 0) throw std::runtime_error(kOpenMessage);
    d.pkt = av_packet_alloc();
    d.shown = av_frame_alloc();
    d.pending = av_frame_alloc();
    if (!d.pkt || !d.shown || !d.pending) throw std::runtime_error(kOpenMessage);

    const AVRational tb = d.st->time_base;
    if (d.st->duration != AV_NOPTS_VALUE && d.st->duration > 0) d.duration = double(d.st->duration) * av_q2d(tb);
    else if (d.fmt->duration != AV_NOPTS_VALUE && d.fmt->duration > 0) d.duration = double(d.fmt->duration) / AV_TIME_BASE;
    const AVRational rate = d.st->avg_frame_rate;
    d.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    d.start = d.st->start_time != AV_NOPTS_VALUE ? d.st->start_time : 0;
    const double fps = d.fps > 0 && std::isfinite(d.fps) ? d.fps : 30.0;
    d.secondTicks = std::max<std::int64_t>(1, d.ticks(1.0));
    d.frameTicks = std::max<std::int64_t>(1, d.ticks(1.0 / fps));
    d.slack = std::max<std::int64_t>(0, d.ticks(0.25 / fps));

    d.orientation = streamOrientation(d.st);
}

VideoDecoder::~VideoDecoder() = default;

double VideoDecoder::trackDuration() const { return impl_->duration; }
double VideoDecoder::nominalFps() const { return impl_->fps; }
int VideoDecoder::displayWidth() const {
    return impl_->orientation >= 5 ? impl_->st->codecpar->height : impl_->st->codecpar->width;
}
int VideoDecoder::displayHeight() const {
    return impl_->orientation >= 5 ? impl_->st->codecpar->width : impl_->st->codecpar->height;
}
VideoDecoder::Counts VideoDecoder::counts() const { return impl_->counts; }

Bitmap VideoDecoder::frameAt(double seconds, int maxSize) {
    Impl& d = *impl_;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const std::int64_t goal = d.start + d.ticks(seconds) + d.slack;

    const bool answered = d.hasShown && d.shown->pts <= goal &&
                          ((d.hasPending && d.pending->pts > goal) || (!d.hasPending && d.decoderEnded) || d.shownCovers(goal));
    if (!answered) {
        if (!d.canContinue(goal)) d.seekBefore(goal);
        d.decodeForward(goal);
    }
    if (!d.hasShown) {
        // Nothing at or before the time: the track's first frame starts later than
        // its time 0 says. Show that first frame, as players do.
        if (!d.hasPending || d.lastError) decodeFailure(d.lastError ? d.lastError : d.decoderEnded ? AVERROR_EOF : 0);
        av_frame_unref(d.shown);
        if (av_frame_ref(d.shown, d.pending) < 0) decodeFailure(AVERROR(ENOMEM));
        d.hasShown = true;
    }
    // The stream ended before the time and after the last frame decoded: the file
    // is cut short or damaged, and the frame shown there is missing, not the last
    // one held. After a clean end of file one frame of grace remains, for a track
    // whose stated duration overhangs its last frame by rounding.
    if (d.decoderEnded && !d.hasPending) {
        const std::int64_t span = d.shown->pkt_duration > 0 ? d.shown->pkt_duration : d.frameTicks;
        const std::int64_t grace = d.lastError ? 0 : d.frameTicks;
        if (goal - d.slack >= d.shown->pts + span + grace) decodeFailure(d.lastError ? d.lastError : AVERROR_EOF);
    }

    // Scale to fit maxSize (as shown, i.e. after turning), never up.
    const AVFrame* f = d.shown;
    const bool turned = d.orientation >= 5;
    const int shownW = turned ? f->height : f->width, shownH = turned ? f->width : f->height;
    int outW = shownW, outH = shownH;
    if (maxSize > 0 && (shownW > maxSize || shownH > maxSize)) {
        const double s = std::min(double(maxSize) / shownW, double(maxSize) / shownH);
        outW = std::max(1, int(std::lround(shownW * s)));
        outH = std::max(1, int(std::lround(shownH * s)));
    }
    const int storedW = turned ? outH : outW, storedH = turned ? outW : outH;
    Bitmap out(outW, outH);  // asset size limits apply to video frames too

    const int space = swsSpaceOf(f), range = fullRangeOf(f) ? 1 : 0;
    if (!d.sws || d.swsW != f->width || d.swsH != f->height || d.swsFormat != f->format || d.swsOutW != storedW ||
        d.swsOutH != storedH) {
        sws_freeContext(d.sws);
        // Plain bicubic: the accurate-rounding and full-chroma options cost five
        // times as much for at most one level of difference.
        d.sws = sws_getContext(f->width, f->height, scalerFormatOf(f->format), storedW, storedH, AV_PIX_FMT_RGBA, SWS_BICUBIC,
                               nullptr, nullptr, nullptr);
        if (!d.sws) decodeFailure(AVERROR(EINVAL));
        d.swsW = f->width;
        d.swsH = f->height;
        d.swsFormat = f->format;
        d.swsOutW = storedW;
        d.swsOutH = storedH;
        d.swsSpace = d.swsRange = -1;
    }
    if (space != d.swsSpace || range != d.swsRange) {
        sws_setColorspaceDetails(d.sws, sws_getCoefficients(space), range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        d.swsSpace = space;
        d.swsRange = range;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const int o = d.orientation;
    const bool parallel = worthParallel((long long)outW * outH);

    // swscale's vector code writes past the end of a row for some sizes (a
    // 40 x 30 frame overruns a packed 160-byte row), so it scales into a padded
    // buffer of its own, never straight into the bitmap.
    const int stride = (storedW * 4 + 63) / 64 * 64;
    if (d.rgba.size() < std::size_t(stride) * std::size_t(storedH) + 64) d.rgba.resize(std::size_t(stride) * std::size_t(storedH) + 64);
    std::uint8_t* dst[4] = {d.rgba.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, dstStride) != storedH) decodeFailure(AVERROR(EINVAL));

    if (o == 1) {
        // Upright already: rows copied; with alpha, premultiplied on the way (an
        // opaque source is its own premultiplied form).
        const std::uint8_t* src = d.rgba.data();
        parallelBands(outH, 32, parallel, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* q = out.row(y);
                std::memcpy(q, src + std::size_t(y) * std::size_t(stride), std::size_t(outW) * 4);
                if (!alpha) continue;
                for (int x = 0; x < outW; ++x, q += 4) {
                    const unsigned a = q[3];
                    q[0] = std::uint8_t((q[0] * a + 127) / 255);
                    q[1] = std::uint8_t((q[1] * a + 127) / 255);
                    q[2] = std::uint8_t((q[2] * a + 127) / 255);
                }
            }
        });
        return out;
    }

    // Straight RGBA to the working bitmap: premultiplied, turned upright.
    const std::uint8_t* src = d.rgba.data();
    parallelBands(outH, 32, parallel, [&](int y0, int y1) {
        for (int Y = y0; Y < y1; ++Y) {
            std::uint8_t* q = out.row(Y);
            for (int X = 0; X < outW; ++X) {
                int x, y;
                storedPixel(o, X, Y, storedW, storedH, x, y);
                const std::uint8_t* p = src + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4;
                const unsigned a = p[3];
                q[X * 4 + 0] = std::uint8_t((p[0] * a + 127) / 255);
                q[X * 4 + 1] = std::uint8_t((p[1] * a + 127) / 255);
                q[X * 4 + 2] = std::uint8_t((p[2] * a + 127) / 255);
                q[X * 4 + 3] = std::uint8_t(a);
            }
        }
    });
    return out;
}

}  // namespace quil

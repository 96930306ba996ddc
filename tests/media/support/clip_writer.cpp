/*
 * Writes small test movies with FFmpeg and reads their frame pattern back. writeClip sets up an
 * encoder and muxer inside a Writer, draws each frame's index pattern upright, copies it into the
 * stored orientation, converts it with swscale and passes it to drain, then flushes the encoder
 * and writes the trailer. writeAudioOnly takes the same Writer path with silent PCM samples.
 * frameIndexShown and bottomAlpha sample cell centres of a decoded RGBA frame after undoing
 * premultiplication. Writer's destructor frees whatever it holds, so a check that throws partway
 * through still releases the FFmpeg objects.
 */
#include "clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "image/decode.h"

namespace quil::test {
namespace {

// Turns a negative FFmpeg return into an exception that names the failing step and gives FFmpeg's
// error text; zero or positive values pass through.
void check(int r, const char* what) {
    if (r < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, buf, sizeof buf);
        throw std::runtime_error(std::string("clip writer: ") + what + ": " + buf);
    }
}

// The upright pattern for frame `index`, straight RGBA bytes, w x h.
std::vector<std::uint8_t> pattern(const ClipOptions& s, int index, bool alpha) {
    std::vector<std::uint8_t> px(std::size_t(s.width) * std::size_t(s.height) * 4);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            std::uint8_t* p = px.data() + (std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4;
            if (s.flat) {
                p[0] = s.flatRgb[0];
                p[1] = s.flatRgb[1];
                p[2] = s.flatRgb[2];
                p[3] = 255;
                continue;
            }
            // Splits the width into cells 0 to 7; with width 128, x = 37 gives 37 * 8 / 128 = 2.
            const int cell = x * 8 / s.width;
            if (y < s.height / 2) {
                // Bit `cell` of the index lights that cell, so index 5 (binary 101) lights cells 0
                // and 2; only the low 8 bits can show.
                const std::uint8_t v = (index >> cell) & 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            } else {
                p[0] = 0;
                p[1] = cell < 4 ? 255 : 0;
                p[2] = cell < 4 ? 0 : 255;
                // Only the bottom half gets alpha 128; the top half stays opaque for every codec.
                p[3] = alpha ? 128 : 255;
            }
        }
    }
    return px;
}

// Holds the FFmpeg objects for one output file; writeClip and writeAudioOnly fill them in one step
// at a time.
struct Writer {
    AVFormatContext* oc = nullptr;
    AVCodecContext* c = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
    AVStream* st = nullptr;
    ~Writer() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        if (oc) {
            // pb is opened separately by avio_open, so it is closed before the format context is
            // freed.
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
    // Sends the current frame, or null to flush, then takes every packet the encoder has ready;
    // EAGAIN means it needs more input and EOF means flushing is finished. Each packet is rescaled
    // from the codec time base to the stream's, because writing the header may have changed the
    // stream's.
    void drain(bool flush) {
        check(avcodec_send_frame(c, flush ? nullptr : frame), "send frame");
        for (;;) {
            const int r = avcodec_receive_packet(c, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "receive packet");
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            check(av_interleaved_write_frame(oc, pkt), "write packet");
        }
    }
};

}  // namespace

void writeClip(const std::string& path, const ClipOptions& s) {
    Writer w;
    // The container is chosen from the path's extension.
    check(avformat_alloc_output_context2(&w.oc, nullptr, nullptr, path.c_str()), "output format");
    const char* encoder = "libx264";
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    bool alpha = false;
    switch (s.codec) {
        case ClipCodec::h264: break;
        // Codecs that keep alpha set `alpha`, so the pattern puts 128 in the bottom half.
        case ClipCodec::prores4444: encoder = "prores_ks"; format = AV_PIX_FMT_YUVA444P10LE; alpha = true; break;
        case ClipCodec::png: encoder = "png"; format = AV_PIX_FMT_RGBA; alpha = true; break;
        case ClipCodec::animation: encoder = "qtrle"; format = AV_PIX_FMT_ARGB; alpha = true; break;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) throw std::runtime_error(std::string("clip writer: no encoder ") + encoder);
    w.st = avformat_new_stream(w.oc, nullptr);
    w.c = avcodec_alloc_context3(codec);
    // Orientations 5 to 8 are quarter turns, so width and height swap in storage: a 128x64 clip
    // with orientation 6 is stored as 64x128.
    const bool sideways = s.orientation >= 5 && s.orientation <= 8;
    const int storedW = sideways ? s.height : s.width;
    const int storedH = sideways ? s.width : s.height;
    w.c->width = storedW;
    w.c->height = storedH;
    const bool timed = !s.pts.empty();
    // With pts given, the time base is 1/timeScale and the frame rate is 0/1 (none stated).
    // Otherwise the time base is one frame, so pts i counts frames: 25/1 fps gives a time base of
    // 1/25.
    w.c->time_base = timed ? AVRational{1, s.timeScale} : AVRational{s.fpsDen, s.fpsNum};
    w.c->framerate = timed ? AVRational{0, 1} : AVRational{s.fpsNum, s.fpsDen};
    w.c->pix_fmt = format;
    w.c->gop_size = s.gop;
    if (s.codec == ClipCodec::h264) {
        w.c->max_b_frames = 3;
        av_opt_set(w.c->priv_data, "preset", "veryfast", 0);
        av_opt_set(w.c->priv_data, "crf", "12", 0);
        // Fixed key frame interval (no scene-cut key frames), so seeks must decode forward.
        av_opt_set(w.c->priv_data, "x264-params", "scenecut=0:b-adapt=0:bframes=3", 0);
        w.c->colorspace = AVColorSpace(s.colorspace);
        w.c->color_range = s.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    if (s.codec == ClipCodec::prores4444) av_opt_set(w.c->priv_data, "profile", "4444", 0);
    // Containers that want the codec header up front get it as global extradata instead of in the
    // stream.
    if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) w.c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(w.c, codec, nullptr), "open encoder");
    check(avcodec_parameters_from_context(w.st->codecpar, w.c), "parameters");
    // Set before the header is written; the muxer may replace it, which is why drain rescales.
    w.st->time_base = w.c->time_base;
    w.st->avg_frame_rate = w.c->framerate;
    // Orientation 1, or any value outside 2 to 8, adds no display matrix.
    if (s.orientation >= 2 && s.orientation <= 8) {
        auto* m = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(w.st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (!m) throw std::runtime_error("clip writer: display matrix");
        // Clockwise turn, then mirror of the turned picture (left-right, top-bottom).
        struct Turn {
            double clockwise;
            int mirrorH, mirrorV;
        };
        // Indexed directly by the orientation code, so entries 0 and 1 do nothing; orientation 6
        // picks {90, 0, 0}, a rotation of 90 with no mirror.
        static const Turn turns[9] = {{0, 0, 0}, {0, 0, 0},  {0, 1, 0},  {180, 0, 0}, {0, 0, 1},
                                      {90, 1, 0}, {90, 0, 0}, {90, 0, 1}, {-90, 0, 0}};
        const Turn& t = turns[s.orientation];
        av_display_rotation_set(m, t.clockwise);
        av_display_matrix_flip(m, t.mirrorH, t.mirrorV);
    }
    check(avio_open(&w.oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* mux = nullptr;
    if (s.faststart) av_dict_set(&mux, "movflags", "+faststart", 0);
    // The result is checked only after the dictionary is freed, so a failed header does not leak
    // the options.
    const int header = avformat_write_header(w.oc, &mux);
    av_dict_free(&mux);
    check(header, "write header");

    w.frame = av_frame_alloc();
    w.pkt = av_packet_alloc();
    w.frame->format = format;
    w.frame->width = storedW;
    w.frame->height = storedH;
    // The frame's planes are allocated once and reused for every frame.
    check(av_frame_get_buffer(w.frame, 0), "frame buffer");
    // Source and destination have the same size, so only the pixel format changes, with point
    // sampling.
    w.sws = sws_getContext(storedW, storedH, AV_PIX_FMT_RGBA, storedW, storedH, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (s.codec == ClipCodec::h264) {
        const int space = s.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        // For h264, the RGB to YUV matrix and output range follow the colorspace and fullRange
        // written into the stream: BT.709 when asked, else BT.601. Brightness stays 0, and
        // contrast and saturation stay at 1 << 16, which is unity.
        sws_setColorspaceDetails(w.sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(space), s.fullRange ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
    }
    std::vector<std::uint8_t> stored(std::size_t(storedW) * std::size_t(storedH) * 4);
    // A pts list overrides `frames`.
    const int frames = timed ? int(s.pts.size()) : s.frames;
    for (int i = 0; i < frames; ++i) {
        const auto upright = pattern(s, i, alpha);
        // Puts each upright pixel where storedPixel places it in the stored frame, which undoes
        // the display turn.
        for (int Y = 0; Y < s.height; ++Y)
            for (int X = 0; X < s.width; ++X) {
                int x, y;
                storedPixel(s.orientation, X, Y, storedW, storedH, x, y);
                std::copy_n(upright.data() + (std::size_t(Y) * std::size_t(s.width) + std::size_t(X)) * 4, 4,
                            stored.data() + (std::size_t(y) * std::size_t(storedW) + std::size_t(x)) * 4);
            }
        // The encoder may still hold the previous frame's buffers; making the frame writable keeps
        // that earlier frame from being overwritten.
        check(av_frame_make_writable(w.frame), "writable");
        const std::uint8_t* src[1] = {stored.data()};
        const int srcStride[1] = {storedW * 4};
        sws_scale(w.sws, src, srcStride, 0, storedH, w.frame->data, w.frame->linesize);
        // Frame i shows index i even when the pts list has gaps.
        w.frame->pts = timed ? s.pts[std::size_t(i)] : i;
        w.drain(false);
    }
    // Flushing gives back the frames the encoder held for B-frame reordering.
    w.drain(true);
    check(av_write_trailer(w.oc), "trailer");
}

// One mono 16-bit stream at 8000 Hz: 10 frames of 800 samples make 8000 samples, one second.
void writeAudioOnly(const std::string& path) {
    Writer w;
    check(avformat_alloc_output_context2(&w.oc, nullptr, nullptr, path.c_str()), "output format");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    w.st = avformat_new_stream(w.oc, nullptr);
    w.c = avcodec_alloc_context3(codec);
    w.c->sample_fmt = AV_SAMPLE_FMT_S16;
    w.c->sample_rate = 8000;
    av_channel_layout_default(&w.c->ch_layout, 1);
    w.c->time_base = AVRational{1, 8000};
    check(avcodec_open2(w.c, codec, nullptr), "open encoder");
    check(avcodec_parameters_from_context(w.st->codecpar, w.c), "parameters");
    w.st->time_base = w.c->time_base;
    check(avio_open(&w.oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(w.oc, nullptr), "write header");
    w.frame = av_frame_alloc();
    w.pkt = av_packet_alloc();
    w.frame->format = AV_SAMPLE_FMT_S16;
    w.frame->sample_rate = 8000;
    w.frame->nb_samples = 800;
    av_channel_layout_copy(&w.frame->ch_layout, &w.c->ch_layout);
    check(av_frame_get_buffer(w.frame, 0), "frame buffer");
    for (int i = 0; i < 10; ++i) {
        check(av_frame_make_writable(w.frame), "writable");
        // 800 samples of 2 bytes each, all zero; pts counts samples in the 1/8000 time base.
        std::fill_n(w.frame->data[0], 800 * 2, 0);
        w.frame->pts = i * 800;
        w.drain(false);
    }
    w.drain(true);
    check(av_write_trailer(w.oc), "trailer");
}

namespace {
// Straight colour at the centre of cell `cell` of the top (row 0) or bottom row.
void cellColour(const RGBA& f, int cell, int row, float out[4]) {
    // The centre of a cell: with width 128, cell 1 gives x = 1.5 * 128 / 8 = 24; with height 64, y
    // is 16 for the top row or 48 for the bottom.
    const int x = int((cell + 0.5) * f.width / 8);
    const int y = row == 0 ? f.height / 4 : f.height * 3 / 4;
    const float* p = f.row(y) + std::size_t(x) * 4;
    // Divides by alpha to undo premultiplication; zero alpha leaves the colour unscaled so there
    // is no division by zero.
    const float a = p[3] > 0 ? p[3] : 1;
    out[0] = p[0] / a;
    out[1] = p[1] / a;
    out[2] = p[2] / a;
    out[3] = p[3];
}
}  // namespace

// Checks the bottom colours first: a frame shown mirrored or upside down has other colours there
// and gives -1.
int frameIndexShown(const RGBA& f) {
    // Smaller frames cannot hold 8 cells across and two rows.
    if (f.width < 8 || f.height < 2) return -1;
    float c[4];
    cellColour(f, 1, 1, c);
    if (!(c[1] > 0.5f && c[2] < 0.5f)) return -1;  // bottom left must be green
    cellColour(f, 6, 1, c);
    if (!(c[2] > 0.5f && c[1] < 0.5f)) return -1;  // bottom right must be blue
    int index = 0;
    for (int cell = 0; cell < 8; ++cell) {
        cellColour(f, cell, 0, c);
        // A cell counts as lit when its red is above one half; cells 0 and 2 lit give 1 + 4 = 5.
        if (c[0] > 0.5f) index |= 1 << cell;
    }
    return index;
}

float bottomAlpha(const RGBA& f) {
    float c[4];
    cellColour(f, 1, 1, c);
    // About 128/255 when the codec kept alpha, and 1 when the clip is opaque.
    return c[3];
}

}  // namespace quil::test

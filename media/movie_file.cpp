#include "media/movie_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quil {
namespace {

// Added to the level of each log line of the contexts made here. FFmpeg adds the
// offset from AV_LOG_FATAL (8) on and its default logger reads the level from the
// low byte: 8 + 128 to 56 + 128 stays in that byte and lies past AV_LOG_TRACE (56).
constexpr int kQuietLogOffset = 128;

// The I/O context's read size; FFmpeg reads larger packets straight into place.
constexpr int kBufferSize = 1 << 16;

int descriptorOf(void* opaque) { return int(reinterpret_cast<std::intptr_t>(opaque)); }

int readFile(void* opaque, std::uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t n = ::read(descriptorOf(opaque), buffer, std::size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = descriptorOf(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

// Every open a demuxer asks for beyond the file itself.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

const int kNotRegularFile = FFERRTAG('Q', 'N', 'R', 'F');

std::string movieFileError(int code) {
    if (code == kNotRegularFile) return "not a regular file";
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0 || !text[0]) return "unknown error";
    return text;
}

void quietCodecLog(AVCodecContext* codec) { codec->log_level_offset = kQuietLogOffset; }

MovieFile::MovieFile() = default;

MovieFile::~MovieFile() {
    // A format context on a caller's I/O context leaves that context alone.
    avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int MovieFile::open(const std::string& path, const AVInputFormat* format, int (*interrupted)(void*), void* opaque) {
    // Non-blocking, so that opening a FIFO without a writer returns; the check is
    // made on what was opened, so nothing can be swapped in between.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return AVERROR(errno);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return AVERROR(errno);
    if (!S_ISREG(info.st_mode)) return kNotRegularFile;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) return AVERROR(errno);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    io_ = avio_alloc_context(buffer, kBufferSize, 0, reinterpret_cast<void*>(std::intptr_t(fd_)), readFile, nullptr,
                             seekFile);
    if (!io_) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }

    // FFmpeg reads a context's log level offset where the context's AVClass says
    // it is stored. Codec contexts have one; a format context's class names none,
    // so this one gets a copy of its class pointing at an int that demuxing leaves
    // unused (metadata_header_padding, a muxing setting). The copy keeps the
    // class's options, so the context's settings work as before.
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return AVERROR(ENOMEM);
    quietClass_ = std::make_unique<AVClass>(*context->av_class);
    quietClass_->log_level_offset_offset = int(offsetof(AVFormatContext, metadata_header_padding));
    context->av_class = quietClass_.get();
    context->metadata_header_padding = kQuietLogOffset;
    context->pb = io_;
    context->io_open = refuseOpen;
    context->interrupt_callback = AVIOInterruptCB{interrupted, opaque};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The name only tells the prober the extension: the data come from io_.
    const int r = avformat_open_input(&context, path.c_str(), format, &options);
    av_dict_free(&options);
    if (r < 0) return r;  // FFmpeg has freed the context
    format_ = context;
    return 0;
}

int MovieFile::findStreamInfo() {
    std::vector<AVDictionary*> options(format_->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set_int(&o, "log_level_offset", kQuietLogOffset, 0);
    const int r = avformat_find_stream_info(format_, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    return r;
}

}  // namespace quil

#pragma once
// A movie file opened for FFmpeg's demuxers: a local regular file and nothing
// else, with FFmpeg's own log lines about it kept out of the program's log.
//
// What is opened: FFmpeg reads a path as a URL, so "http://...", "tcp://...",
// "subfile:..." or "concat:..." would make it fetch from the network or read
// other files, and a FIFO or a device would block the open forever. Here the path
// is opened with open(2) exactly as written (no prefix means anything:
// "file:y.mp4" is the file of that name, "colon:x.mp4" a file too), without
// blocking, so a FIFO returns at once; the opened descriptor must be a regular
// file (a symbolic link to one is fine). FFmpeg reads through an I/O context over
// that descriptor, with the file protocol alone allowed and every further open a
// demuxer may attempt (data references, playlists) refused.
//
// Logging: FFmpeg's log level and log callback are process-wide and belong to the
// program this code runs in (a plug-in's host), so they are never touched.
// Instead every context made here shifts the level of its own log lines far below
// AV_LOG_TRACE: FFmpeg's default logger drops them, and a program's own callback
// sees them only at such a level. Failures reach the caller as return codes.
//
// Not thread-safe: one caller at a time, like the demuxer it holds.
#include <memory>
#include <string>

struct AVClass;
struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;

namespace quil {

// MovieFile::open's code for a path that names something other than a regular
// file: a directory, FIFO, device or socket.
extern const int kNotRegularFile;

// A short reason for a MovieFile or FFmpeg error code: "not a regular file" for
// kNotRegularFile, else FFmpeg's text ("No such file or directory", ...).
std::string movieFileError(int code);

// Shifts a codec context's own log lines below every log level, as the contexts
// of a MovieFile are. Call before avcodec_open2: frame threads copy the setting.
void quietCodecLog(AVCodecContext* codec);

class MovieFile {
public:
    MovieFile();
    // Closes the demuxer, then the file.
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    // Opens `path` (UTF-8) and the demuxer `format` on it (nullptr: chosen from
    // the contents and the name's extension). Call once. Returns 0, or a
    // negative code: open(2)'s error as AVERROR(errno), kNotRegularFile, or
    // avformat_open_input's error. `interrupted` (when given) is the demuxer's
    // interrupt callback: while it returns nonzero with `opaque`, opening,
    // probing and reading stop with AVERROR_EXIT.
    int open(const std::string& path, const AVInputFormat* format, int (*interrupted)(void*) = nullptr,
             void* opaque = nullptr);

    // avformat_find_stream_info, with the decoders it opens to look at the
    // streams kept quiet as well. Returns its result.
    int findStreamInfo();

    // The open demuxer; nullptr before a successful open.
    AVFormatContext* context() const { return format_; }

private:
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    std::unique_ptr<AVClass> quietClass_;  // the format context's class, with a log level offset
};

}  // namespace quil

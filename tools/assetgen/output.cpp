/*
 * Writes finished assets to disk, each first to a ".part" file beside the target; commit renames
 * that file over the target only after every byte has been written. writePng converts the
 * premultiplied float canvas into straight 8-bit RGBA rows with toBytes and hands them to libpng.
 * copyFile streams bytes from one file to another. writeMovie starts ffmpeg, draws each frame
 * through the caller's callback, converts it the same way and pipes the raw bytes to the encoder's
 * stdin. Once writing has started, a failure removes the temporary file before std::runtime_error
 * is thrown.
 */
#include "output.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

// The process environment, passed to posix_spawn so that ffmpeg runs with the same variables as
// the generator.
extern char** environ;

namespace assetgen {

namespace {

// The temporary file sits in the same folder as the target, so the later std::rename stays within
// one file system.
std::string tempName(const std::string& path) { return path + ".part"; }

// Renames the finished temporary file over the target, replacing any existing file. If that fails,
// the temporary file is deleted and the errno text goes into the exception.
void commit(const std::string& temp, const std::string& path) {
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot rename " + temp + " to " + path + ": " + std::strerror(errno));
    }
}

// One row of 8-bit straight RGBA from premultiplied floats; fully transparent
// pixels get the colour `fill`.
void toBytes(const Canvas& c, int y, unsigned char* out, const unsigned char* fill = nullptr) {
    // Reads four floats per pixel from one row pointer, so each row must be contiguous RGBA.
    const float* p = c.at(0, y);
    for (int x = 0; x < c.width(); ++x, p += 4, out += 4) {
        const float a = clamp01(p[3]);
        const int ab = int(std::lround(a * 255));
        if (ab == 0) {
            out[0] = fill ? fill[0] : 0;
            out[1] = fill ? fill[1] : 0;
            out[2] = fill ? fill[2] : 0;
            out[3] = 0;
            continue;
        }
        // Un-premultiplies the colour. For example, premultiplied (0.25, 0.1, 0, 0.5) gives a =
        // 0.5 and ab = 128. Red becomes 0.5·255 = 127.5, rounded to 128; green becomes 0.2·255 =
        // 51; blue stays 0.
        for (int k = 0; k < 3; ++k) out[k] = (unsigned char)std::lround(clamp01(p[k] / a) * 255);
        out[3] = (unsigned char)ab;
    }
}

// Frees libpng state and closes the file when it leaves scope, including on any throw below. It
// destroys the write struct first and closes the FILE afterwards.
struct PngFile {
    FILE* f = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        // The info pointer is passed only if it was created, so a failed png_create_info_struct is
        // handled too.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (f) std::fclose(f);
    }
};

}  // namespace

void writePng(const std::string& path, const Canvas& canvas) {
    const std::string temp = tempName(path);
    // The byte count is computed in size_t, so a large width times height times 4 cannot overflow
    // int. Every row is converted before the file is opened.
    std::vector<unsigned char> rows(std::size_t(canvas.width()) * std::size_t(canvas.height()) * 4);
    for (int y = 0; y < canvas.height(); ++y) toBytes(canvas, y, rows.data() + std::size_t(y) * canvas.width() * 4);
    // rowPtrs point into rows, so rows must stay alive until png_write_image returns.
    std::vector<png_bytep> rowPtrs(std::size_t(canvas.height()));
    for (int y = 0; y < canvas.height(); ++y) rowPtrs[std::size_t(y)] = rows.data() + std::size_t(y) * canvas.width() * 4;
    {
        PngFile out;
        out.f = std::fopen(temp.c_str(), "wb");
        if (!out.f) throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
        out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (out.png) out.info = png_create_info_struct(out.png);
        if (!out.png || !out.info) throw std::runtime_error("libpng: out of memory");
        // libpng reports errors by longjmp back to here. The file is closed and f set to null so
        // the destructor does not close it a second time; the partial file is then removed.
        if (setjmp(png_jmpbuf(out.png))) {
            std::fclose(out.f);
            out.f = nullptr;
            std::remove(temp.c_str());
            throw std::runtime_error("libpng failed writing " + path);
        }
        png_init_io(out.png, out.f);
        // Level 6 with adaptive filtering: a good size for smooth procedural art
        // at a fraction of the cost of level 9.
        png_set_compression_level(out.png, 6);
        // 8 bits per channel, RGBA, no interlacing: the same layout toBytes produces.
        png_set_IHDR(out.png, out.info, png_uint_32(canvas.width()), png_uint_32(canvas.height()), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Records in the file that the pixels are sRGB, with perceptual rendering intent.
        png_set_sRGB(out.png, out.info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_write_info(out.png, out.info);
        png_write_image(out.png, rowPtrs.data());
        png_write_end(out.png, nullptr);
        // fflush pushes the last buffered bytes to the file, and ferror catches any earlier write
        // error that libpng did not report.
        if (std::fflush(out.f) != 0 || std::ferror(out.f)) {
            std::remove(temp.c_str());
            throw std::runtime_error("cannot write " + temp);
        }
    }
    commit(temp, path);
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    // The source is opened before the temporary file exists, so an unreadable source leaves
    // nothing behind.
    if (!in) throw std::runtime_error("cannot read " + from);
    const std::string temp = tempName(to);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Copies the whole source stream into the temporary file. The flush and stream-state check
        // below report any write failure.
        out << in.rdbuf();
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            throw std::runtime_error("cannot write " + temp);
        }
    }
    commit(temp, to);
}

void writeMovie(const std::string& ffmpeg, const std::string& path, const MovieSpec& spec,
                const std::function<void(int, Canvas&)>& draw) {
    // ffmpeg writes to the ".part" name. It cannot guess the container from that extension, so "-f
    // mov" names it explicitly.
    const std::string temp = tempName(path);
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    // Bit-exact flags keep the file identical from build to build (no encoder
    // version or creation time in the header). One encoder thread per movie:
    // the generator already runs one job per core.
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", "24", "-i", "pipe:0",
        "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-alpha_bits", "8",
        "-qscale:v", "9", "-vendor", "apl0", "-threads", "1",
        "-map_metadata", "-1", "-flags", "+bitexact", "-fflags", "+bitexact",
        "-movflags", "+faststart", "-f", "mov", temp};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must outlive posix_spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec, so that encoders started by other threads at the same time
    // do not inherit this pipe's write end and keep it open past our close.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the read end becomes stdin. dup2 clears close-on-exec on the new descriptor,
    // so fd 0 survives exec while both original pipe descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so ffmpeg must be a path to the executable. It returns an
    // error number rather than setting errno, which is why rc goes to strerror.
    const int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own read end at once. Once the encoder exits, no reader is left, so
    // writes fail instead of blocking.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        throw std::runtime_error("cannot start " + ffmpeg + ": " + std::strerror(rc));
    }

    bool ok = true;
    std::string failure;
    try {
        // One canvas and one byte buffer are reused for every frame; clear() resets the canvas
        // before each draw.
        Canvas canvas(spec.width, spec.height);
        std::vector<unsigned char> frame(std::size_t(spec.width) * std::size_t(spec.height) * 4);
        for (int i = 0; i < spec.frames && ok; ++i) {
            canvas.clear();
            draw(i, canvas);
            // Transparent pixels take the mean colour of the visible ones: the codec
            // then sees soft colour edges instead of edges against black, which
            // makes thin, busy pictures noticeably smaller.
            double sum[4] = {0, 0, 0, 0};
            // The canvas holds premultiplied values, so sum[q] / sum[3] is the alpha-weighted mean
            // straight colour. For example, opaque red (1,0,0,1) plus half-alpha blue
            // (0,0,0.5,0.5) gives sums r = 1, b = 0.5, a = 1.5. The fill is then r = 170 and b =
            // 85.
            for (std::size_t k = 0; k < canvas.data().size(); k += 4)
                for (int q = 0; q < 4; ++q) sum[q] += canvas.data()[k + std::size_t(q)];
            unsigned char fill[3] = {0, 0, 0};
            // A frame with nothing visible keeps a black fill.
            if (sum[3] > 0)
                for (int q = 0; q < 3; ++q) fill[q] = (unsigned char)std::lround(clamp01(float(sum[q] / sum[3])) * 255);
            for (int y = 0; y < spec.height; ++y) toBytes(canvas, y, frame.data() + std::size_t(y) * spec.width * 4, fill);
            std::size_t done = 0;
            // write may accept only part of the frame, so the loop resumes at done. EINTR retries;
            // an error or a zero return ends the whole movie through ok.
            while (done < frame.size()) {
                const ssize_t n = write(fds[1], frame.data() + done, frame.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ok = false;
                    break;
                }
                done += std::size_t(n);
            }
        }
    } catch (const std::exception& e) {
        // Still close the pipe and reap the encoder before reporting.
        ok = false;
        failure = e.what();
    }
    // Closing the write end gives ffmpeg end-of-file so it can finish the file and exit. This must
    // happen before waitpid, or waitpid would wait forever.
    close(fds[1]);
    int status = 0;
    // Retries the wait if a signal interrupts it, so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The movie is kept only if every frame was written and ffmpeg exited normally with status 0.
    // A caught exception's message takes precedence over the generic ffmpeg error.
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error(failure.empty() ? "ffmpeg failed encoding " + path : failure);
    }
    commit(temp, path);
}

}  // namespace assetgen

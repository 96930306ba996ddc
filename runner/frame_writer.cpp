/*
 * Turns the output settings into a frame writer and writes still images so that no half-written
 * file appears under an output's name. openFrameWriter checks the extension, bit depth and frame
 * pattern, then builds a StillWriter for PNG or TIFF, or hands a video name to openVideoWriter.
 * Each still is written under partialName's temporary name and moved into place by commitFile,
 * which syncs the data before renaming. While an encoder runs, StillWriter keeps the temporary's
 * name in current_, so a writer destroyed after a throw deletes the partial file.
 */
#include "runner/frame_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "runner/frame_pattern.h"
#include "runner/still_files.h"

namespace quil::runner {

// Splits at the last slash so the temporary stays in the same folder as the output, which keeps
// the later rename on one file system. For example "render/out.0001.png" in process 4120 gives
// "render/.out.0001.png.partial-4120", and a bare "out.png" gives ".out.png.partial-4120".
std::string partialName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".partial-" + std::to_string(::getpid());
}

void commitFile(const std::string& partial, const std::string& path) {
    // The data reaches the disk before the name does, so a crash leaves the old
    // file or the new one, never a truncated one.
    const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    // A temporary that cannot be opened or synced counts as a failure, just as a failed rename
    // does.
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        throw std::runtime_error("Cannot write " + path + ".");
    }
}

namespace {

// Lower-cased so that ".PNG" or ".Tif" chooses the same writer as ".png" or ".tif"; a name with no
// extension gives "", which reaches the final error.
std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

class StillWriter : public FrameWriter {
public:
    StillWriter(const OutputSpec& spec, std::optional<FramePattern> pattern, bool png)
        : spec_(spec), pattern_(std::move(pattern)), png_(png) {}
    ~StillWriter() override {
        if (!current_.empty()) std::remove(current_.c_str());
    }
    void write(long long frame, const float* top, std::ptrdiff_t stride) override {
        // openFrameWriter accepts a name without a pattern only when at most one frame is to be
        // written.
        const std::string path = pattern_ ? pattern_->path(frame) : spec_.path;
        current_ = partialName(path);
        // A bits value of 0 means the default of 8.
        if (png_) writePng(current_, top, spec_.width, spec_.height, stride, spec_.bits ? spec_.bits : 8);
        else writeTiff(current_, top, spec_.width, spec_.height, stride);
        // current_ is cleared before the commit because commitFile removes the temporary itself on
        // failure, and after a successful rename there is nothing left for the destructor to
        // delete.
        const std::string partial = current_;
        current_.clear();
        commitFile(partial, path);
    }
    void finish() override {}
    std::string describe() const override { return spec_.path; }

private:
    OutputSpec spec_;
    std::optional<FramePattern> pattern_;
    bool png_;
    std::string current_;  // temporary file being written, removed if unfinished
};

}  // namespace

std::unique_ptr<FrameWriter> openFrameWriter(const OutputSpec& spec, long long frames) {
    if (spec.width <= 0 || spec.height <= 0) throw std::runtime_error("Output has no picture size.");
    const std::string ext = lowerExtension(spec.path);
    const std::optional<FramePattern> pattern = parseFramePattern(spec.path);
    const bool png = ext == ".png";
    const bool tiff = ext == ".tif" || ext == ".tiff";
    if (png || tiff) {
        if (png && spec.bits != 0 && spec.bits != 8 && spec.bits != 16)
            throw std::runtime_error("PNG output takes --bits 8 or 16.");
        if (tiff && spec.bits != 0 && spec.bits != 32) throw std::runtime_error("TIFF output is 32-bit float (--bits 32).");
        // With 0 or 1 frames a plain name is accepted.
        if (!pattern && frames > 1)
            throw std::runtime_error("Output " + spec.path + " has no frame number (use a name such as out.%04d" + ext +
                                     ") for " + std::to_string(frames) + " frames.");
        return std::make_unique<StillWriter>(spec, pattern, png);
    }
    if (ext == ".mp4" || ext == ".mov") {
        if (pattern) throw std::runtime_error("A video output name takes no frame number: " + spec.path + ".");
        if (spec.bits != 0) throw std::runtime_error("--bits applies to PNG and TIFF output.");
        return openVideoWriter(spec);
    }
    throw std::runtime_error("Output " + spec.path + " must end in .png, .tif, .tiff, .mp4 or .mov.");
}

}  // namespace quil::runner

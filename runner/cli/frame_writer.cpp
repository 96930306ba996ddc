/*
 * Chooses and checks the writer for an output from its lowercased extension. PNG and TIFF go to
 * StillWriter, which writes one file per frame, named by the pattern or else the single output
 * name. .mp4 and .mov go to openVideoWriter after their own checks. Each still frame is encoded
 * into a TemporaryFile and committed only when no cancel was raised in the meantime.
 */
#include "runner/cli/frame_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "runner/cli/frame_pattern.h"
#include "runner/cli/still_files.h"
#include "runner/cli/temporary_file.h"

namespace quil::runner {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Lowercasing lets ".PNG" count as PNG; the unsigned char parameter keeps tolower defined for
    // bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

class StillWriter : public FrameWriter {
public:
    StillWriter(const OutputSpec& spec, std::optional<FramePattern> pattern, bool png, const std::atomic<bool>* cancel)
        : spec_(spec), pattern_(std::move(pattern)), png_(png), cancel_(cancel) {}
    void write(long long frame, const float* top, std::ptrdiff_t stride) override {
        // Without a pattern every frame writes the same name; openFrameWriter allows that only
        // when at most one frame is written.
        const std::string path = pattern_ ? pattern_->path(frame) : spec_.path;
        TemporaryFile file(path);
        // A bits value of 0 means the PNG default of 8.
        if (png_) writePng(file.fd(), path, top, spec_.width, spec_.height, stride, spec_.bits ? spec_.bits : 8);
        else writeTiff(file.fd(), path, top, spec_.width, spec_.height, stride);
        // Cancel is checked after encoding but before commit, so an interrupted frame never
        // replaces the file under its name.
        if (cancel_ && cancel_->load()) throw std::runtime_error("Cannot write " + path + ": interrupted.");
        file.commit();
    }
    void finish() override {}
    std::string describe() const override { return spec_.path; }

private:
    OutputSpec spec_;
    std::optional<FramePattern> pattern_;
    bool png_;
    const std::atomic<bool>* cancel_;
};

// The rate as the user typed it, e.g. "0.0001" or "1e-06".
std::string rateText(double fps) {
    std::ostringstream text;
    // Default stream formatting prints up to six significant digits, so 0.001 prints "0.001" and
    // 1000 prints "1000".
    text << fps;
    return text.str();
}

}  // namespace

std::unique_ptr<FrameWriter> openFrameWriter(const OutputSpec& spec, long long frames,
                                             const std::atomic<bool>* cancel) {
    if (spec.width <= 0 || spec.height <= 0) throw std::runtime_error("Output has no picture size.");
    const std::string ext = lowerExtension(spec.path);
    // Parsing runs for every extension, so a malformed pattern is refused even in a video name.
    const std::optional<FramePattern> pattern = parseFramePattern(spec.path);
    const bool png = ext == ".png";
    const bool tiff = ext == ".tif" || ext == ".tiff";
    if (png || tiff) {
        if (png && spec.bits != 0 && spec.bits != 8 && spec.bits != 16)
            throw std::runtime_error("PNG output takes --bits 8 or 16.");
        if (tiff && spec.bits != 0 && spec.bits != 32) throw std::runtime_error("TIFF output is 32-bit float (--bits 32).");
        // An image name with no pattern accepts one frame: "out.png" with 48 frames is refused,
        // and with 1 frame it is allowed.
        if (!pattern && frames > 1)
            throw std::runtime_error("Output " + spec.path + " has no frame number (use a name such as out.%04d" + ext +
                                     ") for " + std::to_string(frames) + " frames.");
        return std::make_unique<StillWriter>(spec, pattern, png, cancel);
    }
    if (ext == ".mp4" || ext == ".mov") {
        if (pattern) throw std::runtime_error("A video output name takes no frame number: " + spec.path + ".");
        if (spec.bits != 0) throw std::runtime_error("--bits applies to PNG and TIFF output.");
        // The range test is written negated so a NaN rate, which fails every comparison, is
        // refused as well.
        if (!(spec.fps >= kMinFps && spec.fps <= kMaxFps))
            throw std::runtime_error("Output " + spec.path + " needs a frame rate from " + rateText(kMinFps) + " to " +
                                     rateText(kMaxFps) + " frames per second, not " + rateText(spec.fps) + ".");
        return openVideoWriter(spec, cancel);
    }
    throw std::runtime_error("Output " + spec.path + " must end in .png, .tif, .tiff, .mp4 or .mov.");
}

}  // namespace quil::runner

/*
 * Opens a command-line source as one of three readers, chosen by its name. A frame pattern gives a
 * SequenceClip, a video extension goes to openVideoClip, and anything else gives a StillClip. Each
 * result is wrapped in MemoryGuardedClip, which turns std::bad_alloc from opening, read or prepare
 * into a runtime_error naming the path. A still decodes its picture once when opened and copies it
 * on every read. A sequence decodes only its first file when opened, to learn size and alpha, then
 * serves reads through a FrameReadAhead that calls readFrame for frames ahead.
 */
#include "runner/cli/source_clip.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "runner/cli/frame_pattern.h"
#include "runner/cli/read_ahead.h"
#include "runner/cli/still_files.h"

namespace quil::runner {

namespace {

// The extension keeps its dot and is lower-cased, so "CLIP.MOV" gives ".mov"; a name without an
// extension gives an empty string, which isVideoName matches to nothing.
std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string describeStill(const ClipInfo& i) {
    return std::to_string(i.width) + " x " + std::to_string(i.height) + (i.alpha ? ", alpha" : "");
}

class StillClip : public SourceClip {
public:
    // A decoding failure throws out of the constructor, so a StillClip always holds a picture.
    StillClip(const std::string& path, double fps) {
        const StillInfo si = readStill(path, picture_);
        info_.width = si.width;
        info_.height = si.height;
        info_.alpha = si.alpha;
        info_.premultiplied = si.premultiplied;
        info_.fps = fps;
        info_.still = true;
        info_.description = "still " + describeStill(info_);
    }
    void read(long long, RGBA& into) override {
        // `into` is reallocated only on a size mismatch, so a caller that reuses one RGBA pays a
        // copy per read and no allocation.
        if (into.width != picture_.width || into.height != picture_.height)
            into = RGBA(picture_.width, picture_.height, noInit);
        std::copy(picture_.pixels.begin(), picture_.pixels.end(), into.pixels.begin());
    }

private:
    RGBA picture_;
};

class SequenceClip : public SourceClip {
public:
    // The first and last frame found on disk become first and last, so a gap between them fails
    // only when that frame is read. The first file's size is the size every later frame must
    // match.
    SequenceClip(const std::string& path, FramePattern pattern, double fps) : path_(path), pattern_(std::move(pattern)) {
        const std::vector<long long> frames = pattern_.framesOnDisk();
        if (frames.empty()) throw std::runtime_error("No frames match " + path + ".");
        RGBA first;
        const StillInfo si = readStill(pattern_.path(frames.front()), first);
        info_.width = si.width;
        info_.height = si.height;
        info_.alpha = si.alpha;
        info_.premultiplied = si.premultiplied;
        info_.fps = fps;
        info_.first = frames.front();
        info_.last = frames.back();
        info_.description = "image sequence " + describeStill(info_) + ", frames " + std::to_string(info_.first) +
                            "-" + std::to_string(info_.last);
        // The read-ahead calls back into this object through the captured pointer, with a depth
        // chosen from the frame size.
        ahead_ = std::make_unique<FrameReadAhead>([this](long long frame, RGBA& into) { readFrame(frame, into); },
                                                  info_.first, info_.last, readAheadDepth(info_.width, info_.height));
    }
    void read(long long frame, RGBA& into) override { ahead_->read(frame, into); }
    void limitReadAhead(long long first, long long last) override { ahead_->limit(first, last); }

private:
    // One frame from its file; called for several frames at once.
    void readFrame(long long frame, RGBA& into) const {
        const std::string file = pattern_.path(frame);
        std::error_code error;
        // The range test comes first, so a frame number outside first..last fails as missing
        // without touching the disk. The error_code overload does not throw, so a file whose
        // status cannot be read also counts as missing.
        if (frame < info_.first || frame > info_.last || !std::filesystem::is_regular_file(file, error))
            throw std::runtime_error("Missing frame " + std::to_string(frame) + " of " + path_ + ".");
        const StillInfo si = readStill(file, into);
        // A frame of another size has already been decoded into `into` when it is refused here.
        if (si.width != info_.width || si.height != info_.height)
            throw std::runtime_error("Frame " + std::to_string(frame) + " of " + path_ + " is " +
                                     std::to_string(si.width) + " x " + std::to_string(si.height) +
                                     ", not " + std::to_string(info_.width) + " x " +
                                     std::to_string(info_.height) + ".");
    }

    std::string path_;
    FramePattern pattern_;
    std::unique_ptr<FrameReadAhead> ahead_;  // last: its reads end before the members they use
};

// Being noreturn lets the catch blocks below end without returning a value.
[[noreturn]] void outOfMemory(const std::string& path) {
    throw std::runtime_error("Cannot read " + path + ": not enough memory.");
}

// A clip whose opening or reading runs out of memory (a large source on a small
// machine) fails with a message naming the source, not a bare std::bad_alloc.
class MemoryGuardedClip : public SourceClip {
public:
    MemoryGuardedClip(std::string path, std::unique_ptr<SourceClip> clip)
        : path_(std::move(path)), clip_(std::move(clip)) {
        // Copied once, so info() on the wrapper answers without forwarding.
        info_ = clip_->info();
    }
    void read(long long frame, RGBA& into) override {
        try {
            clip_->read(frame, into);
        } catch (const std::bad_alloc&) {
            outOfMemory(path_);
        }
    }
    void prepare(long long frame) override {
        try {
            clip_->prepare(frame);
        } catch (const std::bad_alloc&) {
            outOfMemory(path_);
        }
    }
    void limitReadAhead(long long first, long long last) override { clip_->limitReadAhead(first, last); }

private:
    std::string path_;
    std::unique_ptr<SourceClip> clip_;
};

double checkedFps(std::optional<double> fps) {
    // An absent rate gives 24; 0, -5, NaN, infinity and 1001 are refused, while 1000 is accepted.
    const double f = fps.value_or(24);
    if (!std::isfinite(f) || f <= 0 || f > 1000)
        throw std::runtime_error("Frame rate must be a positive number of frames per second.");
    return f;
}

}  // namespace

bool isVideoName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".mkv" || ext == ".avi";
}

namespace {

std::unique_ptr<SourceClip> openClip(const std::string& path, std::optional<double> fps, const std::atomic<bool>* cancel) {
    // The pattern test comes before the existence check because a name such as "shot.%04d.png" is
    // not itself a file.
    if (std::optional<FramePattern> pattern = parseFramePattern(path))
        return std::make_unique<SequenceClip>(path, std::move(*pattern), checkedFps(fps));
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw std::runtime_error("Source " + path + " does not exist.");
    if (isVideoName(path)) {
        // Any given rate is refused, even one equal to the video's own.
        if (fps) throw std::runtime_error("--fps applies to image sequences and stills; a video keeps its own frame rate.");
        return openVideoClip(path, cancel);
    }
    // readStill refuses a FIFO or device, whose reading would block or never end.
    return std::make_unique<StillClip>(path, checkedFps(fps));
}

}  // namespace

std::unique_ptr<SourceClip> openSourceClip(const std::string& path, std::optional<double> fps,
                                           const std::atomic<bool>* cancel) {
    try {
        // A std::bad_alloc while opening, such as while decoding a sequence's first frame, gets
        // the same message as one during later reads.
        return std::make_unique<MemoryGuardedClip>(path, openClip(path, fps, cancel));
    } catch (const std::bad_alloc&) {
        outOfMemory(path);
    }
}

}  // namespace quil::runner

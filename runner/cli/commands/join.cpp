// `quillane join`: encodes an image sequence into a video, the last step of a
// render split across machines (`render --farm`): the chunks render lossless
// 32-bit float TIFF frames, and this writes them through the same video writer
// a one-process render uses, so the video is the one that render makes.
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/rgba.h"
#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/frame_pattern.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/render_session.h"
#include "runner/cli/still_files.h"

namespace {

using namespace quil::runner;

const char* const kUsage =
    "usage: quillane join --from FRAMES --frames A-B --out OUTPUT [--fps N]\n"
    "  FRAMES   the frames to join, a pattern such as frames/frame.%06d.tif; every frame\n"
    "           A..B must be there, all of one size (read exactly: 32-bit float TIFF\n"
    "           frames keep every value)\n"
    "  OUTPUT   out.mp4 (H.264) or out.mov (ProRes 4444 with alpha), written as\n"
    "           `quillane render` writes it; --fps sets its rate (24)\n";

// Every argument problem goes through here: join's usage on stderr and exit code 2.
int usage(const std::string& problem) { return quil::cli::usageError("join", kUsage, problem); }

int runJoin(const std::vector<std::string>& argv) {
    std::string from, out;
    std::optional<std::pair<long long, long long>> frames;
    double fps = 24;
    // optionValue, parseFrameRange and parseFps all throw on bad input; anything thrown while
    // parsing ends as a usage error rather than a failure.
    try {
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& w = argv[i];
            if (quil::cli::isHelpOption(w)) return quil::cli::printUsage(kUsage);
            else if (w == "--from") from = quil::cli::optionValue(argv, i);
            else if (w == "--out") out = quil::cli::optionValue(argv, i);
            else if (w == "--frames") frames = parseFrameRange(quil::cli::optionValue(argv, i));
            else if (w == "--fps") fps = quil::cli::parseFps(quil::cli::optionValue(argv, i));
            else throw std::invalid_argument("unknown option \"" + w + "\"");
        }
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    // Checked after the loop so the options can come in any order; only --fps may be left out.
    if (from.empty() || out.empty() || !frames) return usage("--from, --frames and --out are required");

    // Signal handlers go in only once the arguments are accepted, so a usage error never installs
    // them.
    const std::atomic<bool>* interrupted = quil::cli::cancelOnInterrupt();
    try {
        const std::optional<FramePattern> pattern = parseFramePattern(from);
        if (!pattern) throw std::runtime_error("Frames " + from + " need a frame number (e.g. frame.%06d.tif).");
        const auto [first, last] = *frames;
        // Every frame is checked before the video is started.
        for (long long f = first; f <= last; ++f) {
            std::FILE* file = std::fopen(pattern->path(f).c_str(), "rb");
            if (!file) throw std::runtime_error("Frame " + std::to_string(f) + " is missing: " + pattern->path(f) + ".");
            std::fclose(file);
        }
        quil::RGBA frame;
        // The first frame's size fixes the video's size, and that frame is read only once. The
        // loop below reuses this StillInfo and the pixels already in frame when f == first.
        const StillInfo info = readStill(pattern->path(first), frame);
        std::unique_ptr<FrameWriter> writer =
            openFrameWriter({out, info.width, info.height, fps, 0}, last - first + 1, interrupted);
        for (long long f = first; f <= last; ++f) {
            // Checked before each frame is read, so an interrupt stops the join between frames.
            quil::cli::stopIfInterrupted(interrupted);
            const StillInfo fi = f == first ? info : readStill(pattern->path(f), frame);
            // Every frame must match the first exactly; a mismatch stops the join with both sizes
            // in the message.
            if (fi.width != info.width || fi.height != info.height)
                throw std::runtime_error("Frame " + std::to_string(f) + " is " + std::to_string(fi.width) + " x " +
                                         std::to_string(fi.height) + ", not " + std::to_string(info.width) + " x " +
                                         std::to_string(info.height) + " as the first.");
            // The writer takes premultiplied colour, as the float TIFF stores it.
            if (fi.alpha && !fi.premultiplied)
                throw std::runtime_error("Frame " + std::to_string(f) + " has straight alpha; join takes float TIFF frames.");
            // frame holds RGBA floats, so a row is width * 4 values; each readStill refills the
            // same buffer.
            writer->write(f, frame.row(0), std::ptrdiff_t(info.width) * 4);
        }
        // finish() runs only after every frame in the range has been written.
        writer->finish();
        std::printf("joined %lld frames (%lld-%lld) into %s\n", last - first + 1, first, last, writer->describe().c_str());
        return 0;
    } catch (const std::exception& e) {
        // After an interrupt, whatever exception surfaced is reported as the interruption instead
        // of its own message.
        std::fprintf(stderr, "quillane: %s\n", interrupted->load() ? "Join interrupted." : e.what());
        return 1;
    }
}

quil::cli::Register reg{{"join", "encode rendered frames into a video (the last step of a farm render)", kUsage, runJoin}};

}  // namespace

// `quillane render`: renders a source clip through the effect into an image
// sequence or a video, with parameters from a project file and --set edits.
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/farm_options.h"
#include "runner/cli/frame_overlay.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/overwrite_check.h"
#include "runner/cli/project.h"
#include "runner/cli/render_session.h"
#include "runner/cli/source_clip.h"
#include "runner/host/bundle.h"

namespace {

using namespace quil::runner;

const char* const kUsage =
    "usage: quillane render --source INPUT --out OUTPUT [--frames A-B] [--set name=value]...\n"
    "                       [--project shot.json] [--interactive] [--fps N] [--bits 8|16|32]\n"
    "                       [--timings] [--overlay [1|2]] [--overlay-scale S] [--gpu] [--bundle PATH]\n"
    "                       [--farm slurm|script [--chunk N] [--partition P] [--wait]]\n"
    "  INPUT   a video (.mov .mp4 .m4v .mkv .avi), an image sequence (shot.%04d.png or .tif)\n"
    "          or a still (.png .tif .jpg); --fps sets the rate of sequences and stills (24)\n"
    "  OUTPUT  an image sequence (out.%04d.png: 8-bit, --bits 16 for 16-bit; out.%04d.tif:\n"
    "          32-bit float), a single image for one frame (out.png), out.mp4 (H.264) or\n"
    "          out.mov (ProRes 4444 with alpha)\n"
    "  --frames       frames to render (video frames count from 0; sequences use their file\n"
    "                 numbers); default: the whole source (a still: frame 0)\n"
    "  --set          edits a parameter as a user would; choices take an index or an option\n"
    "  --project      loads parameter values from the file when it exists, and saves them to\n"
    "                 it when it does not or when --set changed them\n"
    "  --interactive  renders with \"Preview detail\" instead of \"Export detail\"\n"
    "  --timings      prints frames per second after the first frame\n"
    "  --gpu          renders with OpenCL on the first OpenCL device: the host hands the\n"
    "                 effect its command queue and the frames as device buffers\n"
    "  --overlay      draws the effect's viewer overlay over every frame before it is written:\n"
    "                 version 2 (the default, drawn by the host) or 1 (OpenGL, offscreen);\n"
    "                 overlay coordinates are output pixels, x times the pixel aspect\n"
    "  --overlay-scale  the viewer's pixel scale on both axes (default 1): at 2 the\n"
    "                 overlay's handles and texts are twice as large\n"
    "  --farm         splits the render into chunks of --chunk frames (24) run by other\n"
    "                 processes: slurm submits a Slurm job array (--partition P; --wait\n"
    "                 follows it to the end), script writes OUTPUT.farm/render.sh with one\n"
    "                 line per chunk; a video is joined from the chunks once all are done;\n"
    "                 submitting again renders only the chunks still missing\n";

int usage(const std::string& problem) { return quil::cli::usageError("render", kUsage, problem); }

// Holds everything the command line says, collected before any file is opened; each field keeps
// its default when its option is absent.
struct Args {
    std::string source, out, project, bundle;
    std::optional<std::pair<long long, long long>> frames;
    std::vector<ParamEdit> edits;
    std::optional<double> fps;
    // 0 when --bits is not given, otherwise 8, 16 or 32; passed on unchanged in the OutputSpec and
    // the FarmRender.
    int bits = 0;
    bool interactive = false, timings = false, gpu = false;
    int overlay = 0;  // 0: none; 1 or 2: the overlay version drawn over each frame
    // Set only from --overlay-scale, which keeps it above 0 and at most 100.
    double overlayScale = 1;
    FarmOptions farm;  // --farm, --chunk, --partition, --wait
};

void printTimings(const RenderTimings& t) {
    std::printf("timings: first frame %.3f s", t.firstFrame);
    // The breakdown needs frames after the first: a one-frame render prints only the first frame's
    // time and the core count.
    if (t.frames > 1)
        std::printf("; %lld frames after it in %.3f s = %.2f fps (reading %.3f s, rendering %.3f s, writing %.3f s)",
                    t.frames - 1, t.afterFirst, t.fps(), t.readWait, t.render, t.write);
    std::printf("; %u cores\n", std::thread::hardware_concurrency());
}

int runRender(const std::vector<std::string>& argv) {
    Args a;
    try {
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& w = argv[i];
            // Captures i by reference, so taking a value also moves the loop past it.
            auto value = [&] { return quil::cli::optionValue(argv, i); };
            // Only option words are checked for help: in "--source --help", the second word
            // becomes the source.
            if (quil::cli::isHelpOption(w)) return quil::cli::printUsage(kUsage);
            else if (w == "--source") a.source = value();
            else if (w == "--out") a.out = value();
            else if (w == "--project") a.project = value();
            else if (w == "--bundle") a.bundle = value();
            else if (w == "--frames") a.frames = parseFrameRange(value());
            else if (w == "--set") a.edits.push_back(parseEdit(value()));
            else if (w == "--interactive") a.interactive = true;
            else if (w == "--timings") a.timings = true;
            else if (w == "--gpu") a.gpu = true;
            else if (w == "--overlay") {
                a.overlay = 2;
                // The version number is optional. "--overlay 1" gives 1. "--overlay --gpu" gives
                // 2, and --gpu is still read. "--overlay 3" gives 2 and leaves "3" to be read as
                // the next word.
                if (i + 1 < argv.size() && (argv[i + 1] == "1" || argv[i + 1] == "2")) a.overlay = std::stoi(argv[++i]);
            } else if (w == "--overlay-scale") {
                const std::string v = value();
                char* end = nullptr;
                const double s = std::strtod(v.c_str(), &end);
                // *end catches trailing text such as "2x", and !(s > 0) catches 0, negatives and
                // NaN.
                if (v.empty() || *end || !(s > 0) || s > 100)
                    throw std::invalid_argument("--overlay-scale takes a number above 0 and at most 100.");
                a.overlayScale = s;
            }
            else if (parseFarmOption(argv, i, a.farm)) continue;
            else if (w == "--fps") a.fps = quil::cli::parseFps(value());
            else if (w == "--bits") {
                const std::string v = value();
                // Only these exact spellings pass: "08" or "16.0" are refused though they name the
                // same depth.
                if (v != "8" && v != "16" && v != "32") throw std::invalid_argument("--bits takes 8, 16 or 32.");
                a.bits = std::stoi(v);
            } else {
                throw std::invalid_argument("unknown option \"" + w + "\"");
            }
        }
    } catch (const std::exception& e) {
        // Errors thrown while parsing, by this loop or by the helpers it calls, all become usage
        // errors with exit code 2.
        return usage(e.what());
    }
    if (a.source.empty() || a.out.empty()) return usage("--source and --out are required");
    if (const std::string problem = checkFarmOptions(a.farm); !problem.empty()) return usage(problem);

    // Handlers go in only after the arguments pass, so a usage error returns without touching
    // signal handling.
    const std::atomic<bool>* interrupted = quil::cli::cancelOnInterrupt();
    try {
        // The clip is opened first because its info supplies the default range, the output size
        // and the frame rate for the writer.
        std::unique_ptr<SourceClip> clip = openSourceClip(a.source, a.fps, interrupted);
        quil::cli::stopIfInterrupted(interrupted);
        const ClipInfo info = clip->info();
        // Without --frames, the whole source is rendered, from info.first to info.last.
        const auto [first, last] = a.frames.value_or(std::pair<long long, long long>{info.first, info.last});
        // A still skips the range check, so any --frames is accepted for it. For a sequence
        // numbered 1001-1100, --frames 990-1010 is refused.
        if (!info.still && (first < info.first || last > info.last))
            throw std::runtime_error("Frames " + std::to_string(first) + "-" + std::to_string(last) +
                                     " are outside the source's frames " + std::to_string(info.first) + "-" +
                                     std::to_string(info.last) + ".");
        // A bare name such as out.mp4 has an empty parent and is not checked. renders/out.%04d.png
        // needs the renders folder to exist already.
        const std::filesystem::path folder = std::filesystem::path(a.out).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error))
            throw std::runtime_error("Output folder " + folder.string() + " does not exist.");
        // Given the source, project, output and range before the writer is opened or the bundle is
        // loaded.
        refuseOverwritingInputs({a.source, a.project, a.out, first, last});
        // The writer is checked before the render starts, so a bad output name
        // costs nothing.
        OutputSpec spec{a.out, info.width, info.height, info.fps, a.bits};
        // The writer is told the count up front: --frames 0-47 gives 48.
        std::unique_ptr<FrameWriter> writer = openFrameWriter(spec, last - first + 1, interrupted);

        // The bundle is looked up only after the output checks pass. The session then takes
        // ownership of the clip.
        const FoundBundle bundle = findBundle(defaultSearch(a.bundle));
        RenderSession session(bundle.binary, std::move(clip), first, last);
        Host& host = session.host();
        quil::cli::stopIfInterrupted(interrupted);

        // With no --project, nothing is loaded and projectExists stays false.
        const bool projectExists = !a.project.empty() && quil::cli::loadProjectIfPresent(host, a.project);
        // Edits come after the project, so a --set wins over the value saved in the file.
        for (const ParamEdit& e : a.edits) applyEdit(host, e);
        // The file is written when it did not exist or when --set changed something; a project
        // loaded with no edits is left as it was.
        if (!a.project.empty() && (!projectExists || !a.edits.empty()))
            saveProject(host, a.project);

        // A farm render ends here. The host, with the project and edits already applied, goes to
        // startFarmRender together with the settings of this render, and its result becomes the
        // exit code.
        if (a.farm.request) {
            FarmRender farm{a.source, a.out, a.bundle, a.fps, a.bits, a.interactive, a.overlay, a.overlayScale,
                            a.gpu, first, last, info.fps};
            // The writer opened above only proved the output could be opened; it is released
            // before the farm takes over.
            writer.reset();
            return startFarmRender(a.farm, farm, host, interrupted);
        }
        std::printf("rendering %s (%s) to %s\n", a.source.c_str(), info.description.c_str(), a.out.c_str());
        std::fflush(stdout);
        std::unique_ptr<FrameOverlay> overlay;
        if (a.overlay) overlay = std::make_unique<FrameOverlay>(host, a.overlay, a.overlayScale);
        RenderOptions options;
        options.interactive = a.interactive;
        options.openCL = a.gpu;
        options.cancel = interrupted;
        // Called for each frame. With an overlay, the writer gets the overlay's own buffer and
        // stride instead of the rendered frame's.
        const RenderTimings t = session.render(first, last, options, [&](long long f, const float* top, std::ptrdiff_t stride) {
            if (overlay) writer->write(f, overlay->draw(f, top, stride), overlay->stride());
            else writer->write(f, top, stride);
        });
        // finish() follows the last frame; a render that throws never reaches it.
        writer->finish();
        // The count printed is t.frames, not the range; a single frame drops the plural s.
        std::printf("wrote %lld frame%s (%lld-%lld) to %s\n", t.frames, t.frames == 1 ? "" : "s", first, last,
                    writer->describe().c_str());
        if (a.timings) printTimings(t);
        // Host errors are reported but leave the exit code at 0.
        for (const std::string& e : host.hostErrors()) std::fprintf(stderr, "quillane: host: %s\n", e.c_str());
        return 0;
    } catch (const std::exception& e) {
        // Whatever failed after an interrupt failed because of it.
        std::fprintf(stderr, "quillane: %s\n", interrupted->load() ? "Render interrupted." : e.what());
        return 1;
    }
}

quil::cli::Register reg{{"render", "render a clip through the effect into images or a video, its overlay drawn on request", kUsage, runRender}};

}  // namespace

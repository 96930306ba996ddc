/*
 * Reads the farm flags of the render command into FarmOptions, checks that they fit together, and
 * turns a prepared render into a FarmJob that startFarmJob runs. parseFarmOption is called once
 * per argv word; it records both that a flag appeared (the bools) and its value (in values), so
 * checkFarmOptions can tell a given option from a default. startFarmRender reads
 * options.request->kind, so it is only for the case where --farm was given. It makes paths
 * absolute and prints numbers exactly, so every chunk repeats the same render wherever it runs.
 */
#include "runner/cli/farm_options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "runner/cli/farm_submit.h"
#include "runner/cli/project.h"

namespace quil::runner {

namespace {

// Returns the word after argv[i] and moves i onto it, so the caller's loop then skips the value;
// it throws when the flag is the last word.
std::string value(const std::vector<std::string>& argv, std::size_t& i) {
    if (i + 1 >= argv.size()) throw std::invalid_argument(argv[i] + " needs a value.");
    return argv[++i];
}

std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path a = std::filesystem::absolute(path, error);
    // When the path cannot be resolved it is kept as typed rather than throwing; otherwise it is
    // normalised, e.g. "a/../b.mp4" run from /home/x becomes "/home/x/b.mp4".
    return error ? path : a.lexically_normal().string();
}

// A number as the options read it back exactly.
std::string numberText(double v) {
    char text[64];
    // 17 significant digits let any double read back unchanged, e.g. 1.0/3 prints as
    // 0.33333333333333331 rather than 0.333333.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string thisExecutable() {
    std::error_code error;
    // Linux's /proc link to the running binary, so the chunks run this same executable.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("Cannot find the quillane executable: " + error.message() + ".");
    return exe.string();
}

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char cast keeps tolower defined for bytes above 127; ".MOV" becomes ".mov", so
    // the video check ignores case.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

}  // namespace

bool parseFarmOption(const std::vector<std::string>& argv, std::size_t& i, FarmOptions& options) {
    const std::string& w = argv[i];
    if (w == "--farm") {
        const std::string v = value(argv, i);
        if (v != "slurm" && v != "script") throw std::invalid_argument("--farm takes slurm or script, not \"" + v + "\".");
        options.request = FarmRequest{};
        options.request->kind = v == "slurm" ? FarmKind::slurm : FarmKind::script;
    } else if (w == "--chunk") {
        const std::string v = value(argv, i);
        // At most 10 digits keeps stoll from overflowing and rejects signs, spaces and "1e3"
        // before parsing; "0" parses and then fails the range check, and so does the 10-digit
        // "9999999999".
        const bool digits = !v.empty() && v.size() <= 10 && std::all_of(v.begin(), v.end(), [](unsigned char c) {
            return std::isdigit(c);
        });
        const long long n = digits ? std::stoll(v) : 0;
        if (n < 1 || n > 1000000000)
            throw std::invalid_argument("--chunk takes a whole number of frames from 1 to 1000000000, not \"" + v + "\".");
        options.chunk = true;
        options.values.chunk = n;
    } else if (w == "--partition") {
        options.values.partition = value(argv, i);
        // value() accepts an empty word, so an empty partition is rejected here.
        if (options.values.partition.empty()) throw std::invalid_argument("--partition needs a value.");
        options.partition = true;
    } else if (w == "--wait") {
        options.wait = true;
        options.values.wait = true;
    } else {
        // Not a farm option: i is left alone for the caller's other parsers.
        return false;
    }
    return true;
}

std::string checkFarmOptions(const FarmOptions& options) {
    if (!options.request) {
        if (options.chunk || options.partition || options.wait) return "--chunk, --partition and --wait go with --farm.";
        return {};
    }
    if (options.request->kind != FarmKind::slurm && (options.partition || options.wait))
        return "--partition and --wait go with --farm slurm.";
    return {};
}

int startFarmRender(const FarmOptions& options, const FarmRender& render, const Host& host,
                    const std::atomic<bool>* cancel) {
    // Parsing never sets values.kind, so the kind is copied in from request.
    FarmRequest request = options.values;
    request.kind = options.request->kind;
    FarmJob job;
    job.tool = thisExecutable();
    job.source = absolute(render.source);
    job.out = absolute(render.out);
    // Derived from the absolute output, so the work folder sits beside the output wherever the
    // chunks run.
    job.work = farmWorkFolder(job.out);
    job.first = render.first;
    job.last = render.last;
    job.chunk = request.chunk;
    job.fps = render.outputFps;
    const std::string ext = lowerExtension(job.out);
    job.video = ext == ".mp4" || ext == ".mov";
    if (!render.bundle.empty()) job.renderOptions.insert(job.renderOptions.end(), {"--bundle", absolute(render.bundle)});
    // --fps is passed only when it was typed; the rate the video is written at goes separately to
    // job.fps for the join.
    if (render.fps) job.renderOptions.insert(job.renderOptions.end(), {"--fps", numberText(*render.fps)});
    // Video chunks are float TIFF frames, which take no --bits.
    if (render.bits && !job.video) job.renderOptions.insert(job.renderOptions.end(), {"--bits", std::to_string(render.bits)});
    if (render.interactive) job.renderOptions.push_back("--interactive");
    if (render.gpu) job.renderOptions.push_back("--gpu");
    // The overlay scale is passed only together with a nonzero overlay.
    if (render.overlay) {
        job.renderOptions.insert(job.renderOptions.end(), {"--overlay", std::to_string(render.overlay)});
        job.renderOptions.insert(job.renderOptions.end(), {"--overlay-scale", numberText(render.overlayScale)});
    }
    return startFarmJob(request, job, projectText(host), cancel);
}

}  // namespace quil::runner

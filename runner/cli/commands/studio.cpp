// `quillane studio`: the effect's studio over one frame of a clip, opened
// through "OPEN QUILLANE …" as a user would; what the user applies is saved
// into the project.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/project.h"
#include "runner/cli/render_session.h"
#include "runner/cli/source_clip.h"
#include "runner/host/bundle.h"
#include "runner/host/host.h"

namespace {

using namespace quil::runner;

const char* const kUsage =
    "usage: quillane studio --source CLIP --frame N [--project shot.json] [--set NAME=VALUE]...\n"
    "                       [--fps F] [--bundle PATH] [--screenshot FILE]\n"
    "  --source   the clip (video, image sequence \"shot.%04d.png\" or still) the studio opens over\n"
    "  --frame    the clip's frame shown as the studio's backdrop\n"
    "  --project  the project whose layers the studio opens with; what is applied is saved\n"
    "             there (a new file when it does not exist yet)\n"
    "  --set      a parameter edited first, as a user would (e.g. layer1Enabled=1)\n"
    "  --fps      frame rate of an image sequence or still (default 24)\n"
    "  --screenshot FILE  write the studio to FILE (PNG) once its first preview is complete,\n"
    "             then cancel\n"
    "  --window-script S, --window-trace F  scripted input for the window (tests)\n"
    "  Needs a display; the studio stays until Apply, Cancel or its close box.\n";

// Reports a problem together with this command's usage text.
int usage(const std::string& problem) { return quil::cli::usageError("studio", kUsage, problem); }

int runStudio(const std::vector<std::string>& argv) {
    std::string source, project, bundle;
    // These are optional so that a missing option can be told apart from frame 0 or an explicit
    // fps.
    std::optional<long long> frame;
    std::optional<double> fps;
    std::vector<ParamEdit> edits;
    quil::cli::WindowDriver window;
    try {
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& w = argv[i];
            if (quil::cli::isHelpOption(w)) return quil::cli::printUsage(kUsage);
            else if (w == "--source") source = quil::cli::optionValue(argv, i);
            else if (w == "--project") project = quil::cli::optionValue(argv, i);
            else if (w == "--bundle") bundle = quil::cli::optionValue(argv, i);
            else if (w == "--set") edits.push_back(parseEdit(quil::cli::optionValue(argv, i)));
            else if (w == "--frame") {
                const std::string v = quil::cli::optionValue(argv, i);
                std::size_t used = 0;
                long long n = 0;
                try {
                    // std::stoll reports through `used` how many characters it consumed. If it
                    // throws (no digits or out of range), used is reset to 0, so the check below
                    // rejects the value.
                    n = std::stoll(v, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                // The whole value must be a number. For example, "12x" stops at used = 2 against a
                // size of 3 and is rejected.
                if (used != v.size() || v.empty()) throw std::invalid_argument("--frame takes a frame number, not \"" + v + "\"");
                frame = n;
            } else if (w == "--fps") {
                const std::string v = quil::cli::optionValue(argv, i);
                try {
                    fps = std::stod(v);
                } catch (const std::exception&) {
                    // A parse failure is rethrown as invalid_argument with an option-specific
                    // message, which the outer catch turns into usage text.
                    throw std::invalid_argument("--fps takes a number, not \"" + v + "\"");
                }
            } else if (!quil::cli::windowOption(argv, i, window))
                throw std::invalid_argument("unknown option \"" + w + "\"");
        }
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    // The frame is checked through the optional, so --frame 0 still counts as given.
    if (source.empty() || !frame) return usage("--source and --frame are required");
    try {
        // fps stays empty when --fps was not given.
        std::unique_ptr<SourceClip> clip = openSourceClip(source, fps);
        const ClipInfo info = clip->info();
        // Stills skip the range check, so any frame number is accepted for them. For example, a
        // sequence 1001-1100 rejects --frame 5.
        if (!info.still && (*frame < info.first || *frame > info.last))
            throw std::runtime_error("Frame " + std::to_string(*frame) + " is outside the clip's frames " +
                                     std::to_string(info.first) + "-" + std::to_string(info.last) + ".");
        // The session renders the range frame..frame, so only one frame is available, and it takes
        // ownership of the clip.
        RenderSession session(findBundle(defaultSearch(bundle)).binary, std::move(clip), *frame, *frame);
        Host& host = session.host();
        // Without --project the studio opens with the plug-in's defaults.
        if (!project.empty()) quil::cli::loadProjectIfPresent(host, project);
        for (const ParamEdit& e : edits) applyEdit(host, e);
        quil::cli::offerWindowDriver(host, window);
        // Records are cleared before the press so that the host errors and undo groups read
        // afterwards come only from the studio session.
        host.clearRecords();
        if (host.press("browse") != kOfxStatOK) {
            const auto message = host.persistentMessage();
            throw std::runtime_error(message ? message->text : "The plug-in refused to open the studio.");
        }
        // Host errors are printed but do not change the outcome.
        for (const std::string& e : host.hostErrors()) std::fprintf(stderr, "quillane: host: %s\n", e.c_str());
        // If the session recorded no undo group, nothing was applied, which is treated as a
        // cancel, and the project file is left untouched.
        if (host.undoGroups().empty()) {
            std::printf("cancelled; nothing changed\n");
            return 0;
        }
        if (project.empty()) {
            std::printf("applied (no --project: not saved)\n");
            return 0;
        }
        // Only reached after something was applied and a project path was given. Per the usage
        // text, the file is created if it does not exist yet.
        saveProject(host, project);
        std::printf("applied; saved the layers in %s\n", project.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillane: %s\n", e.what());
        return 1;
    }
}

quil::cli::Register reg{{"studio", "open the studio over a frame of a clip and save what is applied", kUsage,
                         runStudio}};

}  // namespace

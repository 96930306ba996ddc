// `quillane review`: the tracking review of a project's stored track, opened
// through the effect's "Review tracking…" button as a user would.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/project.h"
#include "runner/host/bundle.h"
#include "runner/host/host.h"

namespace {

using namespace quil::runner;

// Shown both for --help and, through usage(), after any option error, and registered with the
// command below.
const char* const kUsage =
    "usage: quillane review --project shot.json [--set NAME=VALUE]... [--bundle PATH] [--screenshot FILE]\n"
    "  --project  the project whose track (\"trackData\") and tracking settings are shown\n"
    "  --set      a parameter edited first, as a user would (e.g. smoothing=0.5); the\n"
    "             project file is not changed\n"
    "  --screenshot FILE  write the review window to FILE (PNG) once drawn, then close it\n"
    "  --window-script S, --window-trace F  scripted input for the window (tests)\n"
    "  Needs a display; the window stays until Done or its close box.\n";

int usage(const std::string& problem) { return quil::cli::usageError("review", kUsage, problem); }

// Option parsing comes first, and any failure there is reported as a usage error. Then the host is
// started, the project and edits are loaded, and the plug-in's review button is pressed.
int runReview(const std::vector<std::string>& argv) {
    std::string project, bundle;
    std::vector<ParamEdit> edits;
    quil::cli::WindowDriver window;
    try {
        // Each helper is given argv and the index, so it can read the option's value. Anything not
        // matched here is offered to windowOption, and it is an error only if windowOption
        // declines it too.
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& w = argv[i];
            if (quil::cli::isHelpOption(w)) return quil::cli::printUsage(kUsage);
            else if (w == "--project") project = quil::cli::optionValue(argv, i);
            else if (w == "--bundle") bundle = quil::cli::optionValue(argv, i);
            else if (w == "--set") edits.push_back(parseEdit(quil::cli::optionValue(argv, i)));
            else if (!quil::cli::windowOption(argv, i, window))
                throw std::invalid_argument("unknown option \"" + w + "\"");
        }
    } catch (const std::exception& e) {
        // An exception thrown while parsing becomes a usage message instead of the exit status 1
        // used for run-time failures.
        return usage(e.what());
    }
    if (project.empty()) return usage("--project is required");
    try {
        std::error_code error;
        // The error_code overload does not throw, so a missing path and a failed status check both
        // end up in the "does not exist" message.
        if (!std::filesystem::is_regular_file(project, error))
            throw std::runtime_error("Project " + project + " does not exist.");
        Host host;
        // An empty --bundle path is passed to defaultSearch as is.
        host.start(findBundle(defaultSearch(bundle)).binary);
        quil::cli::loadProjectIfPresent(host, project);
        // Edits are applied in the order given and after the project is loaded, so they override
        // the project's values in the host only.
        for (const ParamEdit& e : edits) applyEdit(host, e);
        // This must come before the press, because the press is what opens the window.
        quil::cli::offerWindowDriver(host, window);
        if (host.press("reviewTrack") != kOfxStatOK) {
            const auto message = host.persistentMessage();
            // The plug-in's persistent message is preferred over the generic text when it set one.
            throw std::runtime_error(message ? message->text : "The plug-in refused to show the review.");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillane: %s\n", e.what());
        return 1;
    }
}

// A namespace-scope object, so the command is registered during static initialisation, before main
// runs.
quil::cli::Register reg{{"review", "show the tracking review of a project's stored track", kUsage, runReview}};

}  // namespace

// `quillane analyze`: the matchmove of a clip, stored in a project file. The
// effect runs on the clip as in a host; the command sets the range and region
// and presses the analysis buttons as a user would, then saves every parameter
// (the track text in "trackData" among them) to the project.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/cli/analysis_run.h"
#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/overwrite_check.h"
#include "runner/cli/project.h"
#include "runner/cli/render_session.h"
#include "runner/cli/source_clip.h"
#include "runner/host/bundle.h"

namespace {

using namespace quil::runner;

const char* const kUsage =
    "usage: quillane analyze --source INPUT --project shot.json [--frames A-B] [--region L,T,R,B]\n"
    "                        [--fps N] [--bundle PATH] [--screenshot FILE]\n"
    "  INPUT      a video (.mov .mp4 .m4v .mkv .avi) or an image sequence (shot.%04d.png)\n"
    "  --project  the project the track is stored in; its other values are loaded first\n"
    "             when it exists. Written only when the analysis succeeds.\n"
    "  --frames   frames to analyse, typed into \"First frame\" and \"Last frame\"; default:\n"
    "             \"Use clip range\"\n"
    "  --region   the tracking area as fractions of the frame (left, top, right, bottom,\n"
    "             from the top-left corner), e.g. 0,0.5,1,1 for the lower half\n"
    "  --screenshot FILE  write the progress window to FILE (PNG) at half the range; the\n"
    "             window then closes and the analysis goes on\n"
    "  --window-script S, --window-trace F  scripted input for the window (tests)\n"
    "  Ctrl-C cancels the analysis, as does Cancel in its progress window (shown when\n"
    "  there is a display); the project then stays as it was.\n";

// Prints the problem together with the usage text through the shared helper and returns that
// helper's exit status.
int usage(const std::string& problem) { return quil::cli::usageError("analyze", kUsage, problem); }

struct Args {
    std::string source, project, bundle, region;
    // Empty when --frames is absent, which selects the clip's own range instead.
    std::optional<std::pair<long long, long long>> frames;
    std::optional<double> fps;
    quil::cli::WindowDriver window;
};

// "L,T,R,B" as four edits of the region parameters, each value checked by the
// parameter's own rules.
std::vector<ParamEdit> regionEdits(const std::string& text) {
    // getline drops a trailing empty field, so "0,0,1,1," still yields four parts, and the back()
    // check rejects it. An empty string yields no parts and fails on the count before back() is
    // reached.
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    if (parts.size() != 4 || text.back() == ',')
        throw std::invalid_argument("--region takes four fractions L,T,R,B, not \"" + text + "\".");
    const char* names[] = {"left", "top", "right", "bottom"};
    std::vector<ParamEdit> edits;
    for (int i = 0; i < 4; ++i) edits.push_back({names[i], parts[std::size_t(i)]});
    return edits;
}

// Presses a range button and fails with what the effect said when it refused.
void pressRange(Host& host, const char* button) {
    if (host.press(button) != kOfxStatOK) throw std::runtime_error(std::string("The plug-in refused ") + button + ".");
    const std::string status = host.text("status");
    // The effect may accept the press and still report that it declined; that status text becomes
    // the error message.
    if (status.rfind("Not applied: ", 0) == 0) throw std::runtime_error(status);
}

// Parses the options first, then opens the clip, the session and the project in that order,
// checking the interrupt flag between the slow steps. It returns 0 only when the track was stored.
int runAnalyze(const std::vector<std::string>& argv) {
    Args a;
    std::vector<ParamEdit> region;
    try {
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& w = argv[i];
            auto value = [&] { return quil::cli::optionValue(argv, i); };
            // Help takes effect as soon as it is seen, even while later options are still
            // unparsed.
            if (quil::cli::isHelpOption(w)) return quil::cli::printUsage(kUsage);
            else if (w == "--source") a.source = value();
            else if (w == "--project") a.project = value();
            else if (w == "--bundle") a.bundle = value();
            else if (w == "--frames") a.frames = parseFrameRange(value());
            else if (w == "--region") region = regionEdits(value());
            else if (w == "--fps") a.fps = quil::cli::parseFps(value());
            else if (quil::cli::windowOption(argv, i, a.window)) continue;
            else throw std::invalid_argument("unknown option \"" + w + "\"");
        }
    } catch (const std::exception& e) {
        // Parsing errors from every option, including those from regionEdits and parseFrameRange,
        // end here as usage errors.
        return usage(e.what());
    }
    if (a.source.empty() || a.project.empty()) return usage("--source and --project are required");

    const std::atomic<bool>* interrupted = quil::cli::cancelOnInterrupt();
    try {
        std::unique_ptr<SourceClip> clip = openSourceClip(a.source, a.fps, interrupted);
        // Opening a clip can take a while, so an interrupt during it stops here before any session
        // is started.
        quil::cli::stopIfInterrupted(interrupted);
        refuseOverwritingInputs({a.source, a.project, "", 0, 0});
        const ClipInfo info = clip->info();
        // Without --frames, the clip's own first and last frames are used; for example, a clip
        // numbered 1 to 240 gives 1-240.
        const auto [first, last] = a.frames.value_or(std::pair<long long, long long>{info.first, info.last});
        const FoundBundle bundle = findBundle(defaultSearch(a.bundle));
        RenderSession session(bundle.binary, std::move(clip), first, last);
        Host& host = session.host();
        quil::cli::stopIfInterrupted(interrupted);

        // Loaded before the edits below, so the range and region given on the command line
        // override the project's values.
        quil::cli::loadProjectIfPresent(host, a.project);
        quil::cli::offerWindowDriver(host, a.window);

        // As a user would: type the range, or take the clip's; then the region.
        if (a.frames) {
            applyEdit(host, {"start", std::to_string(first)});
            applyEdit(host, {"end", std::to_string(last)});
        } else {
            // Without --frames, the effect's range button takes the clip's range, and a refusal
            // ends the command.
            pressRange(host, "range");
        }
        for (const ParamEdit& e : region) applyEdit(host, e);

        // Prints the range as the effect now holds it, rounded inward in the same way
        // analysisFrames counts it.
        std::printf("analyzing %s (%s), frames %lld-%lld\n", a.source.c_str(), info.description.c_str(),
                    (long long)std::ceil(host.number("start")), (long long)std::floor(host.number("end")));
        std::fflush(stdout);
        const AnalysisRun run = runAnalysis(host, true, interrupted);
        std::printf("%s\n", run.status.c_str());
        // The converting and tracking time is the total minus the fetch time, so it includes every
        // cost other than fetching.
        std::printf("timings: %lld frames in %.3f s = %.1f fps (reading source frames %.3f s, converting and "
                    "tracking %.3f s); %u cores\n",
                    run.fetched, run.seconds, run.fps(), run.fetchSeconds, run.seconds - run.fetchSeconds,
                    std::thread::hardware_concurrency());
        // Host errors are reported but do not fail the command by themselves.
        for (const std::string& e : host.hostErrors()) std::fprintf(stderr, "quillane: host: %s\n", e.c_str());
        // An interrupt after the analysis still throws, so the catch reports it and the project is
        // not saved.
        quil::cli::stopIfInterrupted(interrupted);
        // Without an "Analyzed" status there is nothing new to store, and the project file stays
        // as it was.
        if (!run.stored) return 1;
        saveProject(host, a.project);
        std::printf("stored the track in %s\n", a.project.c_str());
        return 0;
    } catch (const std::exception& e) {
        // Whatever failed after an interrupt failed because of it.
        std::fprintf(stderr, "quillane: %s\n", interrupted->load() ? "Analysis interrupted." : e.what());
        return 1;
    }
}

// A namespace-scope object, so it is constructed before main runs and adds the command by name.
quil::cli::Register reg{{"analyze", "analyse a clip's camera motion into a project file", kUsage, runAnalyze}};

}  // namespace

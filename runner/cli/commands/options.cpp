/*
 * Provides the helpers the sub-commands share for reading options and reporting usage, plus the
 * process's single interrupt flag. cancelOnInterrupt installs handlers that raise that flag and
 * returns its address. Commands pass that address to their long steps and to stopIfInterrupted
 * between them. windowOption gathers the window options into a WindowDriver, which
 * offerWindowDriver hands to the plug-in as host properties.
 */
#include "runner/cli/commands/options.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "runner/cli/frame_writer.h"
#include "ofx/quillane_window_props.h"
#include "runner/cli/project.h"

namespace quil::cli {
namespace {

std::atomic<bool> interrupted{false};
// The handler only stores to the atomic flag; the work notices it at its next check.
void onSignal(int) { interrupted.store(true); }

}  // namespace

std::string optionValue(const std::vector<std::string>& args, std::size_t& i) {
    // Refused when the option is the last word; otherwise i moves onto the value, so the caller's
    // loop steps past it.
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value.");
    return args[++i];
}

double parseFps(const std::string& text) {
    std::size_t used = 0;
    double fps = 0;
    try {
        fps = std::stod(text, &used);
    } catch (...) {
        // An unparsable number and a partly parsed one get the same message. "24fps" parses as 24
        // but stops after 2 of 5 characters, and "abc" throws; both leave used short of the
        // length.
        used = 0;
    }
    // The negated range test also turns away NaN, which fails every comparison.
    if (text.empty() || used != text.size() || !(fps >= runner::kMinFps && fps <= runner::kMaxFps))
        throw std::invalid_argument("--fps takes a number of frames per second from 0.001 to 1000, not \"" + text +
                                    "\".");
    return fps;
}

int usageError(const char* command, const char* usage, const std::string& problem) {
    // An empty problem prints only the usage, as probe does when given no files.
    if (!problem.empty()) std::fprintf(stderr, "quillane %s: %s\n", command, problem.c_str());
    std::fputs(usage, stderr);
    return 2;
}

bool isHelpOption(const std::string& word) { return word == "--help" || word == "-h"; }

int printUsage(const char* usage) {
    std::fputs(usage, stdout);
    return 0;
}

const std::atomic<bool>* cancelOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads and writes carry on; the flag is what stops the work
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
    return &interrupted;
}

void stopIfInterrupted(const std::atomic<bool>* flag) {
    // A null flag never counts as set.
    if (flag && flag->load()) throw std::runtime_error("Interrupted.");
}

const char* const kWindowOptionsUsage =
    "  --screenshot FILE  write the plug-in's window to FILE (PNG) once it is drawn, then close it\n"
    "  --window-script S  drive the window with scripted input (steps separated by ';', for tests)\n"
    "  --window-trace F   file the script's \"trace\" steps append the window's state to\n";

bool windowOption(const std::vector<std::string>& args, std::size_t& i, WindowDriver& driver) {
    const std::string& w = args[i];
    if (w == "--screenshot") driver.screenshot = optionValue(args, i);
    else if (w == "--window-script") driver.script = optionValue(args, i);
    else if (w == "--window-trace") driver.trace = optionValue(args, i);
    else return false;
    return true;
}

void offerWindowDriver(runner::Host& host, const WindowDriver& driver) {
    const std::pair<const char*, const std::string*> props[] = {
        {kQuillaneWindowPropScreenshot, &driver.screenshot},
        {kQuillaneWindowPropScript, &driver.script},
        {kQuillaneWindowPropTrace, &driver.trace}};
    for (const auto& [name, value] : props)
        if (!value->empty()) host.hostProperties().addString(name, {*value});
}

bool loadProjectIfPresent(runner::Host& host, const std::string& project) {
    std::error_code error;
    // An error while checking counts as the file being absent: nothing is loaded and false is
    // returned rather than an error thrown.
    if (!std::filesystem::exists(project, error)) return false;
    for (const std::string& w : runner::loadProject(host, project)) std::fprintf(stderr, "quillane: %s\n", w.c_str());
    return true;
}

}  // namespace quil::cli

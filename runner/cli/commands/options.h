#pragma once
// Option parsing and run-time plumbing shared by the sub-commands that render
// or analyse a clip (`render`, `analyze`, `demo`).
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace quil::runner {
class Host;
}

namespace quil::cli {

// The value after the option at args[i]; advances i past it. Throws
// std::invalid_argument "<option> needs a value." when the option is last.
std::string optionValue(const std::vector<std::string>& args, std::size_t& i);

// The frame rate given to --fps: the whole text must be a number of frames per
// second from runner::kMinFps to kMaxFps (0.001 to 1000), the rates outputs can
// be timed at. Throws std::invalid_argument "--fps takes a number of frames per
// second from 0.001 to 1000, not "<text>"." otherwise.
double parseFps(const std::string& text);

// Prints "quillane <command>: <problem>" (when there is a problem) and the
// command's usage text to stderr; returns 2, the usage-error exit code.
int usageError(const char* command, const char* usage, const std::string& problem);

// Whether an argument asks for a command's usage: "--help" or "-h". Commands
// check each option word (not option values), before refusing unknown ones.
bool isHelpOption(const std::string& word);

// Prints the usage text to stdout, as asked for; returns 0.
int printUsage(const char* usage);

// Turns the signals that ask a program to stop into a request to stop: SIGINT
// (Ctrl-C), SIGTERM, SIGHUP (the terminal went away) and SIGPIPE (the reader of
// its output went away). Installs the handlers and returns the flag they raise,
// for the command's long steps (opening and decoding sources, rendering,
// analysing, writing) to watch, so it stops promptly, removes its temporary
// files and ends with its "interrupted" message and exit code 1.
const std::atomic<bool>* cancelOnInterrupt();

// Throws std::runtime_error("Interrupted.") when the flag is set: a check
// between steps that do not watch it themselves.
void stopIfInterrupted(const std::atomic<bool>* interrupted);

// What `analyze` and `review` pass on to the plug-in's windows through the
// host's own properties (ofx/quillane_window_props.h).
struct WindowDriver {
    std::string screenshot;  // --screenshot FILE: the window's picture, then it closes
    std::string script;      // --window-script STEPS: scripted input (automated runs)
    std::string trace;       // --window-trace FILE: where the script's "trace" steps write
};

// Reads args[i] when it is one of the window options above (advancing i past
// its value) and answers whether it was. Throws optionValue's error.
bool windowOption(const std::vector<std::string>& args, std::size_t& i, WindowDriver& driver);

// The usage lines of the window options.
extern const char* const kWindowOptionsUsage;

// Sets the host properties the plug-in's windows read (only the ones given).
void offerWindowDriver(runner::Host& host, const WindowDriver& driver);

// Loads the parameter values saved in `project` into the host when the file
// exists, printing each warning as "quillane: <warning>" on stderr. Throws
// loadProject's errors. Returns whether the file existed.
bool loadProjectIfPresent(runner::Host& host, const std::string& project);

}  // namespace quil::cli

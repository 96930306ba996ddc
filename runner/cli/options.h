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

// The frame rate given to --fps: the whole text must be a number. Throws
// std::invalid_argument "--fps takes a number, not "<text>"." otherwise.
double parseFps(const std::string& text);

// Prints "quillane <command>: <problem>" (when there is a problem) and the
// command's usage text to stderr; returns 2, the usage-error exit code.
int usageError(const char* command, const char* usage, const std::string& problem);

// Whether an argument asks for a command's usage: "--help" or "-h". Commands
// check each option word (not option values), before refusing unknown ones.
bool isHelpOption(const std::string& word);

// Prints the usage text to stdout, as asked for; returns 0.
int printUsage(const char* usage);

// Turns Ctrl-C and SIGTERM into a request to stop: installs the handlers and
// returns the flag they raise, for the render and analysis loops to watch.
const std::atomic<bool>* cancelOnInterrupt();

// Loads the parameter values saved in `project` into the host when the file
// exists, printing each warning as "quillane: <warning>" on stderr. Throws
// loadProject's errors. Returns whether the file existed.
bool loadProjectIfPresent(runner::Host& host, const std::string& project);

}  // namespace quil::cli

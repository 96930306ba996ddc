#pragma once
// Sub-commands of the `quillane` command-line tool. Each lives in its own file in
// this folder and registers itself at start-up with a file-scope Register object:
//
//   static quil::cli::Register reg{{"info", "print the plug-in and its parameter page", kUsage, runInfo}};
//
// Usage is asked for as `quillane help COMMAND` or `quillane COMMAND --help`
// (or -h) and printed to stdout with exit code 0; a usage error prints it to
// stderr with exit code 2.
//
// Every .cpp in this folder is compiled into the `quillane` executable.
#include <string>
#include <vector>

namespace quil::cli {

// args: the words after the sub-command's name. Returns the process exit code
// (0 success, 1 failure, 2 usage error). Errors go to stderr.
using Run = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* summary;  // one line for `quillane help`
    const char* usage;    // the full usage text, each line ending in '\n'
    Run run;
};

struct Register {
    explicit Register(Command command);
};

// Registered commands, sorted by name.
const std::vector<Command>& commands();
// The registered command called `name`, or nullptr.
const Command* findCommand(const std::string& name);

}  // namespace quil::cli

// `quillane`: the standalone OpenFX host's command line. The first word names a
// sub-command (runner/cli/commands/); the rest are its arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"

int main(int argc, char** argv) {
    std::string name = argc > 1 ? argv[1] : "help";
    std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    // `quillane --help [COMMAND]` is `quillane help [COMMAND]`.
    if (quil::cli::isHelpOption(name)) name = "help";
    if (const quil::cli::Command* c = quil::cli::findCommand(name)) return c->run(args);
    std::fprintf(stderr, "quillane: unknown command \"%s\" (see \"quillane help\")\n", name.c_str());
    return 2;
}

// `quillane help [COMMAND]`: lists the sub-commands, or prints one command's usage.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"

namespace {

const char* const kUsage =
    "usage: quillane help [COMMAND]\n"
    "  lists the commands; with COMMAND, prints that command's usage (as does\n"
    "  \"quillane COMMAND --help\")\n";

int runHelp(const std::vector<std::string>& args) {
    // With exactly one word, -h or --help prints help's own usage, and any other word is taken as
    // a command name. An unknown name exits 2 with a one-line message but without help's usage
    // text.
    if (args.size() == 1) {
        if (quil::cli::isHelpOption(args[0])) return quil::cli::printUsage(kUsage);
        const quil::cli::Command* c = quil::cli::findCommand(args[0]);
        if (!c) {
            std::fprintf(stderr, "quillane: unknown command \"%s\" (see \"quillane help\")\n", args[0].c_str());
            return 2;
        }
        return quil::cli::printUsage(c->usage);
    }
    // Two or more words are a usage error; no words fall through to the full listing below.
    if (args.size() > 1) return quil::cli::usageError("help", kUsage, "takes at most one command name");
    std::printf("usage: quillane COMMAND [options]\n\ncommands:\n");
    // Summaries line up after the longest name.
    int width = 0;
    // Each name is padded to the longest one. With demo, help, info, join, probe and render
    // registered, the width is 6, so "help" prints as "help  " before its summary. The rows come
    // out in the name order commands() keeps.
    for (const quil::cli::Command& c : quil::cli::commands()) width = std::max(width, static_cast<int>(std::strlen(c.name)));
    for (const quil::cli::Command& c : quil::cli::commands()) std::printf("  %-*s %s\n", width, c.name, c.summary);
    std::printf("\n\"quillane help COMMAND\" or \"quillane COMMAND --help\" prints a command's options.\n"
                "The plug-in bundle is taken from --bundle PATH, else the folders of OFX_PLUGIN_PATH,\n"
                "else this build's own bundle (a quillane run from its build folder), else PREFIX/OFX/Plugins\n"
                "for an installed PREFIX/bin/quillane, else /usr/local/OFX/Plugins and /usr/OFX/Plugins.\n");
    return 0;
}

quil::cli::Register reg{{"help", "list the commands, or print one command's usage", kUsage, runHelp}};

}  // namespace

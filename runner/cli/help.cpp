// `quillane help`: lists the sub-commands.
#include <cstdio>

#include "runner/cli/command.h"

namespace {

// Ignores its arguments, prints each registered command's name padded to ten columns followed by
// its summary, and returns 0.
int runHelp(const std::vector<std::string>&) {
    std::printf("usage: quillane COMMAND [options]\n\ncommands:\n");
    for (const quil::cli::Command& c : quil::cli::commands()) std::printf("  %-10s %s\n", c.name, c.summary);
    std::printf("\nThe plug-in bundle is taken from --bundle PATH, else the folders of OFX_PLUGIN_PATH,\n"
                "else this build's own bundle, else /usr/local/OFX/Plugins and /usr/OFX/Plugins.\n");
    return 0;
}

// This namespace-scope object is built at program start-up, handing the help entry to
// quil::cli::Register.
quil::cli::Register reg{{"help", "list the commands", runHelp}};

}  // namespace

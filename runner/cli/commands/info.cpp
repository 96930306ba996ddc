// `quillane info [--bundle PATH]`: loads the bundle, creates one Filter instance
// and prints the plug-in's identity and its parameter page at the values after
// creation.
#include <cstdio>
#include <exception>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/info.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/report.h"
#include "runner/host/bundle.h"
#include "runner/host/host.h"

namespace {

const char* const kUsage =
    "usage: quillane info [--bundle PATH]\n"
    "  prints the plug-in's identity and its parameters as a host first shows them\n";

}  // namespace

int quil::cli::runInfo(const std::vector<std::string>& args) {
    std::string bundle;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Help is checked before each word is read as an option, but not in a word already taken
        // as the --bundle value: "--bundle -h" sets bundle to "-h".
        if (quil::cli::isHelpOption(args[i])) return quil::cli::printUsage(kUsage);
        // A last --bundle with no value falls through to the --bundle= test, fails it and is
        // refused as an unknown option. "--bundle=PATH" takes everything after its 9 characters.
        if (args[i] == "--bundle" && i + 1 < args.size()) bundle = args[++i];
        else if (args[i].rfind("--bundle=", 0) == 0) bundle = args[i].substr(9);
        else return quil::cli::usageError("info", kUsage, "unknown option \"" + args[i] + "\"");
    }
    try {
        // Failing to find, load or start the bundle throws into the catch below, giving exit code
        // 1.
        const quil::runner::FoundBundle found = quil::runner::findBundle(quil::runner::defaultSearch(bundle));
        quil::runner::Host host;
        host.start(found.binary);
        std::printf("%s", quil::runner::identityReport(host).c_str());
        std::printf("  bundle:               %s (%s)\n\n", found.bundle.c_str(), found.source.c_str());
        std::printf("%s", quil::runner::pageReport(host).c_str());
        // Errors the host collected are reported but leave the exit code at 0.
        for (const std::string& e : host.hostErrors()) std::fprintf(stderr, "quillane: host: %s\n", e.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillane: %s\n", e.what());
        return 1;
    }
}

namespace {
quil::cli::Register reg{{"info", "print the plug-in and its parameter page", kUsage, quil::cli::runInfo}};
}  // namespace

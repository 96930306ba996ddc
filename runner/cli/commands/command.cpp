/*
 * Keeps one process-wide list of sub-commands. Each Register constructor appends its Command and
 * re-sorts the list by name. commands() and findCommand() read that same list.
 */
#include "runner/cli/commands/command.h"

#include <algorithm>
#include <cstring>

namespace quil::cli {
namespace {
std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}
}  // namespace

Register::Register(Command command) {
    auto& all = registry();
    all.push_back(command);
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
}

const std::vector<Command>& commands() { return registry(); }

const Command* findCommand(const std::string& name) {
    for (const Command& c : registry())
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace quil::cli

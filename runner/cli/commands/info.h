#pragma once
// `quillane info`, shared with the commands that start with the same report.
#include <string>
#include <vector>

namespace quil::cli {

// args: [--bundle PATH | --bundle=PATH]. Exit code 0, 1 (the bundle cannot be
// found, loaded or instantiated) or 2 (usage).
int runInfo(const std::vector<std::string>& args);

}  // namespace quil::cli

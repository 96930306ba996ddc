// `quillane demo [--bundle PATH]`: the built-in demo that scripts/demo runs.
// Until the plug-in renders, it shows what `quillane info` shows: the plug-in
// loaded in this host and its parameter page after creation.
#include "runner/cli/command.h"
#include "runner/cli/info.h"

namespace {

quil::cli::Register reg{{"demo", "run the built-in demo (for now: the plug-in and its parameter page)",
                         quil::cli::runInfo}};

}  // namespace

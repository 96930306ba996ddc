#pragma once
// Helpers shared by the command-line tests: a fresh scratch folder per
// test (the kit's), small float pictures with known pixels, and the tool run
// as a user runs it.
#include <string>

#include "image/rgba.h"
#include "kit/scratch_dir.h"

namespace quil::test {

// A w x h picture whose pixel (x, y) is (x / w, y / h, level, 1): opaque ramps
// with a level that tells frames apart.
RGBA rampPicture(int w, int h, float level);

// Writes rampPicture frames `first`..`last` (level = frame / 100) as 8-bit PNG
// files named by `pattern` ("seq.%04d.png" in `dir`).
void writeRampSequence(const std::string& pattern, int w, int h, long long first, long long last);

struct ToolRun {
    int status = -1;
    std::string out;  // stdout and stderr together
};
// Runs the quillane tool with `args` (a shell command line after the tool's name).
ToolRun runTool(const std::string& args);
// Runs a shell command line, with its stdout and stderr together.
ToolRun runShell(const std::string& command);

struct ToolStreams {
    int status = -1;
    std::string out, err;  // stdout and stderr apart
};
ToolStreams runToolApart(const std::string& args);

bool contains(const std::string& text, const std::string& part);

}  // namespace quil::test

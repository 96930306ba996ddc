/*
 * Implements the command-line tests' helpers: ramp pictures with known pixels, PNG sequences of
 * them, and runs of the tool or any shell line through popen that capture the output and reduce
 * the wait status to an exit code. runShell merges stderr into stdout with 2>&1, while
 * runToolApart sends stderr to a temporary file and reads it back after the tool ends.
 */
#include "runner/support/scratch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "runner/cli/frame_pattern.h"
#include "runner/cli/still_files.h"

namespace quil::test {

RGBA rampPicture(int w, int h, float level) {
    RGBA p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = p.row(y) + std::size_t(x) * 4;
            // x / w stays below 1: for w = 4 the red values are 0, 0.25, 0.5 and 0.75.
            px[0] = float(x) / float(w);
            px[1] = float(y) / float(h);
            px[2] = level;
            px[3] = 1;
        }
    return p;
}

void writeRampSequence(const std::string& pattern, int w, int h, long long first, long long last) {
    const auto p = runner::parseFramePattern(pattern);
    for (long long f = first; f <= last; ++f) {
        // Frame 3 gets blue 0.03, so frames of one sequence differ.
        const RGBA picture = rampPicture(w, h, float(f) / 100.0f);
        runner::writePng(p->path(f), picture.row(0), w, h, std::ptrdiff_t(w) * 4, 8);
    }
}

ToolRun runTool(const std::string& args) { return runShell(std::string(QUIL_TOOL) + " " + args); }

ToolRun runShell(const std::string& command) {
    ToolRun r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // If popen fails, the run has status -1 and empty output.
    if (!pipe) return r;
    std::array<char, 4096> buf;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    const int s = ::pclose(pipe);
    // A process that did not exit normally, such as one ended by a signal, gives -1 instead of an
    // exit code.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

ToolStreams runToolApart(const std::string& args) {
    char errName[] = "/tmp/quil-cli-stderr-XXXXXX";
    // mkstemp only reserves a unique name; the descriptor is closed because the shell reopens the
    // file by name.
    const int fd = ::mkstemp(errName);
    // Without a temporary file, both streams are empty and the status is -1.
    if (fd < 0) return {};
    ::close(fd);
    ToolStreams r;
    std::array<char, 4096> buf;
    std::size_t n = 0;
    if (FILE* pipe = ::popen((std::string(QUIL_TOOL) + " " + args + " 2>" + errName).c_str(), "r")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
        const int s = ::pclose(pipe);
        r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    if (std::FILE* f = std::fopen(errName, "rb")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), n);
        std::fclose(f);
    }
    // The temporary file is removed whether or not the tool ran.
    std::remove(errName);
    return r;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace quil::test

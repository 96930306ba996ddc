#pragma once
// Running a helper program (the Slurm commands) and collecting its output.
// The program is started from argv directly, never through a shell, so no
// value is ever interpreted by one; it inherits the environment and the
// current folder.
#include <string>
#include <vector>

namespace quil::runner {

struct ProgramRun {
    int status = -1;  // the exit code; 128 + N when signal N ended it
    std::string out;  // its stdout
    std::string err;  // its stderr
};

// Runs argv[0] (looked up in PATH when it has no '/') with argv and waits for
// it. Throws std::runtime_error("Cannot run PROGRAM: REASON.") when it cannot be
// started (e.g. "No such file or directory" when it is not installed).
ProgramRun runProgram(const std::vector<std::string>& argv);

}  // namespace quil::runner

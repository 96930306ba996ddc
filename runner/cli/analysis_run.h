#pragma once
// The matchmove analysis from the command line: presses the effect's "Analyze
// matchmove" button as a user would and reports what it said, with the host's
// progress drawn as a terminal progress bar and an interrupt flag (Ctrl-C)
// answered as the host's abort.
#include <atomic>
#include <string>

#include "runner/host/host.h"

namespace quil::runner {

struct AnalysisRun {
    bool stored = false;      // the effect stored a new track ("Analyzed ..." status)
    std::string status;       // the effect's "status" text afterwards
    long long fetched = 0;    // source frames the effect fetched
    double seconds = 0;       // wall time of the whole analysis
    double fetchSeconds = 0;  // of which spent supplying source frames (reading, decoding)
    double fps() const { return seconds > 0 ? double(fetched) / seconds : 0; }
};

// Presses "analyze" on the host's instance. progressBar: draw the host's
// progress bar on stderr (only when it is a terminal); interrupt: while true,
// the host answers abort queries with 1, which cancels the analysis. Throws
// std::runtime_error("The plug-in refused to analyze: MESSAGE") when the
// instance-changed action fails.
AnalysisRun runAnalysis(Host& host, bool progressBar, const std::atomic<bool>* interrupt);

// Frames of "start" to "end" as the effect counts them (whole frames inside).
long long analysisFrames(const Host& host);

}  // namespace quil::runner

/*
 * Runs the effect's analysis through the host while temporarily rewiring four of the host's
 * options. The source callback is wrapped so that each fetch is counted and timed, a progress
 * listener drives a terminal bar, and the interrupt pointer is installed. The Restore guards put
 * every option back on each way out, including the throw when the plug-in refuses.
 */
#include "runner/cli/analysis_run.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "runner/cli/progress.h"

namespace quil::runner {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Puts a value back into the host's options when the analysis ends, however it ends.
template <class T>
class Restore {
public:
    explicit Restore(T& slot) : slot_(slot), saved_(slot) {}
    // Moves the saved value back, so whatever the run installed, including the wrapping lambdas,
    // is dropped.
    ~Restore() { slot_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& slot_;
    T saved_;
};

// Counts one source frame fetched for the analysis and, when it goes (also when
// the fetch throws), adds the time since it was made to the run's fetch time.
class TimedFetch {
public:
    explicit TimedFetch(AnalysisRun& run) : run_(run), start_(Clock::now()) { ++run_.fetched; }
    ~TimedFetch() { run_.fetchSeconds += since(start_); }
    TimedFetch(const TimedFetch&) = delete;
    TimedFetch& operator=(const TimedFetch&) = delete;

private:
    AnalysisRun& run_;
    Clock::time_point start_;
};

}  // namespace

long long analysisFrames(const Host& host) {
    // Counts the whole frames inside the range: start 1.5 and end 10.0 give first 2 and last 10,
    // so 9 frames. NaN or infinite bounds, or an end below the start, give 0.
    const double first = std::ceil(host.number("start")), last = std::floor(host.number("end"));
    if (!std::isfinite(first) || !std::isfinite(last) || last < first) return 0;
    return static_cast<long long>(last - first) + 1;
}

AnalysisRun runAnalysis(Host& host, bool progressBar, const std::atomic<bool>* interrupt) {
    HostOptions& options = host.options();
    Restore<SourceViewProvider> keepView(options.sourceView);
    Restore<SourceProvider> keepFrames(options.sourceFrames);
    Restore<std::function<void(const ProgressEvent&)>> keepListener(options.progressListener);
    Restore<const std::atomic<bool>*> keepInterrupt(options.interrupt);

    AnalysisRun run;
    // Source frames are timed where the host supplies them.
    if (SourceViewProvider view = options.sourceView) {
        // Only one provider is wrapped, and the view provider takes precedence. run is captured by
        // reference, which is why the Restore guards remove the wrapper before this call ends.
        options.sourceView = [&run, view](double time) {
            const TimedFetch timed(run);
            return view(time);
        };
    } else if (SourceProvider frames = options.sourceFrames) {
        options.sourceFrames = [&run, frames](double time, HostImage& image) {
            const TimedFetch timed(run);
            frames(time, image);
        };
    }

    std::unique_ptr<ProgressBar> bar;
    long long total = 0;
    if (progressBar) {
        // Captures bar and total by reference, and total is recomputed at each Start so the bar's
        // length follows the range the effect reads at that moment.
        options.progressListener = [&](const ProgressEvent& e) {
            if (e.kind == ProgressEvent::Start) {
                total = analysisFrames(host);
                bar = std::make_unique<ProgressBar>(total, stderr);
            } else if (e.kind == ProgressEvent::Update && bar) {
                // fraction runs from 0 to 1 and is scaled to frames: 0.5 of 9 frames is 4.5, which
                // rounds to 5.
                bar->update(std::llround(e.fraction * double(total)));
            } else if (e.kind == ProgressEvent::End && bar) {
                bar->finish();
                bar.reset();
            }
        };
    }
    options.interrupt = interrupt;

    const Clock::time_point start = Clock::now();
    const Status s = host.press("analyze");
    run.seconds = since(start);
    // Drops a bar that the effect left without an End event.
    bar.reset();
    if (s != kOfxStatOK) {
        const auto message = host.persistentMessage();
        throw std::runtime_error("The plug-in refused to analyze: " +
                                 (message ? message->text : "status " + std::to_string(s)));
    }
    run.status = host.text("status");
    // rfind at position 0 matches the text only as a prefix.
    run.stored = run.status.rfind("Analyzed ", 0) == 0;
    return run;
}

}  // namespace quil::runner

#pragma once
// The progress bar of a command-line render, drawn on a terminal:
//   [##########..........]  24/48 frames  12.3 fps  0:02 left
// Nothing is drawn before the first second has passed (short renders stay
// quiet) or when the stream is not a terminal (logs of render farms stay
// clean); the line is redrawn at most ten times a second and cleared by finish.
#include <chrono>
#include <cstdio>
#include <string>

namespace quil::runner {

// The bar's text for `done` of `total` frames after `seconds`, `width` characters
// of bar. Exposed for tests.
std::string progressLine(long long done, long long total, double seconds, int width = 20);

class ProgressBar {
public:
    ProgressBar(long long total, std::FILE* out = stderr);
    ~ProgressBar();
    void update(long long done);
    // Clears the line if one was drawn.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    long long total_;
    std::FILE* out_;
    bool terminal_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
};

}  // namespace quil::runner

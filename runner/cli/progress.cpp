/*
 * Builds the one-line text of a render's progress bar and redraws it in place on a terminal
 * stream. ProgressBar measures time from its construction; update draws through progressLine, and
 * finish or the destructor erases what was drawn.
 */
#include "runner/cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace quil::runner {

std::string progressLine(long long done, long long total, double seconds, int width) {
    // A total of zero or less shows a full bar. For 24 of 48 frames and width 20 the fraction is
    // 0.5, so 10 '#' fill the bar.
    const double fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 1.0;
    const int filled = int(std::floor(fraction * width));
    std::string line(std::size_t(width) + 2, '.');
    line.front() = '[';
    line.back() = ']';
    for (int i = 0; i < filled; ++i) line[std::size_t(i) + 1] = '#';
    char text[96];
    std::snprintf(text, sizeof text, "  %lld/%lld frames", done, total);
    line += text;
    if (done > 0 && seconds > 0) {
        const double fps = double(done) / seconds;
        // Time left is the remaining frames at the average rate so far: 24 frames left at 12 fps
        // rounds to 2 seconds, printed "0:02".
        const long long left = std::llround(double(total - done) / fps);
        std::snprintf(text, sizeof text, "  %.1f fps  %lld:%02lld left", fps, left / 60, left % 60);
        line += text;
    }
    return line;
}

ProgressBar::ProgressBar(long long total, std::FILE* out)
    : total_(total), out_(out), terminal_(out && ::isatty(::fileno(out)) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long long done) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The first redraw waits one second; later ones come at least 100 ms apart.
    if (seconds < 1.0 || (drawn_ && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    drawn_ = true;
    // "\r" returns to the line's start and "\033[K" erases the rest, so a shorter line leaves no
    // old characters behind.
    std::fprintf(out_, "\r%s\033[K", progressLine(done, total_, seconds).c_str());
    std::fflush(out_);
}

void ProgressBar::finish() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace quil::runner

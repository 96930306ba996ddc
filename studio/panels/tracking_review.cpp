/*
 * Shows a read-only modal plot of a track's raw motion against the motion applied under the review
 * settings, or a small alert when the track has no frames. showTrackingReview fills a Review with
 * its own copy of the track, computes the applied motion and row scales once, then turns the
 * window loop: each pass waits, advances playback, draws one frame and checks every way out. The
 * scrub slider and playback both write Review::slider, and update() derives the shown sample and
 * info text from it, so the two stay in step. Scripted runs append how the window ended to the
 * trace file.
 */
#include "studio/panels/tracking_review.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "studio/track_review.h"

namespace quil {

namespace {

using window::Font;
using window::Window;

const char* const kTitle = "Quillane \u2014 Tracking review";

// Packs a gray of the given level, opaque unless an alpha is given, into ImGui's 32-bit colour;
// the plot uses it for its background, labels, raw curves and cursor line.
ImU32 gray(float level, float alpha = 1) { return ImGui::ColorConvertFloat4ToU32(ImVec4(level, level, level, alpha)); }
// The desktop's usual green and teal for the applied curves, amber for weak samples.
const ImVec4 kGreen(0.204f, 0.780f, 0.349f, 1);
const ImVec4 kTeal(0.188f, 0.690f, 0.780f, 1);
// The low alpha of 0.16 keeps the weak-sample bands faint, so the curves drawn over them stay
// readable.
const ImVec4 kAmber(1.0f, 0.55f, 0.15f, 0.16f);

// Appends one line to the trace file of a scripted run.
void traceLine(const window::Setup& setup, const std::string& line) {
    // Tracing needs both a trace path and a script, so interactive runs never touch the file;
    // opening in append mode for each line keeps the run's earlier lines.
    if (setup.tracePath.empty() || setup.script.empty()) return;
    std::ofstream(setup.tracePath, std::ios::app) << line << '\n';
}

// Done ends the alert; so does its close box.
void showEmptyAlert(const window::Setup& setup) {
    std::unique_ptr<Window> w = Window::open(kTitle, 420, 130, setup);
    // Window::open returns null when it cannot show a window, which becomes the review's own
    // refusal text.
    if (!w) throw std::runtime_error(kReviewNeedsDisplay);
    const std::string message = "No tracking to review";
    const std::string detail = "Analyze matchmove first. Your existing layers will stay unchanged.";
    w->setTrace([&] { return message + " | " + detail; });
    if (!setup.screenshotPath.empty()) w->requestPicture(setup.screenshotPath);
    bool done = false;
    while (!done) {
        w->wait(0.25);
        w->frame([&] {
            ImGui::SetCursorPos(w->topLeft(20, 86, 24));
            ImGui::TextUnformatted(message.c_str());
            ImGui::SetCursorPos(w->topLeft(20, 58, 24));
            ImGui::PushFont(w->font(Font::Small));
            ImGui::TextUnformatted(detail.c_str());
            ImGui::PopFont();
            ImGui::SetCursorPos(w->topLeft(320, 16, 30));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * w->scale());
            if (ImGui::Button("OK", w->size(80, 30))) done = true;
            ImGui::PopStyleVar();
            w->remember("OK");
        });
        // Besides the close box, the alert also ends once a requested picture has been written or
        // the script has run out, so unattended runs do not wait on a click.
        if (w->takeCloseRequest() || (w->pictureWritten() && !setup.screenshotPath.empty()) || w->scriptDone())
            done = true;
    }
    traceLine(setup, "alert closed");
}

// The review's controller: its copy of the track and settings and what the
// window shows.
struct Review {
    Track track;
    ReviewSettings settings;
    std::vector<Motion> applied;
    // One scale per plot row, from rowScales, passed to g.y so that each row's curves are fitted
    // to that row.
    std::array<double, kReviewRows> scales{};
    int samples = 0;
    int slider = 0;  // the scrub slider's value
    int shown = 0;   // the sample under the cursor
    std::string info;
    bool playing = false;
    // The play start time and the count of ticks already applied since then; tick and nextTick
    // both depend on the pair, so togglePlay resets them together.
    double started = 0;
    long long delivered = 0;

    void update() {
        // Must follow every change to slider: the shown sample and the info line are both derived
        // from it here.
        shown = reviewSample(slider, samples);
        info = reviewInfo(track, applied, shown);
    }
    void togglePlay(double now) {
        playing = !playing;
        started = now;
        delivered = 0;
    }
    // Ticks due at `now`, each one sample further, wrapping.
    void tick(double now) {
        if (!playing) return;
        // dueTicks is given the start time and the count already delivered, and that count then
        // grows by what it returns, so a single late wake can advance the slider several samples
        // at once.
        const long long due = dueTicks(started, delivered, now);
        if (due == 0) return;
        delivered += due;
        slider = advanceSample(slider, due, samples);
        update();
    }
};

// The plot in the frame (20, 120, 860, 375) of the window.
void drawPlot(const Window& w, const Review& r) {
    const float s = w.scale();
    const ImVec2 origin = ImGui::GetWindowPos(), corner = w.topLeft(20, 120, 375);
    const ImVec2 p0(origin.x + corner.x, origin.y + corner.y);
    const PlotGeometry g{860, 375, r.samples};
    // Maps plot coordinates, with y measured up from the bottom, to screen pixels. Example at
    // scale 2: at(0, 375) is p0 itself and at(860, 0) is p0 plus (1720, 750).
    const auto at = [&](double x, double y) { return ImVec2(p0.x + float(x) * s, p0.y + float(g.height - y) * s); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1 = at(g.width, 0);
    // Clipping keeps any curve that leaves its row's range from drawing outside the plot.
    dl->PushClipRect(p0, p1, true);
    dl->AddRectFilled(p0, p1, gray(0.08f));

    // Each sample below the weak inlier ratio gets a full-height amber band one bandWidth wide,
    // drawn before the curves so they lie on top of it.
    for (int i = 0; i < r.samples; ++i)
        if (r.track.frames[std::size_t(i)].confidence < kWeakInlierRatio)
            dl->AddRectFilled(at(g.x(i), g.height), at(g.x(i) + g.bandWidth(), 0),
                              ImGui::ColorConvertFloat4ToU32(kAmber));

    // Sized once to the sample count and reused by every curve call.
    std::vector<ImVec2> points(std::size_t(r.samples));
    const auto curve = [&](const std::vector<Motion>& series, int row, int c, ImU32 colour, float width) {
        // A polyline needs at least two points; a one-sample track shows only its bands and the
        // cursor line.
        if (r.samples < 2) return;
        for (int i = 0; i < r.samples; ++i)
            points[std::size_t(i)] = at(g.x(i), g.y(row, rowValue(series[std::size_t(i)], row, c),
                                                    r.scales[std::size_t(row)]));
        dl->AddPolyline(points.data(), r.samples, colour, ImDrawFlags_None, width * s);
    };
    ImFont* label = w.font(Font::Small);
    for (int row = 0; row < kReviewRows; ++row) {
        dl->AddText(label, label->FontSize, at(8, g.labelY(row) + 11), gray(0.8f), kReviewRowLabels[std::size_t(row)]);
        // Raw curves go down first in gray; the applied curves are then drawn over them, the row's
        // first component in green and any others in teal.
        for (int c = 0; c < rowCurves(row); ++c) curve(r.track.frames, row, c, gray(0.5f, 0.7f), 1);
        for (int c = 0; c < rowCurves(row); ++c)
            curve(r.applied, row, c, ImGui::ColorConvertFloat4ToU32(c == 0 ? kGreen : kTeal), 1.8f);
    }
    // The white cursor marks the shown sample across the whole plot height.
    dl->AddLine(at(g.x(r.shown), g.height), at(g.x(r.shown), 0), gray(1), 1 * s);
    dl->PopClipRect();
}

}  // namespace

void showTrackingReview(const Track& track, double smoothing, int mode, bool freezeX, bool freezeY,
                        bool freezeRotation, bool freezeZoom, const window::Setup& setup) {
    // An empty track shows only the alert and never opens the review window.
    if (track.frames.empty()) return showEmptyAlert(setup);

    Review r;
    r.track = track;
    r.settings = {smoothing, mode, freezeX, freezeY, freezeRotation, freezeZoom};
    // Computed once: the settings cannot change while the window is open.
    r.applied = appliedMotion(r.track, r.settings);
    r.scales = rowScales(r.track);
    r.samples = int(r.track.frames.size());
    r.update();

    std::unique_ptr<Window> w = Window::open(kTitle, 900, 550, setup);
    if (!w) throw std::runtime_error(kReviewNeedsDisplay);
    // The trace callback reads r by reference; r is declared before w, so it outlives the window
    // that holds the callback.
    w->setTrace([&] {
        return r.info + " | sample " + std::to_string(r.shown) + " | " + (r.playing ? "Pause" : "Play motion");
    });

    // Stays "script" when the loop ends because the script ran out or the requested picture was
    // written.
    std::string ended = "script";
    int frames = 0;
    for (bool done = false; !done;) {
        // While playing, the wait lasts only until the next tick is due; otherwise the loop still
        // wakes at least every 0.25 s.
        w->wait(r.playing ? nextTick(r.started, r.delivered) - w->now() : 0.25);
        // Checked before drawing, so a window asked to close is not drawn for another frame.
        if (w->takeCloseRequest()) {
            ended = "close box";
            break;
        }
        r.tick(w->now());
        // The picture is of the second frame, once every widget has its place.
        if (++frames == 2 && !setup.screenshotPath.empty()) w->requestPicture(setup.screenshotPath);
        w->frame([&] {
            ImGui::SetCursorPos(w->topLeft(20, 505, 24));
            ImGui::TextUnformatted(
                "Gray: raw motion \u00b7 Green / teal: applied motion \u00b7 Amber: inlier ratio below 55%");
            drawPlot(*w, r);

            ImGui::SetCursorPos(w->topLeft(20, 86, 24));
            ImGui::SetNextItemWidth(860 * w->scale());
            // The range runs from 0 to samples - 1; the "##" label and empty format leave only the
            // handle visible.
            if (ImGui::SliderInt("##Review frame", &r.slider, 0, r.samples - 1, "")) r.update();
            w->remember("Review frame");

            ImGui::SetCursorPos(w->topLeft(20, 57, 24));
            ImGui::PushFont(w->font(Font::Info));
            ImGui::TextUnformatted(r.info.c_str());
            ImGui::PopFont();

            ImGui::SetCursorPos(w->topLeft(150, 20, 24));
            ImGui::PushFont(w->font(Font::Note));
            ImGui::TextUnformatted("Motion review at 24 samples/sec; no footage playback. Inlier ratio is a "
                                   "heuristic, not a reliability guarantee.");
            ImGui::PopFont();

            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * w->scale());
            ImGui::SetCursorPos(w->topLeft(20, 16, 30));
            const char* play = r.playing ? "Pause" : "Play motion";
            // The "###play" suffix keeps the button's ImGui ID fixed while its label flips between
            // Pause and Play motion; remember gets the label as drawn in this frame.
            if (ImGui::Button(r.playing ? "Pause###play" : "Play motion###play", w->size(120, 30)))
                r.togglePlay(w->now());
            w->remember(play);
            ImGui::SetCursorPos(w->topLeft(790, 16, 30));
            if (ImGui::Button("Done", w->size(90, 30))) {
                ended = "Done";
                done = true;
            }
            w->remember("Done");
            ImGui::PopStyleVar();
        });
        // A second check catches a close request that arrived while the frame was being drawn.
        if (w->takeCloseRequest()) {
            ended = "close box";
            done = true;
        }
        // Ends only after the picture requested on the second frame has been written.
        if (frames >= 2 && !setup.screenshotPath.empty() && w->pictureWritten()) done = true;
        if (w->scriptDone()) done = true;
    }
    traceLine(setup, "ended by " + ended);
}

}  // namespace quil

/*
 * Keeps the progress panel's state in one struct that owns its window. Open creates the panel and
 * draws it once. Each update clamps the fraction, refreshes the label unless a cancel is pending,
 * draws one frame, and turns a Cancel click or a close request into a cancelled flag that stays
 * set. Close deletes the panel. Once a requested picture has reset the window, updates only return
 * that flag.
 */
#include "studio/panels/analysis_progress.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace quil {

namespace {

const char* const kCancelling = "Cancelling\u2026";

std::string percentLabel(double fraction) {
    // Floor, not round: 0.999 shows 99%, so 100% appears only at a fraction of exactly 1.
    return "Analyzing camera motion\u2026 " + std::to_string(int(std::floor(fraction * 100))) + "%";
}

}  // namespace

struct AnalysisProgress {
    std::unique_ptr<window::Window> window;
    bool cancelled = false;
    double fraction = 0;
    std::string label = percentLabel(0);

    // One frame of the panel; true when Cancel was clicked in it.
    bool draw() {
        bool clicked = false;
        window->frame([&] {
            window::Window& w = *window;
            ImGui::SetCursorPos(w.topLeft(24, 100, 24));
            ImGui::TextUnformatted(label.c_str());
            ImGui::SetCursorPos(w.topLeft(24, 69, 18));
            ImGui::ProgressBar(float(fraction), w.size(392, 18), "");
            ImGui::SetCursorPos(w.topLeft(308, 19, 32));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * w.scale());
            clicked = ImGui::Button("Cancel", w.size(108, 32));
            ImGui::PopStyleVar();
            w.remember("Cancel");
        });
        return clicked;
    }

    void cancel() {
        cancelled = true;
        label = kCancelling;
    }
};

AnalysisProgress* openAnalysisProgress(const window::Setup& setup) {
    std::unique_ptr<window::Window> w = window::Window::open("Quillane \u2014 Analyze matchmove", 440, 145, setup);
    if (!w) return nullptr;
    auto panel = std::make_unique<AnalysisProgress>();
    panel->window = std::move(w);
    // The trace reads the label through the raw panel pointer, and the panel owns the window it is
    // set on.
    panel->window->setTrace([p = panel.get()] { return p->label; });
    panel->draw();
    return panel.release();
}

bool updateAnalysisProgress(AnalysisProgress* p, double fraction) {
    if (!p) return false;
    if (!p->window) return p->cancelled;
    // NaN or infinity shows 0%; other values are clamped, so -0.2 shows 0% and 1.7 shows 100%.
    p->fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // After a cancel the label keeps reading "Cancelling…" whatever fraction follows.
    if (!p->cancelled) p->label = percentLabel(p->fraction);
    // Decided before drawing so this call's frames are the ones pictured; the same call then drops
    // the window at its end.
    const bool picture = !p->window->setup().screenshotPath.empty() && p->fraction >= 0.5;
    if (picture) p->window->requestPicture(p->window->setup().screenshotPath);
    if (p->draw() && !p->cancelled) {
        p->cancel();
        // The new label shows at once, not with the next frame.
        p->draw();
    }
    // The close box is treated like Cancel and the window stays open; only the picture path resets
    // it.
    if (p->window->takeCloseRequest() && !p->cancelled) {
        p->cancel();
        p->draw();
    }
    if (picture) p->window.reset();
    return p->cancelled;
}

void closeAnalysisProgress(AnalysisProgress* p) { delete p; }

}  // namespace quil

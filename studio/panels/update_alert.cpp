/*
 * Presents an update check in a small window: openUpdateAlert opens it and wraps it in
 * UpdateAlertWindow, the UpdatePresenter the check drives. open() stores the first alert text and
 * draws one frame at once; run() then loops, polling the answer on each pass, swapping its alert
 * in when it arrives and drawing, until a button, the close box, a written picture or the end of a
 * script ends the loop. answered_ flips when the answer is taken, and answerShown_ follows only
 * after a frame has drawn it, which is what the settle callback reports.
 */
#include "studio/panels/update_alert.h"

#include <chrono>
#include <string>
#include <thread>

namespace quil {

namespace {

using window::Font;
using window::Window;

const char* const kTitle = "Quillane \u2014 Check for updates";
const char* const kClose = "Close";
const char* const kDownload = "Download update";

class UpdateAlertWindow : public UpdatePresenter {
public:
    explicit UpdateAlertWindow(std::unique_ptr<Window> w) : w_(std::move(w)) {
        w_->setTrace([this] {
            return alert_.message + " | " + alert_.informative + " | " +
                   (alert_.offersDownload ? std::string(kDownload) + ", " + kClose : std::string(kClose));
        });
        // Settled once a frame has shown the answer: its widgets have their places.
        w_->setSettled([this] { return answerShown_; });
    }

    void open(const UpdateAlert& alert) override {
        alert_ = alert;
        draw();
    }

    UpdateButton run(UpdateAnswer& answer) override {
        // The arrival callback only wakes the window; the answer itself is taken by poll inside
        // this loop.
        answer.onArrival([w = w_.get()] { w->wake(); });
        const std::string& picture = w_->setup().screenshotPath;
        for (;;) {
            // Once the answer is taken it is not polled again, so a later poll cannot replace the
            // alert.
            if (!answered_) {
                if (std::optional<UpdateOutcome> outcome = answer.poll()) {
                    alert_ = outcome->alert;
                    answered_ = true;
                    // The picture is requested in the same pass the answer is taken, so the next
                    // frame drawn already carries the answer.
                    if (!picture.empty()) w_->requestPicture(picture);
                }
            }
            const bool pressed = draw();
            // Set after the draw, so the window reports settled only once a frame has really shown
            // the answer.
            answerShown_ = answered_;
            if (pressed) return pressed_;
            if (w_->takeCloseRequest()) return UpdateButton::Close;
            if (answered_ && !picture.empty() && w_->pictureWritten()) return UpdateButton::Close;
            if (w_->scriptDone()) return UpdateButton::Close;
            if (w_->scripted() && !answered_) {
                // A scripted window does not wait for events; this paces its
                // frames while the answer is out.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Waits for events or at most 0.25 s before drawing the next frame, so a pending
            // answer is still checked regularly.
            w_->wait(0.25);
        }
    }

private:
    // One frame; true when a button was pressed (pressed_ says which).
    bool draw() {
        bool clicked = false;
        w_->frame([&] {
            Window& w = *w_;
            ImGui::SetCursorPos(w.topLeft(20, 106, 24));
            ImGui::TextUnformatted(alert_.message.c_str());
            ImGui::SetCursorPos(w.topLeft(20, 56, 44));
            ImGui::PushFont(w.font(Font::Small));
            // Text wraps at 440 scaled points, inside the 460-point-wide window.
            ImGui::PushTextWrapPos(440 * w.scale());
            ImGui::TextWrapped("%s", alert_.informative.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopFont();

            // The first button ("Close") on the right, the second to its left.
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * w.scale());
            ImGui::SetCursorPos(w.topLeft(350, 16, 30));
            if (ImGui::Button(kClose, w.size(90, 30))) {
                clicked = true;
                pressed_ = UpdateButton::Close;
            }
            w.remember(kClose);
            if (alert_.offersDownload) {
                // Download sits at x 200, to the left of Close at x 350.
                ImGui::SetCursorPos(w.topLeft(200, 16, 30));
                if (ImGui::Button(kDownload, w.size(140, 30))) {
                    clicked = true;
                    pressed_ = UpdateButton::Download;
                }
                w.remember(kDownload);
            }
            ImGui::PopStyleVar();
        });
        return clicked;
    }

    std::unique_ptr<Window> w_;
    UpdateAlert alert_;
    bool answered_ = false;
    bool answerShown_ = false;
    // Defaults to Close, so run returns Close unless Download was the button clicked.
    UpdateButton pressed_ = UpdateButton::Close;
};

}  // namespace

std::unique_ptr<UpdatePresenter> openUpdateAlert(const window::Setup& setup) {
    std::unique_ptr<Window> w = Window::open(kTitle, 460, 150, setup);
    if (!w) return nullptr;
    return std::make_unique<UpdateAlertWindow>(std::move(w));
}

}  // namespace quil

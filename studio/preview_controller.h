#pragma once
// The studio's live preview, apart from any window: the working copy of the
// three layers, the background jobs that prepare them and composite them over
// the shot frame, the poll that publishes finished jobs, the last state whose
// preview succeeded, and the handshake that applies the layers only once the
// preview shows them.
//
// The window (or a test) drives it from one thread, the UI thread: it edits
// layers() and raw(), marks layers whose media changed with loadPreview and
// asks for a preview with update. A background job (one at a time, on the shared
// worker pool at normal priority) prepares the dirty, enabled layers and, in
// Camera mode, composites them. The poll (tick, every kPollInterval while a
// preview is scheduled or running) takes the finished job:
// - it is dropped when a layer's media changed meanwhile (its content revision
//   moved) or the view switched between Camera and Spatial mode;
// - a failed job brings back the last good state: its layers, sources and
//   textures; every layer counts as prepared, the content revisions move on (so
//   a job still out drops), a preview of that state is requested, Apply is
//   enabled again and the error is shown;
// - a successful job hands the images it made back to the layers it prepared,
//   shows its composite and, when no request came after it started, becomes the
//   last good state and completes a pending Apply.
// Edits while a job runs only raise the request counter; the next poll after
// the job is published starts one with the latest state.
//
// The clock is injected: the window passes the steady clock, tests a clock of
// their own and call tick with its times. Nothing here waits except the
// destructor and waitForJobs, which wait for the running job, so no job
// outlives the controller.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/background_group.h"
#include "image/rgba.h"
#include "studio/preview_bitmap.h"
#include "studio/preview_compositor.h"
#include "studio/preview_job.h"
#include "studio/scene_layer.h"

namespace quil {

// What the preview asks of the window that shows it. Calls come on the thread
// driving the controller, from inside its methods.
class PreviewView {
public:
    virtual ~PreviewView() = default;
    // The controls show the layers again (update's first step; after a job
    // handed images back to layers).
    virtual void refreshControls() {}
    // Layer `layer` (0..2) has a new texture in PreviewController::textures().
    virtual void refreshPlane(int layer) {}
    // A new composite for the camera view (rows top first).
    virtual void showComposite(const PreviewBitmap& composite) {}
    // Stop the video preview; its button reads "Play foregrounds" again.
    virtual void stopPlayback() {}
    // Show the alert "Cannot load foreground" with `message` as its informative text.
    virtual void showError(const std::string& message) {}
    // The user's Apply went through (PreviewController::applied()): end the modal run.
    virtual void finishApply() {}
};

// The Apply button as the preview sets it.
struct ApplyButtonState {
    std::string title = "Apply changes";
    bool enabled = false;
};

class PreviewController {
public:
    using Clock = std::chrono::steady_clock;
    // The poll's period: 60 times a second.
    static constexpr Clock::duration kPollInterval = std::chrono::nanoseconds(16'666'667);

    // shot: the shot frame (rows top first); layers: the studio's three records,
    // each layer's source taken from its `unblurred` image; resources: the
    // bundle's resource folder. compositor: shared with the jobs (null: a CPU
    // one; a window passes quil::gpuFirstPreviewCompositor()). clock: the time the poll is scheduled by (empty: Clock::now). Every
    // layer starts dirty; Apply starts disabled.
    PreviewController(const RGBA& shot, const SceneLayers& layers, std::string resources, PreviewView& view,
                      std::shared_ptr<PreviewCompositor> compositor = nullptr,
                      std::function<Clock::time_point()> clock = {});
    // Closes the preview (no view calls) and waits for a running job.
    ~PreviewController();
    PreviewController(const PreviewController&) = delete;
    PreviewController& operator=(const PreviewController&) = delete;

    // Layer i's (0..2) media are to be prepared again (marks it dirty, moves its
    // content revision on). Requests nothing: callers follow it with update.
    void loadPreview(int i);
    // Refreshes the controls, then requests a preview.
    void update();
    // Requests a preview: every job started earlier is now out of date; starts
    // the poll if it is not running. Nothing once the preview is closed.
    void renderGlassPreview();
    // Starts a job with the current state unless one runs or the preview is closed.
    void startPreview();
    // Publishes a finished job (see above), then starts the next job when one is
    // scheduled, or stops the poll when nothing is scheduled or running.
    void pollPreview();
    // Closes the preview for good: stops playback and the poll; a running job
    // stops after its current layer and nobody reads it.
    void stopPreview();
    // The user's Apply. Goes through at once (applied(), stopPreview,
    // PreviewView::finishApply) when no job runs and the last published preview
    // is the latest request's; otherwise it is pending, the button reads
    // "Applying…" and is disabled, and the poll completes it when a current
    // preview is published (or gives it up, re-enabling the button, when that
    // preview fails). Stops video playback first.
    void accept();

    // Calls pollPreview when the poll is due at `now` (the next poll is then one
    // interval later, or one interval after `now` when polls were missed).
    void tick(Clock::time_point now);
    // When the poll is next due; nothing while it is stopped.
    std::optional<Clock::time_point> nextPoll() const { return nextPoll_; }
    // Blocks until no job is running (its result waits for the next poll).
    void waitForJobs();

    // The working state the window edits and shows.
    SceneLayers& layers() { return layers_; }
    std::array<SharedRGBA, 3>& raw() { return raw_; }
    const std::array<PreviewBitmap, 3>& textures() const { return textures_; }
    // Video preview clock (seconds) and view mode, read when a job starts.
    void setPlaybackSeconds(double seconds) { playbackSeconds_ = seconds; }
    void setCameraMode(bool camera) { cameraMode_ = camera; }
    bool cameraMode() const { return cameraMode_; }

    const std::array<bool, 3>& dirty() const { return dirty_; }
    const std::array<std::uint64_t, 3>& contentRevision() const { return contentRevision_; }
    bool busy() const { return busy_; }            // a job runs (or waits to be published)
    bool scheduled() const { return scheduled_; }  // a preview was requested and not yet started
    std::uint64_t requests() const { return generation_->counter.load(); }
    std::uint64_t publishedRevision() const { return publishedRevision_; }
    bool applyPending() const { return applyPending_; }
    bool applied() const { return applied_; }
    const ApplyButtonState& applyButton() const { return applyButton_; }
    // The jobs' compositor; read it only while no job runs (after waitForJobs).
    const PreviewCompositor& compositor() const { return *compositor_; }

private:
    void restoreLastGood(const PreviewJob& job);
    // Returns true when a pending Apply went through.
    bool publish(const PreviewJob& job);

    PreviewView& view_;
    std::function<Clock::time_point()> clock_;
    SceneLayers layers_;
    std::array<SharedRGBA, 3> raw_;
    SharedRGBA platePixels_;  // the shot frame in host row order
    std::string resources_;
    std::shared_ptr<PreviewGeneration> generation_;
    std::shared_ptr<PreviewCompositor> compositor_;
    std::array<bool, 3> dirty_{true, true, true};
    std::array<std::uint64_t, 3> contentRevision_{};
    std::array<PreviewBitmap, 3> textures_;
    SceneLayers goodLayers_;
    std::array<SharedRGBA, 3> goodRaw_;
    std::array<PreviewBitmap, 3> goodTextures_;
    bool busy_ = false;
    bool scheduled_ = false;
    std::uint64_t publishedRevision_ = 0;
    bool applyPending_ = false;
    bool applied_ = false;
    ApplyButtonState applyButton_;
    double playbackSeconds_ = 0;
    bool cameraMode_ = true;
    std::optional<Clock::time_point> nextPoll_;
    BackgroundGroup workers_{BackgroundPriority::normal};  // last: waited for before the rest goes
};

}  // namespace quil

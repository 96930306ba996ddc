/*
 * Drives the live preview from the UI thread. update and renderGlassPreview raise the shared
 * request counter and arm the poll, tick calls pollPreview on schedule, and pollPreview takes a
 * finished job, then restores the last good state or publishes the job before starting any
 * scheduled one. Only one job runs at a time: busy_ stays set from startPreview until its job is
 * taken. The counter and closed flag live in a PreviewGeneration shared with the jobs, so a job's
 * starting counter can be compared with the current one.
 */
#include "studio/preview_controller.h"

#include <utility>

#include "studio/preview_worker.h"

namespace quil {

PreviewController::PreviewController(const RGBA& shot, const SceneLayers& layers, std::string resources,
                                     PreviewView& view, std::shared_ptr<PreviewCompositor> compositor,
                                     std::function<Clock::time_point()> clock)
    : view_(view),
      clock_(clock ? std::move(clock) : std::function<Clock::time_point()>([] { return Clock::now(); })),
      layers_(layers),
      platePixels_(std::make_shared<const RGBA>(hostRowOrder(shot))),
      resources_(std::move(resources)),
      generation_(std::make_shared<PreviewGeneration>()),
      compositor_(compositor ? std::move(compositor) : std::make_shared<PreviewCompositor>()) {
    // The good copies start as the initial state, so a first job that fails has something to
    // restore.
    for (int i = 0; i < 3; ++i) raw_[i] = layers_[i].unblurred;
    goodLayers_ = layers_;
    goodRaw_ = raw_;
}

PreviewController::~PreviewController() {
    // Closing and raising the counter lets the running job stop after its current layer; the wait
    // then keeps it from outliving the controller.
    generation_->closed.store(true);
    generation_->counter.fetch_add(1);
    workers_.wait();
}

void PreviewController::loadPreview(int i) {
    dirty_[i] = true;
    ++contentRevision_[i];
}

void PreviewController::update() {
    view_.refreshControls();
    renderGlassPreview();
}

void PreviewController::renderGlassPreview() {
    if (generation_->closed.load()) return;
    generation_->counter.fetch_add(1);
    scheduled_ = true;
    // A poll already due keeps its time, so repeated requests do not keep pushing it back.
    if (!nextPoll_) nextPoll_ = clock_() + kPollInterval;
}

void PreviewController::startPreview() {
    if (busy_ || generation_->closed.load()) return;
    scheduled_ = false;
    auto job = std::make_shared<PreviewJob>();
    job->layers = layers_;
    job->raw = raw_;
    job->dirty = dirty_;
    job->revision = contentRevision_;
    job->plate = platePixels_;
    job->resources = resources_;
    job->playbackSeconds = playbackSeconds_;
    job->locked = cameraMode_;
    // publish compares this snapshot with the counter to tell whether a newer request came
    // meanwhile.
    job->generation = generation_->counter.load();
    busy_ = true;
    workers_.run([job, generation = generation_, compositor = compositor_] {
        runPreviewJob(*job, *generation, *compositor);
        publishPreviewJob(*generation, job);
    });
}

void PreviewController::pollPreview() {
    if (generation_->closed.load()) return;
    if (const std::shared_ptr<PreviewJob> job = takePreviewJob(*generation_)) {
        busy_ = false;
        // A stale job is dropped, but busy_ is already cleared, so the scheduled request can start
        // below.
        const bool current = job->revision == contentRevision_ && job->locked == cameraMode_;
        if (current && !job->error.empty()) {
            restoreLastGood(*job);
            return;
        }
        // true means a pending Apply went through and the preview is closed, so no new job may
        // start.
        if (current && publish(*job)) return;
    }
    if (scheduled_ && !busy_) {
        startPreview();
    } else if (!scheduled_ && !busy_) {
        nextPoll_.reset();
    }
}

void PreviewController::restoreLastGood(const PreviewJob& job) {
    view_.stopPlayback();
    applyPending_ = false;
    applyButton_ = ApplyButtonState{"Apply changes", true};
    layers_ = goodLayers_;
    raw_ = goodRaw_;
    textures_ = goodTextures_;
    for (int i = 0; i < 3; ++i) view_.refreshPlane(i);
    for (int i = 0; i < 3; ++i) {
        dirty_[i] = false;
        // Moving every revision on makes a job still out, which carries the old revisions, be
        // dropped.
        ++contentRevision_[i];
    }
    update();
    view_.showError(job.error);
}

bool PreviewController::publish(const PreviewJob& job) {
    bool copied = false;
    for (int i = 0; i < 3; ++i) {
        // Only the media-derived fields are copied, so edits made while the job ran survive.
        if (!job.dirty[i] || !job.layers[i].enabled) continue;
        const SceneLayer& made = job.layers[i];
        SceneLayer& layer = layers_[i];
        layer.video = made.video;
        layer.videoPath = made.videoPath;
        layer.image = made.image;
        layer.imageScale = made.imageScale;
        layer.roughness = made.roughness;
        layer.depthAnchor = made.depthAnchor;
        layer.sourceAspect = made.sourceAspect;
        raw_[i] = job.raw[i];
        textures_[i] = job.textures[i];
        dirty_[i] = false;
        view_.refreshPlane(i);
        copied = true;
    }
    if (job.locked) view_.showComposite(job.composite);
    if (copied) view_.refreshControls();

    // Recorded even when newer requests exist; accept compares it with the counter.
    publishedRevision_ = job.generation;
    if (!generation_->closed.load() && generation_->counter.load() == job.generation) {
        goodLayers_ = layers_;
        goodRaw_ = raw_;
        goodTextures_ = textures_;
        if (applyPending_) {
            accept();
            return true;
        }
    }
    // Apply starts disabled and is enabled by the first published preview unless an Apply waits.
    if (!applyPending_ && !applyButton_.enabled) applyButton_.enabled = true;
    return false;
}

void PreviewController::stopPreview() {
    view_.stopPlayback();
    generation_->closed.store(true);
    generation_->counter.fetch_add(1);
    nextPoll_.reset();
}

void PreviewController::accept() {
    view_.stopPlayback();
    // Apply waits while a job runs or while the shown preview answers an older request.
    if (busy_ || generation_->counter.load() != publishedRevision_) {
        applyPending_ = true;
        applyButton_ = ApplyButtonState{"Applying\u2026", false};
        return;
    }
    applied_ = true;
    stopPreview();
    view_.finishApply();
}

void PreviewController::tick(Clock::time_point now) {
    if (!nextPoll_ || now < *nextPoll_) return;
    *nextPoll_ += kPollInterval;
    if (*nextPoll_ <= now) *nextPoll_ = now + kPollInterval;
    pollPreview();
}

void PreviewController::waitForJobs() { workers_.wait(); }

}  // namespace quil

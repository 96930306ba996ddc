// test-labels: concurrency
// The live preview driven as the studio window drives it, with a clock of the
// test's own: jobs run on the worker pool, the poll publishes them. Stale jobs
// are dropped, a failure brings back the last good state, Apply waits for a
// current preview, a disabled layer keeps its old image, and closing waits for
// a running job.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/pattern_still.h"
#include "kit/scratch_dir.h"
#include "studio/preview_controller.h"

// What ThreadSanitizer cannot judge with the system's uninstrumented oneTBB: the
// pool hands its task objects (and the one pointer a background task captures)
// to workers inside libtbb. Only races whose innermost frame lies in that code
// are set aside; the background group tells the checker about its hand-over, and
// a job travels back under the generation's mutex.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:oneapi/tbb/\n"
           "race_top:tbb::detail::d1::task_group_context\n"
           "race_top:image/background_group.cpp\n";
}

namespace {

using quil::PreviewBitmap;
using quil::PreviewController;
using quil::SceneLayers;
using Clock = PreviewController::Clock;

std::string still(int width, int height) {
    const std::string path =
        quil::test::scratchPath("still-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (!std::filesystem::exists(path)) quil::test::writePatternStill(path, width, height, 1);
    return path;
}

// What the preview asked of its window.
struct RecordingView : quil::PreviewView {
    int controls = 0;
    int planes[3] = {0, 0, 0};
    int composites = 0;
    int playbackStops = 0;
    int applies = 0;
    std::vector<std::string> errors;
    void refreshControls() override { ++controls; }
    void refreshPlane(int layer) override { ++planes[layer]; }
    void showComposite(const PreviewBitmap&) override { ++composites; }
    void stopPlayback() override { ++playbackStops; }
    void showError(const std::string& message) override { errors.push_back(message); }
    void finishApply() override { ++applies; }
};

// Three stills of the user's, the third disabled. Pictures this small are
// prepared and composited without parallel loops, so the checker sees every
// hand-over between the test and the jobs.
SceneLayers scene() {
    SceneLayers layers;
    for (int i = 0; i < 3; ++i) {
        layers[i].reference = i + 2;
        layers[i].placement.parallax = i + 2;
        layers[i].blur = 0;
        layers[i].file = still(48 - 8 * i, 24);
    }
    layers[0].enabled = true;
    layers[1].enabled = true;
    return layers;
}

class Preview : public ::testing::Test {
protected:
    void open(std::shared_ptr<quil::PreviewCompositor> compositor = nullptr) {
        preview = std::make_unique<PreviewController>(quil::RGBA(32, 18), scene(), "", view, std::move(compositor),
                                                      [this] { return now; });
    }
    // The poll timer fires once.
    void poll() {
        now += PreviewController::kPollInterval;
        preview->tick(now);
    }
    // The running job finishes and the next poll publishes it.
    void finishJob() {
        preview->waitForJobs();
        poll();
    }
    // Polls until nothing runs or is scheduled.
    void settle() {
        for (int i = 0; i < 20 && (preview->busy() || preview->scheduled()); ++i) finishJob();
        ASSERT_FALSE(preview->busy() || preview->scheduled());
    }

    Clock::time_point now{};
    RecordingView view;
    std::unique_ptr<PreviewController> preview;
};

// A GPU path that cannot start.
struct NoGpu : quil::PreviewGpuRenderer {
    PreviewBitmap render(const quil::SharedRGBA&, const std::vector<quil::PreparedLayer>&) override {
        throw std::runtime_error("No preview GPU");
    }
};

TEST_F(Preview, OpeningPreviewsTheEnabledLayersEnablesApplyAndStopsPolling) {
    open(std::make_shared<quil::PreviewCompositor>(std::make_unique<NoGpu>()));
    EXPECT_FALSE(preview->applyButton().enabled);
    EXPECT_EQ(preview->applyButton().title, "Apply changes");
    EXPECT_FALSE(preview->nextPoll()) << "no poll while nothing is requested";

    preview->update();
    EXPECT_EQ(view.controls, 1);
    EXPECT_TRUE(preview->scheduled());
    EXPECT_EQ(preview->requests(), 1u);
    ASSERT_TRUE(preview->nextPoll());
    EXPECT_EQ(*preview->nextPoll(), now + PreviewController::kPollInterval);
    preview->tick(now + PreviewController::kPollInterval / 2);
    EXPECT_FALSE(preview->busy()) << "the poll fired early";

    poll();
    EXPECT_TRUE(preview->busy());
    EXPECT_FALSE(preview->scheduled());
    finishJob();
    EXPECT_FALSE(preview->busy());
    EXPECT_TRUE(preview->layers()[0].image);
    EXPECT_EQ(preview->raw()[0]->width, 48);
    EXPECT_FALSE(preview->textures()[0].empty());
    EXPECT_TRUE(preview->layers()[1].image);
    EXPECT_EQ((std::array{view.planes[0], view.planes[1], view.planes[2]}), (std::array{1, 1, 0}));
    EXPECT_EQ((preview->dirty()), (std::array{false, false, true}));
    EXPECT_EQ(view.composites, 1) << "the composite shows without a GPU";
    EXPECT_TRUE(view.errors.empty()) << "GPU trouble is never shown";
    EXPECT_TRUE(preview->compositor().gpuFailed());
    EXPECT_TRUE(preview->applyButton().enabled);
    EXPECT_EQ(preview->publishedRevision(), 1u);
    EXPECT_FALSE(preview->nextPoll()) << "the poll stops once nothing runs or is scheduled";

    // Missed polls are not made up: one poll, the next an interval later.
    preview->update();
    now += 10 * PreviewController::kPollInterval;
    preview->tick(now);
    EXPECT_TRUE(preview->busy());
    EXPECT_EQ(*preview->nextPoll(), now + PreviewController::kPollInterval);
    settle();
}

TEST_F(Preview, AJobStartedBeforeAMediaChangeIsDroppedAndANewOneStarts) {
    open();
    preview->update();
    poll();
    ASSERT_TRUE(preview->busy());

    // The user picks another file for layer 1 while the job runs.
    preview->layers()[0].file = still(40, 40);
    preview->raw()[0] = nullptr;
    preview->loadPreview(0);
    preview->update();
    finishJob();
    EXPECT_FALSE(preview->layers()[0].image) << "the stale job's image was published";
    EXPECT_EQ(view.composites, 0);
    EXPECT_FALSE(preview->applyButton().enabled);
    EXPECT_TRUE(preview->busy()) << "the same poll starts a job with the new file";
    finishJob();
    ASSERT_TRUE(preview->layers()[0].image);
    EXPECT_EQ(preview->layers()[0].image->width, 40);
    EXPECT_EQ(view.composites, 1);

    // Switching between Camera and Spatial mode drops a job too; a Spatial job
    // shows no composite.
    preview->layers()[1].blur = 10;
    preview->loadPreview(1);
    preview->update();
    poll();
    ASSERT_TRUE(preview->busy());
    preview->setCameraMode(false);
    preview->update();
    const quil::SharedRGBA before = preview->layers()[1].image;
    finishJob();
    EXPECT_EQ(preview->layers()[1].image, before);
    settle();
    EXPECT_EQ(view.composites, 1);
    EXPECT_FALSE(preview->dirty()[1]);
}

TEST_F(Preview, ApplyWhileAJobRunsWaitsForACurrentPreview) {
    open();
    preview->update();
    poll();
    ASSERT_TRUE(preview->busy());

    preview->accept();
    EXPECT_EQ(view.playbackStops, 1);
    EXPECT_TRUE(preview->applyPending());
    EXPECT_EQ(preview->applyButton().title, "Applying\u2026");
    EXPECT_FALSE(preview->applyButton().enabled);
    EXPECT_FALSE(preview->applied());

    // A slider moves while the job runs: its preview is shown but is not
    // current, so Apply waits for the next one.
    preview->layers()[0].placement.x = 0.7;
    preview->update();
    finishJob();
    EXPECT_TRUE(preview->layers()[0].image);
    EXPECT_FALSE(preview->applied());
    EXPECT_EQ(view.applies, 0);
    EXPECT_FALSE(preview->applyButton().enabled);
    EXPECT_TRUE(preview->busy());

    finishJob();
    EXPECT_TRUE(preview->applied());
    EXPECT_EQ(view.applies, 1);
    EXPECT_EQ(preview->layers()[0].placement.x, 0.7);
    EXPECT_EQ(view.composites, 2);

    // Applied means closed: no more previews, no poll.
    EXPECT_FALSE(preview->nextPoll());
    const auto requests = preview->requests();
    preview->update();
    EXPECT_EQ(preview->requests(), requests);
    EXPECT_FALSE(preview->nextPoll());

    // With the preview up to date, Apply goes through at once.
    open();
    preview->update();
    settle();
    preview->accept();
    EXPECT_TRUE(preview->applied());
    EXPECT_EQ(view.applies, 2);
}

TEST_F(Preview, AFailingPreviewRestoresTheLastGoodStateAndReenablesApply) {
    open();
    preview->update();
    settle();
    const quil::SceneLayer good = preview->layers()[0];
    const quil::SharedRGBA goodRaw = preview->raw()[0];
    const PreviewBitmap goodTexture = preview->textures()[0];
    ASSERT_TRUE(good.image);

    // Layer 1 gets a file that cannot be read; Apply is pressed while it loads.
    preview->layers()[0].file = "/no/such/foreground.png";
    preview->layers()[0].name = "foreground.png";
    preview->raw()[0] = nullptr;
    preview->loadPreview(0);
    preview->layers()[1].placement.opacity = 0.5;
    preview->update();
    poll();
    preview->accept();
    ASSERT_TRUE(preview->applyPending());
    const auto revisions = preview->contentRevision();
    const int stops = view.playbackStops;
    finishJob();

    EXPECT_EQ(view.errors, std::vector<std::string>{"Cannot open foreground image: /no/such/foreground.png"});
    EXPECT_EQ(view.playbackStops, stops + 1);
    EXPECT_FALSE(preview->applyPending());
    EXPECT_FALSE(preview->applied());
    EXPECT_EQ(view.applies, 0);
    EXPECT_EQ(preview->applyButton().title, "Apply changes");
    EXPECT_TRUE(preview->applyButton().enabled);
    EXPECT_EQ(preview->layers()[0].file, good.file);
    EXPECT_EQ(preview->layers()[0].name, good.name);
    EXPECT_EQ(preview->layers()[0].image, good.image);
    EXPECT_EQ(preview->layers()[1].placement.opacity, 1) << "every layer goes back to the last good state";
    EXPECT_EQ(preview->raw()[0], goodRaw);
    EXPECT_EQ(preview->textures()[0].bytes, goodTexture.bytes);
    EXPECT_EQ((preview->dirty()), (std::array{false, false, false}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(preview->contentRevision()[i], revisions[i] + 1) << "layer " << i;
    EXPECT_TRUE(preview->scheduled()) << "a preview of the restored state is requested";

    settle();
    EXPECT_EQ(view.errors.size(), 1u);
    EXPECT_FALSE(preview->applied());
    EXPECT_TRUE(preview->applyButton().enabled);
}

TEST_F(Preview, ADirtyDisabledLayerStaysDirtyUntilEnabled) {
    open();
    preview->update();
    settle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as opened" : "after a change while disabled");
        EXPECT_TRUE(preview->dirty()[2]);
        EXPECT_FALSE(preview->layers()[2].image);
        EXPECT_TRUE(preview->textures()[2].empty());
        EXPECT_EQ(view.planes[2], 0);
        preview->layers()[2].blur += 10;
        preview->loadPreview(2);
        preview->update();
        settle();
    }
    preview->layers()[2].enabled = true;
    preview->loadPreview(2);
    preview->update();
    settle();
    EXPECT_FALSE(preview->dirty()[2]);
    EXPECT_TRUE(preview->layers()[2].image);
    EXPECT_FALSE(preview->textures()[2].empty());
    EXPECT_EQ(view.planes[2], 1);
}

// Where a job stands, as the GPU path below sees it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, finished = false;
};

// A GPU path that holds the job until the test opens the gate.
struct GatedGpu : quil::PreviewGpuRenderer {
    explicit GatedGpu(Gate& gate) : gate(gate) {}
    PreviewBitmap render(const quil::SharedRGBA& plate, const std::vector<quil::PreparedLayer>&) override {
        std::unique_lock lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        gate.changed.wait(lock, [this] { return gate.released; });
        gate.finished = true;
        PreviewBitmap b;
        b.w = plate->width;
        b.h = plate->height;
        b.bytes.assign(std::size_t(b.w) * b.h * 4, 0);
        return b;
    }
    Gate& gate;
};

TEST_F(Preview, ClosingWhileAJobRunsWaitsForIt) {
    Gate gate;
    open(std::make_shared<quil::PreviewCompositor>(std::make_unique<GatedGpu>(gate)));
    preview->update();
    poll();
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    bool finishedWhenClosed = false;
    std::thread closer([&] {
        preview->stopPreview();
        preview.reset();
        std::lock_guard lock(gate.mutex);
        finishedWhenClosed = gate.finished;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    closer.join();
    EXPECT_TRUE(finishedWhenClosed) << "the controller went while its job was still running";
}

}  // namespace

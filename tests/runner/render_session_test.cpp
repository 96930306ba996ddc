// test-labels: concurrency
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runner/cli/project.h"
#include "runner/cli/render_session.h"

// The source side of a render session, with a clip that records how it is read:
// frames read ahead stay in the clip's compact form, and only two float frames
// are ever filled, however long the render.
namespace {

using namespace quil::runner;
using quil::RGBA;

constexpr int kW = 16, kH = 8;

// Frames 0..last of kW x kH, pixel value frame / 100. Records every read's
// target buffer and the frames prepared ahead (and on which thread).
class RecordingClip : public SourceClip {
public:
    explicit RecordingClip(long long last, long long failing = -1) : failing_(failing) {
        info_.width = kW;
        info_.height = kH;
        info_.first = 0;
        info_.last = last;
        info_.description = "recording clip";
    }
    void read(long long frame, RGBA& into) override {
        if (frame == failing_) throw std::runtime_error("Cannot read frame " + std::to_string(frame) + ": broken.");
        if (into.width != kW || into.height != kH) into = RGBA(kW, kH, quil::noInit);
        for (float& v : into.pixels) v = float(frame) / 100;
        std::lock_guard g(mu);
        buffers.insert(into.pixels.data());
        reads.push_back(frame);
    }
    void prepare(long long frame) override {
        if (frame == failing_) throw std::runtime_error("Cannot read frame " + std::to_string(frame) + ": broken.");
        std::lock_guard g(mu);
        prepared.push_back(frame);
        if (std::this_thread::get_id() != caller) preparedElsewhere = true;
    }

    std::mutex mu;
    std::set<const float*> buffers;  // distinct float buffers filled
    std::vector<long long> reads, prepared;
    std::thread::id caller = std::this_thread::get_id();
    bool preparedElsewhere = false;

private:
    long long failing_;
};

const std::string kProbe = std::string(QUIL_PROBE_BUNDLE) + "/Contents/Linux-x86-64/Probe.ofx";

TEST(RenderSessionSource, ReadsAheadCompactlyIntoTwoFloatFrames) {
    auto owned = std::make_unique<RecordingClip>(9);
    RecordingClip* clip = owned.get();
    RenderSession session(kProbe, std::move(owned), 0, 9);
    applyEdit(session.host(), parseEdit("gain=0.5"));
    std::vector<float> seen;
    RenderOptions options;
    options.progress = false;
    session.render(0, 9, options, [&](long long, const float* top, std::ptrdiff_t) { seen.push_back(top[0]); });

    ASSERT_EQ(seen.size(), 10u);
    for (long long f = 0; f < 10; ++f) EXPECT_FLOAT_EQ(seen[std::size_t(f)], float(f) / 200) << "frame " << f;
    // Every frame widened once, in order; the one after each read ahead in the
    // background, not into a float frame of its own.
    EXPECT_EQ(clip->reads, (std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(clip->prepared, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(clip->preparedElsewhere);
    EXPECT_LE(clip->buffers.size(), 2u);
}

// A frame whose read ahead failed is read again when its turn comes, and the
// render stops there with the read's own message.
TEST(RenderSessionSource, FailedReadAheadFailsOnlyWhenItsFrameIsAskedFor) {
    auto owned = std::make_unique<RecordingClip>(9, 3);
    RecordingClip* clip = owned.get();
    RenderSession session(kProbe, std::move(owned), 0, 9);
    applyEdit(session.host(), parseEdit("gain=0.5"));
    std::vector<long long> written;
    RenderOptions options;
    options.progress = false;
    try {
        session.render(0, 9, options, [&](long long f, const float*, std::ptrdiff_t) { written.push_back(f); });
        FAIL() << "the render went past the broken frame";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Frame 3: Cannot read frame 3: broken.");
    }
    EXPECT_EQ(written, (std::vector<long long>{0, 1, 2}));
    EXPECT_EQ(clip->reads, (std::vector<long long>{0, 1, 2}));
}

}  // namespace

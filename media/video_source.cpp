/*
 * Turns a movie file into numbered frames for callers. The constructor opens a VideoDecoder and
 * fixes the timing with videoTiming. frame and preparedFrame map a time to a frame index with
 * videoFrameIndex and decode it through a cache of converted frames; preparedFrame adds a second
 * cache of defocused frames. Decoder and caches are touched only under State's mutex. When
 * consecutive preparedFrame requests step one frame apart, a background task prepares the next
 * frame, and a generation counter bumped by every request makes a stale task do nothing.
 */
#include "media/video_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "image/decode.h"
#include "image/defocus.h"
#include "image/background_group.h"
#include "media/defocus_radius.h"
#include "media/frame_cache.h"
#include "media/video_decoder.h"

namespace quil {
namespace {

// A prefetch is skipped when one frame's data (decoded plus prepared) exceeds this.
constexpr std::size_t kPrefetchBytes = std::size_t(32) << 20;

// Identifies one converted frame; the same index at another size or encoding is a separate cache
// entry.
struct FrameKey {
    long long index = 0;
    std::int32_t maxSize = 0;  // 0 = full size
    bool linear = false;
    bool operator==(const FrameKey&) const = default;
};

// Adds the defocus settings; style is clamped to 0..3 before a key is built.
struct PreparedKey {
    FrameKey frame;
    double defocusFraction = 0;  // of the frame width
    std::int32_t style = 0;
    bool operator==(const PreparedKey&) const = default;
};

// The prepared image is counted only when it is a different image: when no blur shows it shares
// the frame's pointer and would otherwise be counted twice.
std::size_t frameBytes(const VideoFrame& f) {
    return pixelBytes(f.frame) + (f.prepared != f.frame ? pixelBytes(f.prepared) : 0);
}

}  // namespace

// Held by shared_ptr so a prefetch task's copy keeps it alive while the task runs.
struct VideoSource::State {
    std::unique_ptr<VideoDecoder> generator;
    double duration = 0;
    double fps = 30;
    long long frameCount = 1;
    RecentCache<FrameKey, SharedRGBA> frameCache;
    RecentCache<PreparedKey, VideoFrame> preparedCache;
    BackgroundGroup group;
    std::mutex mutex;
    std::atomic<bool> stopping{false};
    // Bumped by every request and by the destructor; a prefetch task works only if no request came
    // after it was scheduled.
    std::atomic<std::uint64_t> generation{0};
    // True from scheduling a prefetch until its task ends, so at most one is outstanding; set and
    // cleared under the mutex.
    bool preparing = false;
    // The previous preparedFrame request, for playback detection; frame() clears lastValid.
    bool lastValid = false;
    long long lastFrame = 0;
    std::int32_t lastSize = 0;
    bool lastLinear = false;
    double lastDefocusFraction = 0;
    std::int32_t lastStyle = 0;
    Counts counts;

    VideoTiming timing() const { return {duration, fps, frameCount}; }

    // Under mutex.
    SharedRGBA decode(const FrameKey& key) {
        if (SharedRGBA* hit = frameCache.find(key)) return *hit;
        // An out-of-range index is held to the last frame's start: 50 frames at 25 fps give
        // duration 2.0 and at most 1.96 s.
        const double t = std::min(std::max(duration - 1.0 / fps, 0.0), double(key.index) / fps);
        Bitmap bitmap = generator->frameAt(t, key.maxSize);
        auto image = std::make_shared<const RGBA>(decodeBitmap(bitmap, key.linear));
        ++counts.decodes;
        frameCache.insert(key, image, pixelBytes);
        return image;
    }

    // Under mutex.
    VideoFrame prepare(const PreparedKey& key) {
        if (VideoFrame* hit = preparedCache.find(key)) return *hit;
        VideoFrame result;
        result.frame = decode(key.frame);
        // The radius scales with this frame's width, so a scaled-down frame gets a proportionally
        // smaller blur: 1920 px wide at 0.01 is 19.2 px before quantising.
        const double pixels = quantisedDefocusPixels(result.frame->width * key.defocusFraction);
        if (!defocusShows(pixels)) result.prepared = result.frame;
        else result.prepared = std::make_shared<const RGBA>(defocus(*result.frame, pixels, BlurStyle(key.style)));
        preparedCache.insert(key, result, frameBytes);
        return result;
    }
};

// NaN fails the > 0 test and is rejected too. Example: 1.5 s at 25 fps is 37.5, rounded to 38
// frames, so duration becomes 1.52 s.
VideoTiming videoTiming(double trackDuration, double fps) {
    if (!(trackDuration > 0) || !std::isfinite(trackDuration))
        throw std::runtime_error("Foreground video has no finite duration.");
    if (!(fps > 0) || !std::isfinite(fps)) fps = 30;
    VideoTiming t;
    t.fps = fps;
    // std::round rounds halves away from zero.
    t.frameCount = std::max<long long>(std::llround(trackDuration * fps), 1);
    t.duration = double(t.frameCount) / fps;
    return t;
}

long long videoFrameIndex(double t, bool loop, const VideoTiming& timing) {
    if (!std::isfinite(t)) t = 0;
    double f;
    if (loop) {
        // Wraps into [0, duration), with a negative time moved up by one duration.
        f = std::fmod(t + 1e-8, timing.duration);
        if (f < 0) f += timing.duration;
    } else {
        f = std::clamp(t, 0.0, std::max(timing.duration - 1.0 / timing.fps, 0.0));
    }
    // The 1e-6 keeps a product landing a hair below a whole number, such as 2.9999999 for a time
    // meant as frame 3, on that frame.
    const double index = std::floor(f * timing.fps + 1e-6);
    return std::clamp<long long>((long long)index, 0, timing.frameCount - 1);
}

VideoSource::VideoSource(const std::string& path) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.generator = std::make_unique<VideoDecoder>(path);
    const VideoTiming t = videoTiming(s.generator->trackDuration(), s.generator->nominalFps());
    s.duration = t.duration;
    s.fps = t.fps;
    s.frameCount = t.frameCount;
}

VideoSource::~VideoSource() {
    if (!state_) return;
    // A task still waiting for the mutex sees these and skips its work; waiting first means no
    // task touches State while it is dropped.
    state_->stopping = true;
    ++state_->generation;
    state_->group.wait();
    // A finished task has already dropped its pointer; this is normally the last.
    state_.reset();
}

double VideoSource::duration() const { return state_->duration; }
VideoTiming VideoSource::timing() const { return state_->timing(); }

int VideoSource::width() const {
    std::lock_guard lock(state_->mutex);
    return state_->generator->displayWidth();
}

int VideoSource::height() const {
    std::lock_guard lock(state_->mutex);
    return state_->generator->displayHeight();
}

SharedRGBA VideoSource::frame(double time, bool loop, int maxSize, bool linear) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Abandons any scheduled prefetch, and clearing lastValid keeps the next preparedFrame from
    // counting as a step.
    ++s.generation;
    s.lastValid = false;
    return s.decode({videoFrameIndex(time, loop, s.timing()), maxSize, linear});
}

VideoFrame VideoSource::preparedFrame(const VideoFrameRequest& request) {
    const bool loop = request.loop;
    const int maxSize = request.maxSize;
    const bool linear = request.linear;
    const double defocusFraction = request.defocusFraction;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t generation = ++s.generation;
    const long long n = s.frameCount;
    const long long index = videoFrameIndex(request.time, loop, s.timing());
    const PreparedKey key{{index, maxSize, linear}, defocusFraction, std::clamp(request.blurStyle, 0, 3)};
    VideoFrame result = s.prepare(key);

    // Playback detection: one step forwards or backwards with the same settings.
    int direction = 0;
    if (s.lastValid && s.lastSize == maxSize && s.lastLinear == linear && s.lastDefocusFraction == defocusFraction && s.lastStyle == key.style) {
        const long long d = index - s.lastFrame;
        // With looping, last to first counts as forward: with n = 100, 99 to 0 gives d = -99 = 1 -
        // n.
        if (d == 1 || (loop && d == 1 - n)) direction = 1;
        else if (d == -1 || (loop && d == n - 1)) direction = -1;
    }
    s.lastValid = true;
    s.lastFrame = index;
    s.lastSize = maxSize;
    s.lastLinear = linear;
    s.lastDefocusFraction = defocusFraction;
    s.lastStyle = key.style;

    // No prefetch unless this is a step, the caller asked for one, none is outstanding and one
    // frame stays within 32 MiB.
    if (direction == 0 || !request.prefetch || s.preparing || frameBytes(result) > kPrefetchBytes) return result;
    long long next = index + direction;
    // Wraps into [0, n): a backward step from 0 becomes n - 1.
    if (loop) next = ((next % n) + n) % n;
    if (next < 0 || next >= n) return result;
    s.preparing = true;
    ++s.counts.prefetchesScheduled;
    s.counts.lastPrefetchIndex = next;
    PreparedKey nextKey = key;
    nextKey.frame.index = next;
    // Started after unlocking: the pool is never entered while holding the mutex
    // that its tasks wait for. `preparing` already keeps a second one from starting.
    lock.unlock();
    std::shared_ptr<State> state = state_;
    // Errors are dropped here; preparing is cleared whether or not the task did any work.
    s.group.run([state, generation, nextKey] {
        std::lock_guard taskLock(state->mutex);
        if (!state->stopping && state->generation == generation) {
            try {
                state->prepare(nextKey);
                ++state->counts.prefetchesRun;
            } catch (...) {
                // Decoded on demand later, where the error is reported.
            }
        }
        state->preparing = false;
    });
    return result;
}

VideoSource::Counts VideoSource::counts() const {
    std::lock_guard lock(state_->mutex);
    Counts c = state_->counts;
    // Seeks come from the decoder's own counter, not from State's counts.
    c.seeks = state_->generator->counts().seeks;
    return c;
}

void VideoSource::waitForPrefetch() { state_->group.wait(); }

}  // namespace quil

#include "runner/cli/render_session.h"

#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <future>
#include <mutex>
#include <stdexcept>

#include "ofx/ofx.h"
#include "runner/cli/progress.h"

namespace quil::runner {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr long long kNoFrame = LLONG_MIN;

}  // namespace

// Source frames in two recycled float buffers (from the pixel pool, so no frame
// faults in fresh memory once the buffers exist): the frame being rendered and
// one the plug-in may hold from another time. A buffer shown to the plug-in
// stays untouched until two other frames have been asked for. The next frame is
// read ahead in the clip's own compact form (SourceClip::prepare: a video's
// decoded 8-bit frame, a quarter of the float one) and widened to float only
// when it is asked for, so reading ahead costs no float frame.
struct RenderSession::Frames {
    struct Slot {
        long long frame = kNoFrame;
        RGBA pixels;
        unsigned long long used = 0;
    };

    std::unique_ptr<SourceClip> clip;
    std::array<Slot, 2> slots;
    unsigned long long clock = 0;
    std::future<void> pending;  // a read ahead in progress
    long long pendingFrame = kNoFrame;
    std::string error;   // why the latest failed read failed
    double waited = 0;   // seconds spent reading or waiting for reads
    std::recursive_mutex mu;

    explicit Frames(std::unique_ptr<SourceClip> c) : clip(std::move(c)) {}
    ~Frames() {
        if (pending.valid()) pending.wait();
    }

    long long key(long long frame) const { return clip->info().still ? 0 : frame; }

    // Ends the read ahead, if any; its failure is remembered, not thrown (the
    // frame is read again, and fails visibly, if it is asked for).
    void settle() {
        if (!pending.valid()) return;
        const Clock::time_point t = Clock::now();
        try {
            pending.get();
        } catch (const std::exception& e) {
            error = e.what();
        }
        pendingFrame = kNoFrame;
        waited += since(t);
    }

    int leastRecent() const {
        int best = 0;
        for (int i = 1; i < int(slots.size()); ++i)
            if (slots[std::size_t(i)].used < slots[std::size_t(best)].used) best = i;
        return best;
    }

    // The buffer holding `frame`, reading it now if it is not there yet.
    Slot& load(long long frame) {
        std::lock_guard<std::recursive_mutex> g(mu);
        const long long k = key(frame);
        for (Slot& s : slots)
            if (s.frame == k) {
                s.used = ++clock;
                return s;
            }
        settle();  // the clip reads one frame at a time
        Slot& s = slots[std::size_t(leastRecent())];
        s.frame = kNoFrame;
        const Clock::time_point t = Clock::now();
        try {
            clip->read(frame, s.pixels);
        } catch (const std::exception& e) {
            error = e.what();
            waited += since(t);
            throw;
        }
        waited += since(t);
        s.frame = k;
        s.used = ++clock;
        return s;
    }

    void readAhead(long long frame) {
        std::lock_guard<std::recursive_mutex> g(mu);
        const ClipInfo& info = clip->info();
        if (info.still || frame < info.first || frame > info.last) return;
        for (const Slot& s : slots)
            if (s.frame == frame) return;
        if (pending.valid()) {
            if (pendingFrame == frame) return;
            settle();
        }
        pendingFrame = frame;
        SourceClip* c = clip.get();
        pending = std::async(std::launch::async, [c, frame] { c->prepare(frame); });
    }

    // The source image of a host time, as the host shows it: bounds (0, 0,
    // width, height) with row 0 at the bottom, so the view starts at the
    // buffer's last row and runs upwards.
    PixelView view(double time) {
        const ClipInfo& info = clip->info();
        const long long frame = std::llround(time);
        if (!info.still && (frame < info.first || frame > info.last)) {
            error = "Frame " + std::to_string(frame) + " is outside the source's frames " + std::to_string(info.first) +
                    "-" + std::to_string(info.last) + ".";
            throw std::runtime_error(error);
        }
        Slot& s = load(frame);
        // A plug-in walking through the clip (the matchmove analysis) gets the
        // next frame read while it works on this one.
        readAhead(frame + 1);
        return PixelView{s.pixels.row(s.pixels.height - 1), -int(s.pixels.width * 4 * sizeof(float))};
    }
};

RenderSession::RenderSession(const std::filesystem::path& binary, std::unique_ptr<SourceClip> clip, long long first,
                             long long last)
    : frames_(std::make_unique<Frames>(std::move(clip))) {
    const ClipInfo& info = frames_->clip->info();
    HostOptions o;
    ClipFormat source;
    source.premultiplication = !info.alpha          ? kOfxImageOpaque
                               : info.premultiplied ? kOfxImagePreMultiplied
                                                    : kOfxImageUnPreMultiplied;
    source.pixelAspect = info.pixelAspect;
    source.frameRate = info.fps;
    source.firstFrame = double(info.still ? first : info.first);
    source.lastFrame = double(info.still ? last : info.last);
    source.bounds = OfxRectI{0, 0, info.width, info.height};
    ClipFormat output = source;
    output.premultiplication = kOfxImagePreMultiplied;
    output.negativeRowBytes = true;  // top row first: the layout the writers take
    o.source = source;
    o.output = output;
    o.time = double(first);
    o.timelineFirst = source.firstFrame;
    o.timelineLast = source.lastFrame;
    o.projectWidth = info.width * info.pixelAspect;
    o.projectHeight = info.height;
    // The analysis and renders walk first..last: nothing past it is read ahead.
    frames_->clip->limitReadAhead(first, last);
    Frames* frames = frames_.get();
    o.sourceView = [frames](double time) { return frames->view(time); };
    host_ = std::make_unique<Host>(std::move(o));
    host_->start(binary);
}

RenderSession::~RenderSession() = default;

Host& RenderSession::host() { return *host_; }
const ClipInfo& RenderSession::clip() const { return frames_->clip->info(); }

RenderTimings RenderSession::render(long long first, long long last, const RenderOptions& options,
                                    const FrameSink& sink) {
    const ClipInfo& info = clip();
    if (first > last) throw std::runtime_error("No frames to render.");
    if (!info.still && (first < info.first || last > info.last))
        throw std::runtime_error("Frames " + std::to_string(first) + "-" + std::to_string(last) +
                                 " are outside the source's frames " + std::to_string(info.first) + "-" +
                                 std::to_string(info.last) + ".");
    frames_->clip->limitReadAhead(first, last);
    RenderTimings timings;
    // While the cancel flag is set the host's abort query answers yes, so the
    // plug-in also stops inside a long frame; that frame is then not written.
    host_->options().interrupt = options.cancel;
    ProgressBar bar(last - first + 1, options.progress ? stderr : nullptr);
    HostImage& out = host_->outputImage();
    const float* top = out.pixel(out.bounds().x1, out.bounds().y2 - 1);
    const std::ptrdiff_t stride = -out.rowBytes() / std::ptrdiff_t(sizeof(float));
    Clock::time_point afterFirst{};
    // A cancel also explains any failure it caused (a source read it stopped, a
    // frame the plug-in abandoned).
    const auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    for (long long f = first; f <= last; ++f) {
        if (cancelled()) throw std::runtime_error("Render interrupted.");
        const Clock::time_point start = Clock::now();
        const double waitedBefore = frames_->waited;
        try {
            frames_->load(f);
        } catch (const std::exception& e) {
            if (cancelled()) throw std::runtime_error("Render interrupted.");
            throw std::runtime_error("Frame " + std::to_string(f) + ": " + e.what());
        }
        if (f < last) frames_->readAhead(f + 1);
        frames_->error.clear();
        RenderRequest request;
        request.time = double(f);
        request.interactive = options.interactive;
        request.sequential = true;
        request.openCL = options.openCL;
        const Clock::time_point renderStart = Clock::now();
        const double waitedInRender = frames_->waited;
        const Status s = host_->render(request);
        const double renderSeconds = since(renderStart) - (frames_->waited - waitedInRender);
        if (cancelled()) throw std::runtime_error("Render interrupted.");
        if (s == kOfxStatReplyDefault) throw std::runtime_error("The plug-in did not render frame " + std::to_string(f) + ".");
        if (s != kOfxStatOK) {
            std::string why = "status " + std::to_string(s);
            if (!frames_->error.empty()) why = frames_->error;
            else if (const auto m = host_->persistentMessage()) why = m->text;
            throw std::runtime_error("Frame " + std::to_string(f) + ": " + why);
        }
        const Clock::time_point writeStart = Clock::now();
        sink(f, top, stride);
        const double writeSeconds = since(writeStart);
        ++timings.frames;
        if (f == first) {
            timings.firstFrame = since(start);
            afterFirst = Clock::now();
        } else {
            timings.readWait += frames_->waited - waitedBefore;
            timings.render += renderSeconds;
            timings.write += writeSeconds;
        }
        bar.update(f - first + 1);
    }
    if (timings.frames > 1) timings.afterFirst = since(afterFirst);
    bar.finish();
    return timings;
}

std::pair<long long, long long> parseFrameRange(const std::string& text) {
    auto bad = [&]() { return std::runtime_error("--frames takes A-B with A <= B, not \"" + text + "\"."); };
    // A leading minus belongs to the first number; the separator is the next '-'.
    const std::size_t dash = text.find('-', text.empty() || text[0] != '-' ? 0 : 1);
    auto number = [&](const std::string& s) {
        if (s.empty() || s.size() > 18) throw bad();
        std::size_t used = 0;
        long long v = 0;
        try {
            v = std::stoll(s, &used);
        } catch (...) {
            throw bad();
        }
        if (used != s.size() || s[0] == '+' || s[0] == ' ') throw bad();
        return v;
    };
    if (dash == std::string::npos) {
        const long long v = number(text);
        return {v, v};
    }
    const long long a = number(text.substr(0, dash)), b = number(text.substr(dash + 1));
    if (a > b) throw bad();
    return {a, b};
}

}  // namespace quil::runner

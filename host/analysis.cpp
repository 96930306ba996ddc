#include "host/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/render.h"
#include "host/state.h"
#include "host/windows.h"
#include "image/parallel.h"
#include "motion/motion.h"
#include "motion/track.h"
#include "motion/tracker.h"
#include "studio/panels/analysis_progress.h"

namespace quil::host {

namespace {

// Widest analysis image: enough for the tracker's accuracy, small enough that
// analysis time hardly grows with the source resolution.
constexpr double kAnalysisWidth = 640;
// Longest range the analysis accepts, in frames (the track's sample limit).
constexpr double kMaxRangeFrames = 10000;

// Truncation toward zero that saturates instead of overflowing (frame numbers
// in messages; non-finite values print as 0).
long long truncated(double v) {
    if (!std::isfinite(v)) return 0;
    constexpr double kLimit = 9.0e18;
    return static_cast<long long>(std::clamp(v, -kLimit, kLimit));
}

// A sane frame pair as hosts report ranges.
bool sane(double first, double last) {
    return std::isfinite(first) && std::isfinite(last) && first <= last && last <= 1000000 && first >= -1000000;
}

// "OfxImageEffectPropFrameRange" of a clip, if both elements read and are sane.
bool clipRange(OfxImageClipHandle clip, double* first, double* last) {
    OfxPropertySetHandle props = nullptr;
    if (!clip || state.effect->clipGetPropertySet(clip, &props) != kOfxStatOK || !props) return false;
    double a = 0, b = 0;
    if (state.prop->propGetDouble(props, kOfxImageEffectPropFrameRange, 0, &a) != kOfxStatOK ||
        state.prop->propGetDouble(props, kOfxImageEffectPropFrameRange, 1, &b) != kOfxStatOK || !sane(a, b))
        return false;
    *first = a;
    *last = b;
    return true;
}

// "OfxImagePropPixelAspectRatio" of the source clip; 1 when it cannot be read.
double sourcePixelAspect(const Instance& inst) {
    OfxPropertySetHandle props = nullptr;
    double aspect = 1;
    if (state.effect->clipGetPropertySet(inst.sourceClip, &props) != kOfxStatOK || !props ||
        state.prop->propGetDouble(props, kOfxImagePropPixelAspectRatio, 0, &aspect) != kOfxStatOK)
        return 1;
    return aspect;
}

// The analysis image of the source frame at `time`; the host image is released
// before this returns, so at most one is held at a time.
Gray fetchGray(const Instance& inst, double time) {
    const Image frame(inst.sourceClip, time);
    return gray(frame);
}

// Progress and cancellation of one analysis: the plug-in's progress panel (on
// the main thread with a display), the host's progress bar (when it has one)
// and its abort query. The destructor takes both displays down.
class Progress {
public:
    explicit Progress(OfxImageEffectHandle effect) : effect_(effect) {
        window_ = openAnalysisProgress(windowSetup());
        hostStarted_ = state.progress &&
                       state.progress->progressStart(effect_, "Quillane: analyzing camera motion") == kOfxStatOK;
    }
    ~Progress() {
        closeAnalysisProgress(window_);
        if (hostStarted_) state.progress->progressEnd(effect_);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows `fraction` (0..1) and answers whether the user asked to stop: the
    // panel's Cancel, the host's abort query, or its progress bar answering "no".
    bool cancelled(double fraction) {
        if (updateAnalysisProgress(window_, fraction)) return true;
        if (state.effect->abort(effect_) != 0) return true;
        return hostStarted_ && state.progress->progressUpdate(effect_, fraction) == kOfxStatReplyNo;
    }

private:
    OfxImageEffectHandle effect_;
    AnalysisProgress* window_ = nullptr;
    bool hostStarted_ = false;
};

// Output samples of one analysis-image axis: the two source indices around each
// output centre, a quarter of the step to either side, truncated toward zero
// and clamped into the source.
struct Taps {
    std::vector<int> lo, hi;
};

Taps taps(int source, int output) {
    Taps t;
    t.lo.resize(std::size_t(output));
    t.hi.resize(std::size_t(output));
    const double step = double(source) / output;
    for (int i = 0; i < output; ++i) {
        const double centre = (i + 0.5) * step - 0.5;
        t.lo[std::size_t(i)] = std::clamp(int(std::trunc(centre - 0.25 * step)), 0, source - 1);
        t.hi[std::size_t(i)] = std::clamp(int(std::trunc(centre + 0.25 * step)), 0, source - 1);
    }
    return t;
}

}  // namespace

Gray gray(const Image& image) {
    const int w = image.width();
    const int h = image.height();
    const int rowBytes = image.rowBytes;
    const bool unpremultiplied = image.unpremultiplied;
    if (w <= 0 || h <= 0 || !image.data) return Gray();
    const double scale = std::min(kAnalysisWidth / w, 1.0);
    const int gw = std::max(1, int(std::lround(scale * w)));
    const int gh = std::max(1, int(std::lround(scale * h)));
    const Taps cols = taps(w, gw);
    const Taps rows = taps(h, gh);

    Gray out(gw, gh);
    const auto* base = static_cast<const unsigned char*>(image.data);
    // Row r from the top is host row y2 - 1 - r: hosts store the bottom row first.
    auto rowAt = [&](int r) {
        return reinterpret_cast<const float*>(base + std::ptrdiff_t(h - 1 - r) * rowBytes);
    };
    auto luminance = [unpremultiplied](const float* p) {
        double r = p[0], g = p[1], b = p[2];
        if (unpremultiplied) {
            const double a = p[3];
            r *= a, g *= a, b *= a;
        }
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        return std::isfinite(y) ? std::clamp(y, -16.0, 16.0) : 0.0;
    };
    parallelBands(gh, 8, worthParallel(std::int64_t(gw) * gh), [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            const float* top = rowAt(rows.lo[std::size_t(i)]);
            const float* bottom = rowAt(rows.hi[std::size_t(i)]);
            float* dst = out.pixels.data() + std::size_t(i) * std::size_t(gw);
            for (int j = 0; j < gw; ++j) {
                const std::ptrdiff_t a = std::ptrdiff_t(cols.lo[std::size_t(j)]) * 4;
                const std::ptrdiff_t b = std::ptrdiff_t(cols.hi[std::size_t(j)]) * 4;
                const double sum = luminance(top + a) + luminance(top + b) + luminance(bottom + a) +
                                   luminance(bottom + b);
                dst[j] = float(sum * 0.25);
            }
        }
    });
    return out;
}

std::string rangeLabel(double first, double last) {
    return std::to_string(truncated(first)) + "\u2013" + std::to_string(truncated(last));
}

void analysisIssue(Instance& inst, const std::string& message, bool openRange) {
    const std::string text = "Not applied: " + message + " Previous tracking preserved.";
    inst.status(text);
    if (openRange) {
        OfxPropertySetHandle props = nullptr;
        if (state.param->paramGetPropertySet(inst.handle("analysisRange"), &props) == kOfxStatOK && props)
            state.prop->propSetInt(props, kOfxParamPropGroupOpen, 0, 1);
    }
    if (state.message)
        state.message->setPersistentMessage(inst.effectHandle, kOfxMessageWarning, "quillane.analysis", "%s",
                                            text.c_str());
}

AvailableRange availableRange(Instance& inst) {
    AvailableRange r;
    double first = 0, last = 0;
    if (state.timeline && state.timeline->getTimeBounds &&
        state.timeline->getTimeBounds(inst.effectHandle, &first, &last) == kOfxStatOK && sane(first, last)) {
        r = {first, last, true};
    }
    for (OfxImageClipHandle clip : {inst.outputClip, inst.sourceClip}) {
        if (!clipRange(clip, &first, &last)) continue;
        if (r.valid) {
            r.first = std::max(r.first, first);
            r.last = std::min(r.last, last);
        } else {
            r = {first, last, true};
        }
    }
    if (r.valid) {
        r.first = std::ceil(r.first);
        r.last = std::floor(r.last);
        if (r.first > r.last) r.valid = false;
    }
    return r;
}

void setAnalysisRange(Instance& inst, double first, double last) {
    state.param->paramEditBegin(inst.paramSet, "Set matchmove range");
    state.param->paramSetValue(inst.handle("start"), first);
    state.param->paramSetValue(inst.handle("end"), last);
    state.param->paramEditEnd(inst.paramSet);
    inst.status("Ready to analyze frames " + rangeLabel(first, last) + ". Check that this covers your shot.");
}

void analyze(Instance& inst, double time) {
    if (!state.temporal) return analysisIssue(inst, "This host cannot supply frames for analysis.", false);

    const double first = std::ceil(inst.number("start", time));
    const double last = std::floor(inst.number("end", time));
    // The difference is compared, not last against first + 1, so frame numbers
    // too large to count in steps of one are refused as well.
    if (!std::isfinite(first) || !std::isfinite(last) || !(last - first >= 1) || last - first >= kMaxRangeFrames)
        return analysisIssue(inst, "Choose a range of 2\u201310000 frames.", true);

    const AvailableRange available = availableRange(inst);
    if (available.valid && (available.first > first || last > available.last))
        return analysisIssue(inst,
                             "The range exceeds available frames " + rangeLabel(available.first, available.last) +
                                 ". Use clip range or adjust first/last frame.",
                             true);

    const ROI roi{inst.number("left", time), inst.number("top", time), inst.number("right", time),
                  inst.number("bottom", time)};
    // Written so that a non-finite side refuses too.
    if (!(roi.right - roi.left >= 0.1) || !(roi.bottom - roi.top >= 0.1))
        return analysisIssue(inst, "Analysis region must have at least 10% width and height.", false);

    if (!(std::abs(sourcePixelAspect(inst) - 1) <= 0.001))
        return analysisIssue(inst, "Analysis currently requires square pixels.", false);

    Progress progress(inst.effectHandle);
    const long long count = static_cast<long long>(last - first) + 1;  // 2..10000 frames

    Gray reference = fetchGray(inst, first);
    const int width = reference.width, height = reference.height;
    MotionTracker tracker(std::move(reference));
    Track track;
    track.start = first;
    track.frames.reserve(std::size_t(count));
    track.frames.push_back(Motion{});
    double worst = 1;

    const char* cancelled = "Cancelled. Previous tracking preserved.";
    for (long long k = 1; k < count; ++k) {
        const double frame = first + double(k);
        if (progress.cancelled(double(k) / double(count))) return inst.status(cancelled);
        const Motion m = tracker.next(fetchGray(inst, frame), roi);
        if (m.confidence == 0)
            return analysisIssue(inst,
                                 "Tracking lost at frame " + std::to_string(truncated(frame)) +
                                     ". Choose a static background area and check the frame range.",
                                 true);
        // Estimates are in analysis pixels (integers at pixel centres); the frame centre
        // that normalising rotates and zooms about is a continuous-coordinate point.
        Motion c = compose(normalized(toContinuous(m), width, height), track.frames.back());
        c.confidence = m.confidence;
        track.frames.push_back(c);
        worst = std::min(worst, m.confidence);
    }
    if (progress.cancelled(1)) return inst.status(cancelled);

    const std::string text = track.encode();
    state.param->paramEditBegin(inst.paramSet, "Analyze foreground motion");
    const OfxStatus saved = state.param->paramSetValue(inst.handle("trackData"), text.c_str());
    state.param->paramEditEnd(inst.paramSet);
    throwIf(saved != kOfxStatOK, "Host could not save tracking data.");

    // An inlier ratio is a fraction of whole pairs; the small allowance keeps
    // e.g. 29 of 100 (0.29, stored as 0.28999...) reading 29 %.
    const long long percent = truncated(100 * worst + 1e-9);
    inst.status("Analyzed " + std::to_string(count) + " frames (" + rangeLabel(first, last) +
                ") \u00b7 minimum inlier ratio " + std::to_string(percent) + "% \u00b7 2D approximation");
}

}  // namespace quil::host

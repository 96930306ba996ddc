// The "Analyze matchmove" button through the host: refusals, the frames it
// fetches, what it stores and reports, cancellation and failures. A refused,
// failed or cancelled analysis must leave the stored track exactly as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::MessageKind;
using quil::runner::ProgressEvent;
using quil::test::PanShot;
using quil::test::parseTrack;
using quil::test::startedHost;

// A track some earlier analysis stored; bytes that no analysis would write, so
// any rewrite shows.
const std::string kPrevious = "QUIL1 3 2\n1 0 0 0 1\n1 0 0.0125 -0.25 0.5\n\n";

// The shot's frames and clip settings go into the options before the host starts; the stored track
// is set afterwards, so every test starts from kPrevious.
std::unique_ptr<Host> hostFor(PanShot& shot, HostOptions options = {}) {
    shot.install(options);
    auto host = startedHost(std::move(options));
    host->setValue("trackData", kPrevious);
    return host;
}

void setRange(Host& host, double first, double last) {
    host.setValue("start", first);
    host.setValue("end", last);
}

// True only when the range group's open property is exactly 1.
bool rangeGroupOpen(const Host& host) {
    return host.param("analysisRange").props().intAt(kOfxParamPropGroupOpen) == 1;
}

// Scans the recorded writes rather than comparing text, so even a rewrite of identical bytes
// counts as a write.
bool trackDataWritten(const Host& host) {
    for (const auto& w : host.valueWrites())
        if (w.param == "trackData") return true;
    return false;
}

std::string notApplied(const std::string& message) {
    return "Not applied: " + message + " Previous tracking preserved.";
}

// The persistent warning an analysis issue leaves, with the status text.
void expectWarning(const Host& host, const std::string& status) {
    const auto message = host.persistentMessage();
    // On failure this ASSERT returns only from this helper, and the caller's test goes on.
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, kOfxMessageWarning);
    EXPECT_EQ(message->id, "quillane.analysis");
    EXPECT_EQ(message->text, status);
}

// The progress bar, when started, was ended; the host saw no misuse.
void expectCleanHost(const Host& host) {
    // A host whose progress bar never started passes this check.
    if (!host.progress().empty()) {
        EXPECT_EQ(host.progress().back().kind, ProgressEvent::End);
    }
    // The streamed front() is evaluated only when the expectation fails, so it never runs on an
    // empty list.
    EXPECT_TRUE(host.hostErrors().empty()) << host.hostErrors().front();
}

TEST(AnalysisAction, RefusalsKeepTheTrackAndSayWhy) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The frame limits appear with an en dash, as in every status text checked here.
    const std::string range = "Choose a range of 2\u201310000 frames.";
    const std::string region = "Analysis region must have at least 10% width and height.";
    struct Case {
        const char* why;
        std::function<void(HostOptions&)> host;
        double start, end;
        double left, top, right, bottom;
        std::string message;
        bool opensRange;
    };
    auto plain = [](HostOptions&) {};
    auto noTemporal = [](HostOptions& o) { o.temporalClipAccess = false; };
    // Cases with opensRange true are the range refusals, which open the range group; temporal
    // access, region and pixel aspect refusals leave it closed. Worked ranges: 10.2 to 11.9 rounds
    // inwards to frames 11 to 11, a single frame. 0 to 10000 is 10001 frames. 0 to 9999 is 10000
    // frames, which passes the length check but exceeds the clip's 0 to 99. A time line ending at
    // 50.5 reports frames 0 to 50.
    const Case cases[] = {
        {"host without temporal clip access", noTemporal, 0, 9, 0, 0, 1, 1,
         "This host cannot supply frames for analysis.", false},
        {"temporal access is checked before the range", noTemporal, 10, 10, 0, 0, 1, 1,
         "This host cannot supply frames for analysis.", false},
        {"one frame", plain, 10, 10, 0, 0, 1, 1, range, true},
        {"fractions round inwards to one frame", plain, 10.2, 11.9, 0, 0, 1, 1, range, true},
        {"last before first", plain, 20, 10, 0, 0, 1, 1, range, true},
        {"10001 frames", plain, 0, 10000, 0, 0, 1, 1, range, true},
        {"infinite first frame", plain, -inf, 10, 0, 0, 1, 1, range, true},
        {"last frame not a number", plain, 0, nan, 0, 0, 1, 1, range, true},
        {"frame numbers too large to count", plain, 1e300, 1e300, 0, 0, 1, 1, range, true},
        {"10000 frames pass the length check and meet the clip's end", plain, 0, 9999, 0, 0, 1, 1,
         "The range exceeds available frames 0\u201399. Use clip range or adjust first/last frame.", true},
        {"first frame before the clip", plain, -1, 50, 0, 0, 1, 1,
         "The range exceeds available frames 0\u201399. Use clip range or adjust first/last frame.", true},
        {"time line shorter than the clip", [](HostOptions& o) { o.timelineLast = 50.5; }, 0, 60, 0, 0, 1, 1,
         "The range exceeds available frames 0\u201350. Use clip range or adjust first/last frame.", true},
        {"region 5 % wide", plain, 0, 9, 0.3, 0, 0.35, 1, region, false},
        {"region 5 % tall", plain, 0, 9, 0, 0.5, 1, 0.55, region, false},
        {"region turned inside out", plain, 0, 9, 0.8, 0, 0.2, 1, region, false},
        {"region side not a number", plain, 0, 9, nan, 0, 1, 1, region, false},
        {"pixel aspect 2", [](HostOptions& o) { o.source.pixelAspect = 2; }, 0, 9, 0, 0, 1, 1,
         "Analysis currently requires square pixels.", false},
        {"pixel aspect 1.002", [](HostOptions& o) { o.source.pixelAspect = 1.002; }, 0, 9, 0, 0, 1, 1,
         "Analysis currently requires square pixels.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh shot per case, so fetched() records only that case's frames; its clip spans
        // frames 0 to 99, as the refusal messages show.
        PanShot shot(96, 80, 1, 0, 0, 99);
        HostOptions options;
        shot.install(options);
        // Runs after install so that a case's changes override the shot's own settings.
        c.host(options);
        auto host = startedHost(std::move(options));
        host->setValue("trackData", kPrevious);
        setRange(*host, c.start, c.end);
        host->setValue("left", c.left);
        host->setValue("top", c.top);
        host->setValue("right", c.right);
        host->setValue("bottom", c.bottom);
        // Drops the setup writes, so trackDataWritten and progress() see only what the press does.
        host->clearRecords();

        // A refusal still returns OK: it is reported through the status text and the persistent
        // warning, not through the action's status.
        EXPECT_EQ(host->press("analyze"), kOfxStatOK);
        const std::string status = notApplied(c.message);
        EXPECT_EQ(host->text("status"), status);
        EXPECT_EQ(rangeGroupOpen(*host), c.opensRange);
        expectWarning(*host, status);
        EXPECT_EQ(host->text("trackData"), kPrevious);
        EXPECT_FALSE(trackDataWritten(*host));
        // Every refusal must happen before any frame is fetched.
        EXPECT_TRUE(shot.fetched().empty());
        EXPECT_TRUE(host->progress().empty());
        expectCleanHost(*host);
    }
}

TEST(AnalysisAction, AnalysesTheWholeFramesOfTheRange) {
    struct Case {
        const char* why;
        std::function<void(HostOptions&)> host;
        double start, end;
        int first, last;  // frames fetched and labelled
    };
    // 10.2 to 20.9 rounds inwards to frames 11 to 20. A pixel aspect of 1.0005 is accepted, while
    // 1.002 in the refusal test is not.
    const Case cases[] = {
        {"fractional range rounds inwards", [](HostOptions&) {}, 10.2, 20.9, 11, 20},
        {"pixel aspect within 0.001 of square", [](HostOptions& o) { o.source.pixelAspect = 1.0005; }, 0, 4, 0,
         4},
        // Nothing usable from the host: the range is not checked against it.
        {"host reports no frame range",
         [](HostOptions& o) {
             // No time line, and a clip whose first frame lies after its last, leave no usable
             // frame range, so frames 2 to 6 are accepted unchecked.
             o.timelineSuite = false;
             o.source.firstFrame = o.output.firstFrame = 50;
             o.source.lastFrame = o.output.lastFrame = 40;
         },
         2, 6, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PanShot shot(160, 120, 2, -1, 0, 40);
        HostOptions options;
        shot.install(options);
        c.host(options);
        auto host = startedHost(std::move(options));
        host->setValue("trackData", kPrevious);
        setRange(*host, c.start, c.end);
        ASSERT_EQ(host->press("analyze"), kOfxStatOK);

        // With frames 11 to 20, n is 20 - 11 + 1 = 10.
        const int n = c.last - c.first + 1;
        const std::string label = std::to_string(c.first) + "\u2013" + std::to_string(c.last);
        EXPECT_EQ(host->text("status"), "Analyzed " + std::to_string(n) + " frames (" + label +
                                            ") \u00b7 minimum inlier ratio 100% \u00b7 2D approximation");
        std::vector<double> frames;
        for (int f = c.first; f <= c.last; ++f) frames.push_back(f);
        EXPECT_EQ(shot.fetched(), frames);
        double start = -1;
        // The start read back is the first analysed frame, not the range's fractional start.
        const auto track = parseTrack(host->text("trackData"), &start);
        EXPECT_EQ(start, c.first);
        ASSERT_EQ(track.size(), std::size_t(n));
        // The picture moves 2 pixels right and 1 up per frame: normalised by the
        // 160-pixel width, relative to the first analysed frame.
        for (int k = 0; k < n; ++k) {
            // At sample k = 5 the expected tx is 10 / 160 = 0.0625; the tolerance 0.02 / 160 is a
            // fiftieth of a pixel.
            EXPECT_NEAR(track[std::size_t(k)].tx, 2.0 * k / 160, 0.02 / 160) << k;
            EXPECT_NEAR(track[std::size_t(k)].ty, -1.0 * k / 160, 0.02 / 160) << k;
        }
        EXPECT_FALSE(host->persistentMessage().has_value());
        expectCleanHost(*host);
    }
}

TEST(AnalysisAction, StoresTheTrackAsOneUndoableEditAndRepeatsBitForBit) {
    // The clip ends at frame 20, so the range 0 to 20 uses all of it.
    PanShot shot(160, 120, 1, 1, 0, 20);
    auto host = hostFor(shot);
    setRange(*host, 0, 20);
    host->clearRecords();
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    const std::string first = host->text("trackData");
    ASSERT_NE(first, kPrevious);

    // The store must be exactly one closed undo group that touches only trackData.
    const auto& groups = host->undoGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Analyze foreground motion");
    EXPECT_EQ(groups[0].params, std::vector<std::string>{"trackData"});
    EXPECT_FALSE(groups[0].open);

    // Resetting the track and analysing again must reproduce the first result byte for byte, so
    // the stored text depends only on the frames.
    host->setValue("trackData", kPrevious);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    EXPECT_EQ(host->text("trackData"), first);
}

TEST(AnalysisAction, ShowsProgressInTheHostsProgressBar) {
    PanShot shot(96, 80, 1, 0, 0, 9);
    auto host = hostFor(shot);
    setRange(*host, 0, 3);
    host->clearRecords();
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    const auto& events = host->progress();
    // Four frames give Start, four Updates and End, which is six events.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, ProgressEvent::Start);
    EXPECT_EQ(events[0].label, "Quillane: analyzing camera motion");
    // Quarters are exact in binary, so EXPECT_EQ can compare the fractions exactly.
    const double fractions[] = {0.25, 0.5, 0.75, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[std::size_t(i + 1)].kind, ProgressEvent::Update);
        EXPECT_EQ(events[std::size_t(i + 1)].fraction, fractions[i]);
    }
    EXPECT_EQ(events[5].kind, ProgressEvent::End);

    // A host without a progress suite still gets its analysis.
    PanShot again(96, 80, 1, 0, 0, 9);
    HostOptions options;
    options.progressSuite = false;
    // hostFor copies the options, so progressSuite stays off in that host.
    auto quiet = hostFor(again, options);
    setRange(*quiet, 0, 3);
    ASSERT_EQ(quiet->press("analyze"), kOfxStatOK);
    EXPECT_TRUE(quiet->progress().empty());
    EXPECT_NE(quiet->text("trackData"), kPrevious);
}

// Ten frames give ten cancellation points: before each of frames 1 to 9 and
// once more before storing.
TEST(AnalysisAction, CancellingAtAnyPointKeepsTheTrack) {
    enum Source { ProgressReply, Abort };
    for (Source source : {ProgressReply, Abort}) {
        // point counts the cancellation checks passed before cancelling; at point p, frames 0 to p
        // have been fetched, p + 1 in all.
        for (int point = 0; point < 10; ++point) {
            SCOPED_TRACE(std::string(source == Abort ? "abort" : "progress") + " at point " + std::to_string(point));
            PanShot shot(96, 80, 1, 0, 0, 9);
            HostOptions options;
            (source == Abort ? options.abortAfter : options.progressCancelAfter) = point;
            auto host = hostFor(shot, options);
            setRange(*host, 0, 9);
            host->clearRecords();
            ASSERT_EQ(host->press("analyze"), kOfxStatOK);
            EXPECT_EQ(host->text("status"), "Cancelled. Previous tracking preserved.");
            EXPECT_EQ(host->text("trackData"), kPrevious);
            EXPECT_FALSE(trackDataWritten(*host));
            EXPECT_FALSE(host->persistentMessage().has_value());
            // Unlike refusals and failures, a cancellation leaves the range group closed and no
            // persistent warning.
            EXPECT_FALSE(rangeGroupOpen(*host));
            EXPECT_EQ(shot.fetched().size(), std::size_t(point + 1));
            expectCleanHost(*host);
        }
    }
}

// Ctrl-C in the command-line host raises its abort flag.
TEST(AnalysisAction, InterruptFlagCancels) {
    PanShot shot(96, 80, 1, 0, 0, 9);
    // The flag is raised before the press; the first frame is still fetched before the
    // cancellation takes effect.
    std::atomic<bool> interrupt{true};
    HostOptions options;
    options.interrupt = &interrupt;
    auto host = hostFor(shot, options);
    setRange(*host, 0, 9);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    EXPECT_EQ(host->text("status"), "Cancelled. Previous tracking preserved.");
    EXPECT_EQ(host->text("trackData"), kPrevious);
    EXPECT_EQ(shot.fetched().size(), 1u);
}

TEST(AnalysisAction, LostTrackNamesTheFrame) {
    PanShot shot(160, 120, 1, 0, 0, 99);
    // Frame 57 is made untrackable, so tracking breaks between frames 56 and 57.
    shot.blank(57);
    auto host = hostFor(shot);
    setRange(*host, 0, 99);
    host->clearRecords();
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    const std::string status =
        notApplied("Tracking lost at frame 57. Choose a static background area and check the frame range.");
    EXPECT_EQ(host->text("status"), status);
    expectWarning(*host, status);
    EXPECT_TRUE(rangeGroupOpen(*host));
    EXPECT_EQ(host->text("trackData"), kPrevious);
    ASSERT_FALSE(shot.fetched().empty());
    // The analysis stops at the failing frame and fetches nothing after it.
    EXPECT_EQ(shot.fetched().back(), 57);
    expectCleanHost(*host);
}

// Features on a logo fixed in the frame disagree with the pan: the worst frame
// pair's inlier ratio, as stored with the track, is what the status reports.
TEST(AnalysisAction, StatusReportsTheWorstInlierRatio) {
    PanShot shot(320, 240, 4, 2, 0, 29);
    // Overlays a fixed 60 by 60 area over the panning picture, the logo whose features disagree
    // with the pan.
    shot.overlay(130, 90, 60, 60);
    auto host = hostFor(shot);
    setRange(*host, 0, 29);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    const auto track = parseTrack(host->text("trackData"));
    ASSERT_EQ(track.size(), 30u);
    double worst = 1;
    // Starts at sample 1 because each later sample's confidence belongs to a frame pair; the first
    // sample is the reference frame.
    for (std::size_t k = 1; k < track.size(); ++k) worst = std::min(worst, track[k].confidence);
    ASSERT_LT(worst, 0.99);  // the logo must cost inliers, else this shows nothing
    // Truncates to a whole percent; the 1e-9 keeps a ratio such as 0.87, stored slightly below,
    // from dropping to 86.
    const int percent = int(100 * worst + 1e-9);
    EXPECT_EQ(host->text("status"), "Analyzed 30 frames (0\u201329) \u00b7 minimum inlier ratio " +
                                        std::to_string(percent) + "% \u00b7 2D approximation");
    // The pan is still what was tracked.
    EXPECT_NEAR(track.back().tx * 320, 116, 0.1);
    // At frame 29 the shot has moved 29 * 4 = 116 and 29 * 2 = 58 pixels; tx and ty are normalised
    // by the 320-pixel width.
    EXPECT_NEAR(track.back().ty * 320, 58, 0.1);
}

// A 1280 x 720 clip zooming 3 % a frame about the frame's centre (640, 360), the
// centre of the pixel area, between pixels 639 and 640. The analysis image (640 wide)
// keeps that centre, so the stored track must leave the centre where it is: the
// analysis converts its pixel-index estimates to coordinates whose centre that is
// before normalising (done the other way round, the centre drifted by half an
// analysis pixel times the zoom gained, 0.28 pixel by the last frame).
TEST(AnalysisAction, ZoomActsAboutTheFrameCentre) {
    constexpr int w = 1280, h = 720, frames = 16;
    constexpr double zoomPerFrame = 1.03;
    // A smooth picture (sinusoids of 34 to 90 pixels, several directions) seen at
    // zoom z about the centre; rows top first, RGBA.
    std::vector<float> pixels(std::size_t(w) * h * 4);
    const auto render = [&](double zoom) {
        struct Wave {
            double periodX, periodY, amplitude;
        };
        static constexpr Wave waves[] = {{47, 90, 0.12}, {-61, 37, 0.1}, {34, -71, 0.08}, {83, 53, 0.1}};
        constexpr double tau = 6.283185307179586;
        std::vector<double> value(std::size_t(w) * h, 0.5);
        for (const Wave& wave : waves) {
            // sin(X + Y) = sin X cos Y + cos X sin Y, X and Y from the zoomed positions.
            std::vector<double> sinX(w), cosX(w);
            for (int x = 0; x < w; ++x) {
                // Pixel x is sampled at its centre x + 0.5, scaled by 1 / zoom about w / 2 = 640,
                // so the picture stays fixed at the frame centre.
                const double at = w / 2.0 + (x + 0.5 - w / 2.0) / zoom;
                sinX[std::size_t(x)] = std::sin(tau * at / wave.periodX);
                cosX[std::size_t(x)] = std::cos(tau * at / wave.periodX);
            }
            for (int y = 0; y < h; ++y) {
                const double at = h / 2.0 + (y + 0.5 - h / 2.0) / zoom;
                const double sinY = std::sin(tau * at / wave.periodY), cosY = std::cos(tau * at / wave.periodY);
                for (int x = 0; x < w; ++x)
                    value[std::size_t(y) * w + std::size_t(x)] +=
                        wave.amplitude * (sinX[std::size_t(x)] * cosY + cosX[std::size_t(x)] * sinY);
            }
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Grey in all three colour channels, with alpha 1.
            pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = float(value[i]);
            pixels[4 * i + 3] = 1;
        }
    };
    HostOptions options;
    for (quil::runner::ClipFormat* f : {&options.source, &options.output}) {
        f->bounds = OfxRectI{0, 0, w, h};
        f->firstFrame = 0;
        f->lastFrame = frames - 1;
    }
    options.timelineFirst = 0;
    options.timelineLast = frames - 1;
    options.projectWidth = w;
    options.projectHeight = h;
    // One frame at a time: the analysis releases each image before fetching the next.
    options.sourceView = [&](double time) {
        render(std::pow(zoomPerFrame, time));
        const std::size_t row = std::size_t(w) * 4;
        // The buffer holds rows top first, but the view starts at the bottom row with a negative
        // stride, giving the host's bottom-up row order.
        return quil::runner::PixelView{pixels.data() + (h - 1) * row, -int(row * sizeof(float))};
    };
    auto host = startedHost(std::move(options));
    setRange(*host, 0, frames - 1);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    const auto track = parseTrack(host->text("trackData"));
    ASSERT_EQ(track.size(), std::size_t(frames));
    for (int k = 1; k < frames; ++k) {
        SCOPED_TRACE(k);
        const auto& sample = track[std::size_t(k)];
        // Under zoom with rotation, hypot(a, b) is the zoom factor, for example 1.03 squared =
        // 1.0609 at k = 2.
        EXPECT_NEAR(std::hypot(sample.a, sample.b), std::pow(zoomPerFrame, k), 1e-4);
        // The centre's displacement, in analysis pixels (640 to the frame width).
        EXPECT_NEAR(sample.tx * 640, 0, 0.04);
        EXPECT_NEAR(sample.ty * 640, 0, 0.04);
    }
}

TEST(AnalysisAction, FailuresStopTheAnalysisAndKeepTheTrack) {
    struct Case {
        const char* why;
        int width, height;
        std::function<void(HostOptions&, Host*&)> host;
        std::string message;
    };
    // Each case changes the host so that one step fails: a fetch, the pixel depth, the frame size,
    // changing bounds, reading the first frame or storing the track. Every message is shown after
    // "Analysis stopped: ".
    const Case cases[] = {
        {"a frame the host cannot supply", 96, 80,
         [](HostOptions& o, Host*&) {
             auto view = o.sourceView;
             o.sourceView = [view](double t) {
                 // Frame 4 fails after frames 0 to 3 have been fetched, so the analysis stops
                 // partway through.
                 if (t == 4) throw std::runtime_error("gone");
                 return view(t);
             };
         },
         "Resolve could not provide the requested frame."},
        {"8-bit source", 96, 80, [](HostOptions& o, Host*&) { o.source.pixelDepth = kOfxBitDepthByte; },
         "Requires CPU float RGBA images."},
        {"frames below 64 x 64", 50, 50, [](HostOptions&, Host*&) {},
         "Tracking requires frames of at least 64 x 64 pixels."},
        {"frame size changes", 96, 80,
         [](HostOptions& o, Host*& self) {
             auto view = o.sourceView;
             // self is captured by reference; it is still null here and is filled in once the host
             // exists, before any frame is fetched.
             o.sourceView = [view, &self](double t) {
                 // From frame 3 on, the host reports 90 by 80 bounds, which differ from the first
                 // frames' 96 by 80.
                 if (t == 3) self->options().source.bounds = OfxRectI{0, 0, 90, 80};
                 return view(t);
             };
         },
         "Tracking requires equal frame dimensions."},
        {"first frame unreadable", 96, 80, [](HostOptions& o, Host*&) { o.failingReads = {"start"}; },
         "Cannot read number parameter."},
        {"host refuses to store the track", 96, 80, [](HostOptions& o, Host*&) { o.failingWrites = {"trackData"}; },
         "Host could not save tracking data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PanShot shot(c.width, c.height, 1, 0, 0, 9);
        HostOptions options;
        shot.install(options);
        Host* self = nullptr;
        c.host(options, self);
        auto failing = options.failingReads;
        // The failing read is held back while the host starts and the range is set, then restored
        // just before the press.
        options.failingReads.clear();  // creation must succeed
        auto host = startedHost(std::move(options));
        self = host.get();
        host->setValue("trackData", kPrevious);
        setRange(*host, 0, 9);
        host->options().failingReads = failing;
        host->clearRecords();

        EXPECT_EQ(host->press("analyze"), kOfxStatOK);
        const std::string status = notApplied("Analysis stopped: " + c.message);
        EXPECT_EQ(host->text("status"), status);
        expectWarning(*host, status);
        // Unlike a cancellation, every failure opens the range group.
        EXPECT_TRUE(rangeGroupOpen(*host));
        EXPECT_EQ(host->text("trackData"), kPrevious);
        expectCleanHost(*host);
    }
}

}  // namespace

// The analysis progress panel and the tracking review, driven through the
// plug-in's buttons under a virtual display of the test's own, with scripted
// input (the window's own test driver) and a trace of what the window showed.
// Without a display the analysis runs with the host's progress only and the
// review refuses clearly.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "kit/window_pictures.h"
#include "kit/scratch_dir.h"
#include "kit/thread_count.h"
#include "kit/virtual_display.h"
#include "motion/track.h"
#include "ofx/ofx.h"
#include "ofx/quillane_window_props.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::ProgressEvent;
using quil::test::PanShot;
using quil::test::ScratchDir;
using quil::test::startedHost;

const std::string kPrevious = "QUIL1 3 2\n1 0 0 0 1\n1 0 0.0125 -0.25 0.5\n\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A camera track of n samples: a slow drift with a gentle turn and zoom,
// confidence `weak` at sample `weakAt`.
quil::Track driftTrack(int n, int weakAt = -1, double weak = 0.549) {
    quil::Track t;
    t.start = 10;
    for (int i = 0; i < n; ++i) {
        const double angle = 0.002 * i * ((i % 3) - 1), zoom = 1 + 0.001 * i;
        t.frames.push_back({zoom * std::cos(angle), zoom * std::sin(angle), 0.002 * i + 0.003 * (i % 4),
                            0.0 - 0.001 * i, i == weakAt ? weak : (i == 0 ? 1 : 0.9)});
    }
    return t;
}

class AnalysisWindows : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = std::make_unique<quil::test::VirtualDisplay>();
        if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->problem();
        // This test process owns its environment; the plug-in finds the display here.
        setenv("DISPLAY", display_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    // The scripted input and the trace file handed to the plug-in's windows.
    void drive(Host& host, const std::string& script) {
        host.hostProperties().addString(kQuillaneWindowPropScript, {script});
        host.hostProperties().addString(kQuillaneWindowPropTrace, {trace()});
    }
    std::string trace() const { return scratch_ / "trace.txt"; }
    std::vector<std::string> traced() const { return lines(readFile(trace())); }

    // Presses "Review tracking…" on a host holding `track` and the settings.
    std::vector<std::string> review(const std::string& trackText, const std::string& script,
                                    double smoothing = 0, int mode = 0) {
        auto host = startedHost();
        host->setValue("trackData", trackText);
        host->setValue("smoothing", smoothing);
        host->setValue("motionMode", mode);
        drive(*host, script);
        std::filesystem::remove(trace());
        EXPECT_EQ(host->press("reviewTrack"), kOfxStatOK);
        EXPECT_FALSE(host->persistentMessage().has_value());
        EXPECT_TRUE(host->valueWrites().empty()) << "the review wrote " << host->valueWrites().front().param;
        EXPECT_TRUE(host->hostErrors().empty());
        return traced();
    }

    ScratchDir scratch_;
    std::unique_ptr<quil::test::VirtualDisplay> display_;
};

// What the trace says of the sample under the cursor and the play button.
std::string tail(const std::string& line) { return line.substr(line.find(" | ") + 3); }

TEST_F(AnalysisWindows, CancelInTheProgressPanelStopsBeforeTheNextFrameAndKeepsTheTrack) {
    struct Case {
        const char* how;
        const char* script;
        std::vector<double> fetched;  // the reference frame, then one per serviced frame before the cancel
    };
    // The panel is drawn once when it opens, then once per frame: a click is a
    // press on one frame and a release on the next; the close box counts at once.
    const Case cases[] = {
        {"Cancel button", "wait 2; click Cancel; trace", {0, 1, 2}},
        {"close box", "wait 2; close; trace", {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        PanShot shot(160, 120, 2, 1, 0, 30);
        HostOptions options;
        shot.install(options);
        auto host = startedHost(std::move(options));
        host->setValue("trackData", kPrevious);
        host->setValue("start", 0.0);
        host->setValue("end", 30.0);
        drive(*host, c.script);
        std::filesystem::remove(trace());

        ASSERT_EQ(host->press("analyze"), kOfxStatOK);
        EXPECT_EQ(shot.fetched(), c.fetched);
        EXPECT_EQ(traced(), std::vector<std::string>{"Cancelling\u2026"});
        EXPECT_EQ(host->text("status"), "Cancelled. Previous tracking preserved.");
        EXPECT_EQ(host->text("trackData"), kPrevious);
        for (const auto& w : host->valueWrites()) EXPECT_NE(w.param, "trackData");
        EXPECT_FALSE(host->persistentMessage().has_value());
        ASSERT_FALSE(host->progress().empty());
        EXPECT_EQ(host->progress().back().kind, ProgressEvent::End);
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

TEST_F(AnalysisWindows, ProgressPanelPictureAtHalfTheRangeThenTheAnalysisGoesOn) {
    PanShot shot(160, 120, 2, 1, 0, 9);
    HostOptions options;
    shot.install(options);
    auto host = startedHost(std::move(options));
    host->setValue("start", 0.0);
    host->setValue("end", 9.0);
    const std::string picture = quil::test::windowArtifact("analysis_progress.png");
    std::filesystem::remove(picture);
    host->hostProperties().addString(kQuillaneWindowPropScreenshot, {picture});
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    EXPECT_EQ(host->text("status").rfind("Analyzed 10 frames", 0), 0u) << host->text("status");
    EXPECT_EQ(quil::test::pngSize(picture), std::make_pair(440, 145));
}

TEST_F(AnalysisWindows, ReviewScrubsAndPlaysAtTwentyFourSamplesPerSecond) {
    const std::string picture = quil::test::windowArtifact("tracking_review.png");
    std::filesystem::remove(picture);
    const auto t = review(driftTrack(48, 30).encode(),
                          "trace; click Review frame@0.999; trace; click Review frame@0; trace; "
                          "click Play motion; time 0.5; wait 1; trace; click Pause; time 1; wait 1; trace; "
                          "click Review frame@0.64; shot " + picture + "; wait 1; trace; close");
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0], "Frame 10 \u00b7 X 0.00% \u00b7 Y 0.00% \u00b7 Rotation 0.00\u00b0 \u00b7 Zoom 1.000\u00d7 \u00b7 "
                    "Inliers 100% | sample 0 | Play motion");
    EXPECT_EQ(tail(t[1]), "sample 47 | Play motion");
    EXPECT_EQ(t[1].rfind("Frame 57 ", 0), 0u);
    EXPECT_EQ(tail(t[2]), "sample 0 | Play motion");
    EXPECT_EQ(tail(t[3]), "sample 12 | Pause");         // half a second of playback
    EXPECT_EQ(tail(t[4]), "sample 12 | Play motion");   // paused: time passes, the sample stays
    EXPECT_EQ(tail(t[5]), "sample 30 | Play motion");   // the weak sample, marked
    EXPECT_NE(t[5].find("Inliers 55% \u2014 Review this section | "), std::string::npos) << t[5];
    EXPECT_EQ(t[6], "ended by close box");
    EXPECT_EQ(quil::test::pngSize(picture), std::make_pair(900, 550));
}

TEST_F(AnalysisWindows, ReviewEdgeCases) {
    struct Case {
        const char* what;
        std::string track;
        std::string script;
        std::vector<std::string> expected;  // tails of the trace lines (after the info text)
    };
    const Case cases[] = {
        {"two samples alternate at 24 per second",
         driftTrack(2).encode(),
         "click Play motion; time 0.0417; wait 1; trace; time 0.0417; wait 1; trace; time 0.0417; wait 1; trace; "
         "click Done",
         {"sample 1 | Pause", "sample 0 | Pause", "sample 1 | Pause", "ended by Done"}},
        {"one sample: the slider and playback stay on it",
         driftTrack(1).encode(),
         "click Review frame@0.999; trace; click Play motion; time 0.5; wait 1; trace; close",
         {"sample 0 | Play motion", "sample 0 | Pause", "ended by close box"}},
        {"the close box ends a running playback",
         driftTrack(5).encode(),
         "click Play motion; time 0.1; wait 1; close; wait 5; trace",
         {"ended by close box"}},
        {"0.55 is not weak", driftTrack(3, 2, 0.55).encode(), "click Review frame@0.999; trace; close",
         {"sample 2 | Play motion", "ended by close box"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = review(c.track, c.script);
        ASSERT_EQ(t.size(), c.expected.size());
        for (std::size_t i = 0; i < t.size(); ++i) {
            const bool ending = t[i].rfind("ended by", 0) == 0;
            EXPECT_EQ(ending ? t[i] : tail(t[i]), c.expected[i]);
            EXPECT_EQ(t[i].find("Review this section"), std::string::npos);
        }
    }

    // An empty track shows the alert instead of the plot.
    const auto alert = review("", "trace; click OK");
    EXPECT_EQ(alert, (std::vector<std::string>{"No tracking to review | Analyze matchmove first. Your existing "
                                               "layers will stay unchanged.",
                                               "alert closed"}));
}

TEST_F(AnalysisWindows, SmoothingAndTrackingTypeChangeTheAppliedValuesNotTheInlierRatio) {
    const std::string track = driftTrack(40).encode();
    const std::string script = "click Review frame@0.5; trace; close";
    const std::string plain = review(track, script).at(0);
    const std::string smoothed = review(track, script, 1.0).at(0);
    const std::string positionOnly = review(track, script, 0, 1).at(0);
    EXPECT_NE(smoothed, plain);
    EXPECT_NE(positionOnly, plain);
    EXPECT_NE(positionOnly.find("Rotation 0.00\u00b0 \u00b7 Zoom 1.000\u00d7"), std::string::npos);
    for (const std::string& s : {smoothed, positionOnly}) {
        EXPECT_EQ(s.substr(s.find(" \u00b7 Inliers")), plain.substr(plain.find(" \u00b7 Inliers")));
        EXPECT_EQ(s.rfind("Frame ", 0), 0u);
    }
}

int glfwErrors = 0;
void countGlfwError(int, const char*) { ++glfwErrors; }

TEST_F(AnalysisWindows, TheHostsContextAndGlfwStateAreAsTheyWereAfterAWindow) {
    // A host's own OpenGL context (EGL, a small pbuffer) current on this thread:
    // Mesa's surfaceless platform, which needs no X server.
    const auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    ASSERT_NE(platformDisplay, nullptr);
    EGLDisplay dpy = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(dpy, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    ASSERT_TRUE(eglChooseConfig(dpy, attributes, &config, 1, &count) && count == 1);
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context));
    // And a GLFW error callback of its own.
    glfwSetErrorCallback(countGlfwError);

    const auto t = review(driftTrack(4).encode(), "wait 3; trace; click Done");
    EXPECT_EQ(t.size(), 2u);

    EXPECT_EQ(eglGetCurrentContext(), context);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), surface);
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), surface);
    EXPECT_EQ(glfwSetErrorCallback(nullptr), &countGlfwError);
    // GLFW was taken down again: it answers as before any window.
    glfwSetErrorCallback(countGlfwError);
    glfwErrors = 0;
    glfwGetTime();
    EXPECT_EQ(glfwErrors, 1);
    glfwSetErrorCallback(nullptr);

    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, context);
    eglDestroySurface(dpy, surface);
    eglTerminate(dpy);
}

// "Check for updates…" on the main thread with a display opens the alert with
// the checking texts at once; closing it ends the check (cancelling the
// request to this build's endpoint, which the tests do not serve) with no
// message on the effect and no thread left. Off the main thread the check
// reports through the persistent message instead.
TEST_F(AnalysisWindows, UpdateCheckShowsItsAlertOnTheMainThreadOnly) {
    auto host = startedHost();
    drive(*host, "trace; close");
    std::filesystem::remove(trace());
    const int threads = quil::test::threadCount();
    EXPECT_EQ(host->press("updates"), kOfxStatOK);
    EXPECT_EQ(quil::test::threadsSettledAt(threads), threads);
    EXPECT_EQ(traced(), std::vector<std::string>{"Checking for updates\u2026 | Installed version: 0.9.2 | Close"});
    EXPECT_FALSE(host->persistentMessage().has_value());
    EXPECT_TRUE(host->valueWrites().empty());
    EXPECT_TRUE(host->hostErrors().empty());

    std::filesystem::remove(trace());
    int status = 0;
    std::thread([&] { status = host->press("updates"); }).join();
    EXPECT_EQ(status, kOfxStatOK);
    EXPECT_TRUE(traced().empty()) << "no window off the main thread";
    const auto message = host->persistentMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, "quillane.update");
}

// --- without a display

class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
};

TEST_F(NoDisplay, AnalysisRunsWithTheHostsProgressOnly) {
    PanShot shot(160, 120, 2, 1, 0, 5);
    HostOptions options;
    shot.install(options);
    auto host = startedHost(std::move(options));
    host->setValue("start", 0.0);
    host->setValue("end", 5.0);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    EXPECT_EQ(host->text("status").rfind("Analyzed 6 frames", 0), 0u) << host->text("status");
    ASSERT_FALSE(host->progress().empty());
    EXPECT_EQ(host->progress().front().kind, ProgressEvent::Start);
    EXPECT_EQ(host->progress().back().kind, ProgressEvent::End);
}

TEST_F(NoDisplay, ReviewFailsWithAPersistentMessage) {
    struct Case {
        const char* what;
        std::string track;
        std::string message;
    };
    // The decoder's words come first: a broken track fails the same with or without a display.
    const Case cases[] = {
        {"stored track", driftTrack(3).encode(), "Tracking review needs a display."},
        {"empty track", "", "Tracking review needs a display."},
        {"bad magic", "QUIL2 0 1\n1 0 0 0 1\n", "Invalid tracking data. Analyze again."},
        {"short sample", "QUIL1 0 1\n1 0 0 0\n", "Invalid tracking sample."},
        {"trailing data", "QUIL1 0 1\n1 0 0 0 1\nx\n", "Invalid trailing tracking data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = startedHost();
        host->setValue("trackData", c.track);
        EXPECT_EQ(host->press("reviewTrack"), kOfxStatFailed);
        const auto message = host->persistentMessage();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->type, kOfxMessageError);
        EXPECT_EQ(message->id, "quillane.error");
        EXPECT_EQ(message->text, c.message);
        EXPECT_EQ(host->text("trackData"), c.track);
    }
}

TEST_F(AnalysisWindows, BrokenTrackFailsWithTheDecodersMessageUnderADisplayToo) {
    auto host = startedHost();
    host->setValue("trackData", "QUIL1 0 1\n1 0 0 0 nan\n");
    EXPECT_EQ(host->press("reviewTrack"), kOfxStatFailed);
    ASSERT_TRUE(host->persistentMessage().has_value());
    EXPECT_EQ(host->persistentMessage()->text, "Invalid tracking sample.");
}

}  // namespace

// The range buttons "Use clip range" and "Start at playhead": which frames they
// choose from what the host reports, and what they say when they cannot.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/support/bundle.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::test::startedHost;

// What the host reports: the time line's bounds and both clips' frame ranges.
struct Reported {
    // Frame numbers are doubles, as the host reports them; fractional values let the cases test
    // rounding.
    double timelineFirst, timelineLast;
    double sourceFirst, sourceLast;
    double outputFirst, outputLast;
    bool timeline = true;  // the host offers the time-line suite
};

// Frames 0 to 240, reported the same by the time line and by both clips.
const Reported kClip240{0, 240, 0, 240, 0, 240};
// Nothing usable: no time line and clip ranges that end before they start.
const Reported kNothing{0, 0, 50, 40, 50, 40, false};

// Copies a Reported into host options: the time-line suite on or off, the time line's bounds, and
// both clips' first and last frames.
HostOptions optionsFor(const Reported& r) {
    HostOptions o;
    o.timelineSuite = r.timeline;
    o.timelineFirst = r.timelineFirst;
    o.timelineLast = r.timelineLast;
    o.source.firstFrame = r.sourceFirst;
    o.source.lastFrame = r.sourceLast;
    o.output.firstFrame = r.outputFirst;
    o.output.lastFrame = r.outputLast;
    return o;
}

struct Expected {
    bool set;            // a range was set (else the issue was reported)
    double first, last;  // the range set
};

// The status label for a range, "first–last", joined by an en dash. Each frame number goes through
// int, which cuts off any fraction.
std::string label(double first, double last) {
    return std::to_string(int(first)) + "\u2013" + std::to_string(int(last));
}

// Presses `button` and checks the outcome: the new range, its status and undo
// group, or the refusal with its warning and the opened "Frame range" group.
void expectOutcome(Host& host, const char* button, const Expected& want, const std::string& refusal) {
    // The old range is kept so a refusal can be shown to leave it unchanged.
    const double oldStart = host.number("start"), oldEnd = host.number("end");
    host.clearRecords();
    ASSERT_EQ(host.press(button), kOfxStatOK);
    // The "Frame range" group must stay closed when a range is set, and be opened on a refusal.
    const bool open = host.param("analysisRange").props().intAt(kOfxParamPropGroupOpen) == 1;
    if (want.set) {
        EXPECT_EQ(host.number("start"), want.first);
        EXPECT_EQ(host.number("end"), want.last);
        EXPECT_EQ(host.text("status"),
                  "Ready to analyze frames " + label(want.first, want.last) + ". Check that this covers your shot.");
        ASSERT_EQ(host.undoGroups().size(), 1u);
        EXPECT_EQ(host.undoGroups()[0].name, "Set matchmove range");
        EXPECT_EQ(host.undoGroups()[0].params, (std::vector<std::string>{"start", "end"}));
        EXPECT_FALSE(open);
        EXPECT_FALSE(host.persistentMessage().has_value());
    } else {
        // On a refusal, the same text appears as the status and as the persistent warning.
        const std::string status = "Not applied: " + refusal + " Previous tracking preserved.";
        EXPECT_EQ(host.number("start"), oldStart);
        EXPECT_EQ(host.number("end"), oldEnd);
        EXPECT_EQ(host.text("status"), status);
        EXPECT_TRUE(open);
        ASSERT_TRUE(host.persistentMessage().has_value());
        EXPECT_EQ(host.persistentMessage()->type, kOfxMessageWarning);
        EXPECT_EQ(host.persistentMessage()->id, "quillane.analysis");
        EXPECT_EQ(host.persistentMessage()->text, status);
    }
}

// The chosen range is the overlap of the time line and both clips, with the first frame rounded up
// and the last rounded down. Traced: 10.5–200, 0–150.7 and 5–300 overlap in 10.5–150.7, which
// becomes 11–150. A time line past a million frames is ignored. 0–9999 (10000 frames) is accepted,
// 0–20000 is refused. The span 5–5.5 holds the whole frame 5 and is still refused.
TEST(RangeButtons, UseClipRangeTakesTheFramesEveryoneCanSupply) {
    const std::string refusal =
        "Host did not report a usable frame range. Use Start at playhead or set first/last frame manually.";
    struct Case {
        const char* why;
        Reported reported;
        Expected want;
    };
    const Case cases[] = {
        {"all agree", kClip240, {true, 0, 240}},
        {"intersection, rounded inwards to whole frames", {10.5, 200, 0, 150.7, 5, 300}, {true, 11, 150}},
        {"time line beyond a million frames is ignored", {0, 2e6, 3, 50, 3, 50}, {true, 3, 50}},
        {"no time line suite: the clips decide", {0, 0, 7, 70, 0, 99, false}, {true, 7, 70}},
        {"10000 frames", {0, 9999, 0, 9999, 0, 9999}, {true, 0, 9999}},
        {"one whole frame in 5 to 5.5", {5, 5.5, 0, 99, 0, 99}, {false, 0, 0}},
        {"10001 frames", {0, 20000, 0, 20000, 0, 20000}, {false, 0, 0}},
        {"clips that do not overlap", {0, 99, 0, 10, 20, 30}, {false, 0, 0}},
        {"nothing usable", kNothing, {false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost(optionsFor(c.reported));
        // A known previous range, 1 to 2, for the refusal cases to compare against.
        host->setValue("start", 1.0);
        host->setValue("end", 2.0);
        expectOutcome(*host, "range", c.want, refusal);
    }
}

// The new first frame is the playhead rounded down. The length end − start is kept, and the last
// frame is capped at the source's last frame. Traced: 50.7 gives 50 and length 99, so 50–149.
// 239.5 gives 239–240. A playhead at 240 or later is refused, and -5 starts at frame 0. A length
// that runs backwards, is under one frame or is 10000 or more becomes 99. A length of 20.8 is
// rounded down to 20, giving 10–30. With no usable range, a playhead of 1000.2 gives 1000–1050.
TEST(RangeButtons, StartAtPlayheadKeepsTheLengthUpToTheLastFrame) {
    const std::string refusal = "Move the playhead before the last source frame.";
    struct Case {
        const char* why;
        Reported reported;
        double time, start, end;
        Expected want;
    };
    const Case cases[] = {
        {"playhead inside the clip", kClip240, 50.7, 0, 99, {true, 50, 149}},
        {"stops at the last frame", kClip240, 239.5, 0, 99, {true, 239, 240}},
        {"playhead on the last frame", kClip240, 240, 0, 99, {false, 0, 0}},
        {"playhead past the clip", kClip240, 300, 0, 99, {false, 0, 0}},
        {"playhead before the clip starts at its first frame", kClip240, -5, 0, 99, {true, 0, 99}},
        {"last before first: length 99", kClip240, 50, 10, 5, {true, 50, 149}},
        {"length under one frame: 99", kClip240, 50, 10, 10.5, {true, 50, 149}},
        {"length 10000 or more: 99", kClip240, 20, 0, 10000, {true, 20, 119}},
        {"fractional length is floored", kClip240, 10, 0, 20.8, {true, 10, 30}},
        {"no usable range: any playhead", kNothing, 1000.2, 0, 50, {true, 1000, 1050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions options = optionsFor(c.reported);
        // The host's current time is the playhead the button reads.
        options.time = c.time;
        auto host = startedHost(std::move(options));
        host->setValue("start", c.start);
        host->setValue("end", c.end);
        expectOutcome(*host, "rangePlayhead", c.want, refusal);
    }
}

}  // namespace

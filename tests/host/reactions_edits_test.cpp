// What user edits and button presses change besides themselves: the asset
// choice, fitting a layer, clearing or invalidating the track, analysis
// settings, the persistent message, and the studio buttons without a display.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "kit/thread_count.h"
#include "media/catalog.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::PropertySet;
using quil::test::startedHost;

// A stored track text. The tests compare it byte for byte to tell whether an action kept the track
// or cleared it.
const std::string kTrack = "QUIL1 0 2\n1 0 0 0 1\n1 0 0.01 0 0.9\n";

// A parameter counts as shown when its secret property is 0.
bool shown(const Host& host, const std::string& name) {
    return host.param(name).props().intAt(kOfxParamPropSecret) == 0;
}

// The names of the written parameters, in the order the host recorded the writes.
std::vector<std::string> writtenParams(const Host& host) {
    std::vector<std::string> names;
    for (const auto& w : host.valueWrites()) names.push_back(w.param);
    return names;
}

// Instance-changed for `name` with the given reason, as the host sends it.
int sendChange(Host& host, const std::string& name, const char* reason, const char* type = kOfxTypeParameter) {
    // Builds the instance-changed in-arguments by hand (type, name, reason, time 0, render scale
    // 1,1) so that reasons other than a user edit can be sent.
    PropertySet in("instance changed");
    in.addString(kOfxPropType, {type});
    in.addString(kOfxPropName, {name});
    in.addString(kOfxPropChangeReason, {reason});
    in.addDouble(kOfxPropTime, {0});
    in.addDouble(kOfxImageEffectPropRenderScale, {1, 1});
    return host.send(kOfxActionInstanceChanged, &in);
}

// Before the choice, each layer is set to material 3, a user file and disabled. Choosing an
// included asset must reset the material to 0, clear the file, enable the layer and step
// assetRevision, all inside one closed undo group.
TEST(EditReactions, ChoosingAnIncludedAssetShowsItOnAnEnabledLayer) {
    struct Case {
        int layer;
        int asset;
        int revision, nextRevision;
    };
    // Revision steps traced: 7 becomes 8, 0 becomes 1, and INT_MAX wraps to 0.
    for (const Case& c : {Case{2, 5, 7, 8}, Case{1, 0, 0, 1}, Case{3, 60, INT_MAX, 0}}) {
        SCOPED_TRACE(c.layer);
        auto host = startedHost();
        const std::string p = "layer" + std::to_string(c.layer);
        host->setValue(p + "Material", 3);
        host->setValue(p + "File", std::string("/media/old.png"));
        host->setValue(p + "Enabled", 0);
        host->setValue("assetRevision", c.revision);
        // editLayer counts from zero, so layer n is choice n-1. The edited layer is the one being
        // changed.
        host->setValue("editLayer", c.layer - 1);
        // Drops the writes and undo groups made during set-up, so only those made by the edit are
        // checked.
        host->clearRecords();

        EXPECT_EQ(host->userEdit(p + "Asset", c.asset), kOfxStatOK);
        EXPECT_EQ(host->integer(p + "Material"), 0);
        EXPECT_EQ(host->text(p + "File"), "");
        EXPECT_EQ(host->integer(p + "Enabled"), 1);
        EXPECT_EQ(host->integer("assetRevision"), c.nextRevision);
        ASSERT_EQ(host->undoGroups().size(), 1u);
        EXPECT_EQ(host->undoGroups()[0].name, "Choose included foreground");
        EXPECT_EQ(host->undoGroups()[0].params,
                  (std::vector<std::string>{p + "File", p + "Enabled", "assetRevision"}));
        EXPECT_FALSE(host->undoGroups()[0].open);

        // The layer now shows the included asset as an image layer.
        const std::string name = quil::catalog[std::size_t(c.asset)].name;
        EXPECT_EQ(host->param("editLayer").props().stringAt(kOfxParamPropChoiceOption, c.layer - 1),
                  "Layer " + std::to_string(c.layer) + " (" + name + ")");
        // After the choice, the layer's glass control is hidden, while its file field and the
        // layer itself are shown.
        EXPECT_FALSE(shown(*host, p + "Glass"));
        EXPECT_TRUE(shown(*host, p + "File"));
        EXPECT_TRUE(shown(*host, p));
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

// Fit must put the placement back to centre 0.5,0.5, size 1 and rotation 0. It writes exactly
// those four parameters, in that order, in one "Fit foreground" group. The look values, the flip
// and the other layers stay as they were.
TEST(EditReactions, FitResetsPlacementAndKeepsTheLook) {
    auto host = startedHost();
    const std::vector<std::pair<std::string, double>> look = {
        {"layer2Opacity", 0.4}, {"layer2Blur", 12}, {"layer2Parallax", 7}, {"layer2Exposure", -1.5}};
    host->setValue("layer2X", 0.2);
    host->setValue("layer2Y", 0.9);
    host->setValue("layer2Size", 0.3);
    host->setValue("layer2Rotation", 45.0);
    host->setValue("layer2FlipH", 1);
    for (const auto& [name, value] : look) host->setValue(name, value);
    host->clearRecords();

    EXPECT_EQ(host->press("layer2Fit"), kOfxStatOK);
    EXPECT_EQ(host->number("layer2X"), 0.5);
    EXPECT_EQ(host->number("layer2Y"), 0.5);
    EXPECT_EQ(host->number("layer2Size"), 1.0);
    EXPECT_EQ(host->number("layer2Rotation"), 0.0);
    ASSERT_EQ(host->undoGroups().size(), 1u);
    EXPECT_EQ(host->undoGroups()[0].name, "Fit foreground");
    EXPECT_EQ(writtenParams(*host),
              (std::vector<std::string>{"layer2X", "layer2Y", "layer2Size", "layer2Rotation"}));
    EXPECT_EQ(host->undoGroups()[0].params, writtenParams(*host));
    for (const auto& [name, value] : look) EXPECT_EQ(host->number(name), value) << name;
    EXPECT_EQ(host->integer("layer2FlipH"), 1);
    // Layer 1 was never touched and still reads 0.5.
    EXPECT_EQ(host->number("layer1X"), 0.5);
}

// Each case makes one edit after the track is stored. Clearing and reconnecting the source empty
// the track, each with its own status. Edits of the range or region keep the track and say so.
// None of the edits opens an undo group.
TEST(EditReactions, TrackAndAnalysisSettings) {
    const std::string kept = "Analysis settings changed. Existing track remains until you analyze again.";
    struct Case {
        const char* why;
        std::function<int(Host&)> edit;
        std::string status;
        bool trackKept;
    };
    const Case cases[] = {
        {"clear tracking", [](Host& h) { return h.press("clear"); },
         "Tracking cleared \u00b7 manual keyframes available", false},
        {"source reconnected", [](Host& h) { return h.changeClip("Source"); }, "Source changed. Analyze again.",
         false},
        {"first frame", [](Host& h) { return h.userEdit("start", 5.0); }, kept, true},
        {"last frame", [](Host& h) { return h.userEdit("end", 50.0); }, kept, true},
        {"region left", [](Host& h) { return h.userEdit("left", 0.2); }, kept, true},
        {"region right", [](Host& h) { return h.userEdit("right", 0.8); }, kept, true},
        {"region top", [](Host& h) { return h.userEdit("top", 0.1); }, kept, true},
        {"region bottom", [](Host& h) { return h.userEdit("bottom", 0.7); }, kept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost();
        host->setValue("trackData", kTrack);
        host->clearRecords();
        EXPECT_EQ(c.edit(*host), kOfxStatOK);
        EXPECT_EQ(host->text("status"), c.status);
        EXPECT_EQ(host->text("trackData"), c.trackKept ? kTrack : "");
        EXPECT_TRUE(host->undoGroups().empty());
    }
}

// Only the user's edits act: the effect's own writes, the host's and time
// changes of the same names leave everything as it was.
TEST(EditReactions, ChangesNotMadeByTheUserDoNothing) {
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {{"clear", kOfxTypeParameter},     {"Source", kOfxTypeClip},
                          {"layer1Asset", kOfxTypeParameter}, {"layer2Fit", kOfxTypeParameter},
                          {"reload", kOfxTypeParameter},    {"left", kOfxTypeParameter},
                          {"rangePlayhead", kOfxTypeParameter}};
    // The outer loop runs over the reasons, so each name is tried once with each of them.
    for (const char* reason : {kOfxChangePluginEdited, kOfxChangeTime}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reason) + " " + c.name);
            auto host = startedHost();
            host->setValue("trackData", kTrack);
            host->setValue("layer2X", 0.1);
            host->clearRecords();
            EXPECT_EQ(sendChange(*host, c.name, reason, c.type), kOfxStatOK);
            EXPECT_TRUE(host->valueWrites().empty());
            EXPECT_EQ(host->text("trackData"), kTrack);
            EXPECT_EQ(host->number("layer2X"), 0.1);
        }
    }
}

// The analysis set up below leaves a persistent message. Edits of showOverlays and layer1FlipV
// clear it. The editLayer, motionMode and layer material choices keep it.
TEST(EditReactions, UserEditsClearTheWarningExceptControlStateChoices) {
    struct Case {
        const char* name;
        int value;
        bool clears;
    };
    const Case cases[] = {{"showOverlays", 0, true}, {"layer1FlipV", 1, true}, {"editLayer", 1, false},
                          {"motionMode", 2, false},  {"layer3Material", 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = startedHost();
        // A range from 10 to 10. Analyze still returns OK, but it leaves the persistent message
        // that the loop then tests.
        host->setValue("start", 10.0);
        host->setValue("end", 10.0);
        ASSERT_EQ(host->press("analyze"), kOfxStatOK);
        ASSERT_TRUE(host->persistentMessage().has_value());
        EXPECT_EQ(host->userEdit(c.name, c.value), kOfxStatOK);
        EXPECT_EQ(host->persistentMessage().has_value(), !c.clears);
    }
    // Time changes never clear it.
    auto host = startedHost();
    host->setValue("start", 10.0);
    host->setValue("end", 10.0);
    // Keys on layer1X, so the move to frame 5 below has a value to change.
    host->setKey("layer1X", 0, 0.2);
    host->setKey("layer1X", 10, 0.8);
    ASSERT_EQ(host->press("analyze"), kOfxStatOK);
    EXPECT_EQ(host->setTime(5), kOfxStatOK);
    EXPECT_TRUE(host->persistentMessage().has_value());
}

// Without a display the studio cannot open: the action fails with a message
// that stays on the effect, and nothing changes. (The studio itself is driven
// in studio_window_test.cpp, the tracking review in analysis_windows_test.cpp,
// the update check's reactions below.)
TEST(EditReactions, StudioButtonsWithoutADisplayFailClearlyAndChangeNothing) {
    // DISPLAY is saved so it can be put back after the loop.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Each button must fail, show the display message persistently, and write nothing, open no
    // undo group and keep the track.
    for (const char* button : {"browse", "depthView"}) {
        SCOPED_TRACE(button);
        auto host = startedHost();
        host->setValue("trackData", kTrack);
        host->clearRecords();
        EXPECT_EQ(host->press(button), kOfxStatFailed);
        ASSERT_TRUE(host->persistentMessage().has_value());
        EXPECT_EQ(host->persistentMessage()->text, "Quillane studio needs a display.");
        EXPECT_TRUE(host->valueWrites().empty());
        EXPECT_TRUE(host->undoGroups().empty());
        EXPECT_EQ(host->text("trackData"), kTrack);
        EXPECT_TRUE(host->hostErrors().empty());
    }
    // Put back only if it was set before; otherwise it stays unset.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// Without a window the update check reports through a persistent message:
// the action waits for the outcome, leaves no thread behind and changes no
// parameter. (This build's endpoint is whatever the build set; the tests do
// not serve it, so any of the four outcomes may come back.)
TEST(EditReactions, UpdateCheckReportsThroughAPersistentMessage) {
    // This test process owns its environment: no display, whatever the shell had.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto host = startedHost();
    host->setValue("trackData", kTrack);
    host->clearRecords();
    // Counted after the host has started, so the host's own threads are not part of the
    // comparison. After the press, the count must settle back to this number.
    const int threads = quil::test::threadCount();
    EXPECT_EQ(host->press("updates"), kOfxStatOK);
    EXPECT_EQ(quil::test::threadsSettledAt(threads), threads);
    EXPECT_TRUE(host->valueWrites().empty());
    EXPECT_EQ(host->text("trackData"), kTrack);
    const auto message = host->persistentMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, "quillane.update");
    // Each outcome is recognised by the start of its text. rfind(start, 0) == 0 is a starts-with
    // test.
    struct Outcome { const char* start; const char* type; };
    const Outcome outcomes[] = {
        {"Could not verify update information\nYour installed plugin is unchanged. Try again later.",
         kOfxMessageWarning},
        {"Invalid update information\nInstalled version: 0.9.2", kOfxMessageWarning},
        {"You're up to date\nQuillane 0.9.2 is installed.", kOfxMessageMessage},
        {"Quillane ", kOfxMessageMessage},
    };
    int matched = 0;
    for (const Outcome& o : outcomes)
        if (message->text.rfind(o.start, 0) == 0) {
            ++matched;
            EXPECT_EQ(message->type, o.type) << message->text;
        }
    // Exactly one outcome must match, and its message type must be the one listed for it.
    EXPECT_EQ(matched, 1) << message->text;
    EXPECT_TRUE(host->hostErrors().empty());
}

}  // namespace

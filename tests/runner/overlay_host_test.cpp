/*
 * Drives Host's overlay side through the probe plug-in: which suites are offered under
 * HostOptions, the overlay's property set and handle checks, the order of lifecycle actions, the
 * arguments each interact action carries, redraw counts, undo groups per gesture, and the
 * DrawContext that records draw-suite calls. The probe posts a message with id "probe.overlay" for
 * each interact action, and lastArgs reads the newest one to see what reached it. Host reports
 * misuse by throwing std::runtime_error, which thrownBy turns into its text so a case can expect a
 * message or the empty string. Tests call clearRecords first so the actions, redraws and undo
 * groups they check are only their own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ofx/ofx.h"
#include "runner/host/draw_context.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"

// The host's overlay side, driven by the probe plug-in's overlay (probe/probe.cpp
// describes the shape it draws and how it reacts to the pen and keys).
namespace {

using namespace quil::runner;

std::unique_ptr<Host> started(HostOptions options = {}) {
    auto host = std::make_unique<Host>(std::move(options));
    host->start(bundleBinary(QUIL_PROBE_BUNDLE));
    return host;
}

std::unique_ptr<Host> withOverlay(int version, HostOptions options = {}) {
    auto host = started(std::move(options));
    if (host->createOverlay(version) != kOfxStatOK) throw std::runtime_error("overlay refused");
    return host;
}

// The argument line the probe posted for the last interact action.
std::string lastArgs(const Host& host) {
    // Walks from the back so the newest message wins; with none posted the result is the empty
    // string.
    for (auto it = host.messages().rbegin(); it != host.messages().rend(); ++it)
        if (it->id == "probe.overlay") return it->text;
    return "";
}

std::string thrownBy(const std::function<void()>& f) {
    // Only std::runtime_error is caught; any other exception leaves the test. A normal return
    // gives the empty string.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(OverlaySuites, OfferedAndWithheldAsTheOptionsSay) {
    struct Case {
        bool interact, draw;
        bool v1, v2;  // entries the probe registers when it sees those suites
        const char* error1;
        const char* error2;
    };
    // The interact suite alone gives only the version-1 entry, the draw suite alone gives none,
    // and both together give both entries.
    const Case cases[] = {
        {false, false, false, false, "The plug-in registers no overlay.", "The plug-in registers no overlay."},
        {false, true, false, false, "The plug-in registers no overlay.", "The plug-in registers no overlay."},
        {true, false, true, false, "", "The plug-in registers no version-2 overlay."},
        {true, true, true, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interact " << c.interact << " draw " << c.draw);
        HostOptions o;
        o.interactSuite = c.interact;
        o.drawSuite = c.draw;
        auto host = started(o);
        OfxHost* h = host->ofxHost();
        EXPECT_EQ(h->fetchSuite(h->host, kOfxInteractSuite, 1) != nullptr, c.interact);
        EXPECT_EQ(h->fetchSuite(h->host, kOfxDrawSuite, 1) != nullptr, c.draw);
        // Version 2 of either suite is withheld whatever the options say.
        EXPECT_EQ(h->fetchSuite(h->host, kOfxInteractSuite, 2), nullptr);
        EXPECT_EQ(h->fetchSuite(h->host, kOfxDrawSuite, 2), nullptr);
        EXPECT_EQ(host->hasOverlayEntry(1), c.v1);
        EXPECT_EQ(host->hasOverlayEntry(2), c.v2);
        for (int version : {1, 2}) {
            const std::string expected = version == 1 ? c.error1 : c.error2;
            // If createOverlay throws, the checks and destroyOverlay after it are skipped and the
            // thrown message is what the case compares.
            const std::string got = thrownBy([&] {
                EXPECT_EQ(host->createOverlay(version), kOfxStatOK);
                EXPECT_EQ(host->overlayVersion(), version);
                host->destroyOverlay();
            });
            EXPECT_EQ(got, expected) << "version " << version;
            // Either way no overlay is left, so a refused create leaves nothing behind for the
            // next version.
            EXPECT_FALSE(host->hasOverlay());
        }
    }
}

TEST(OverlayInstance, PropertySetAsHostsFillIt) {
    auto host = started();
    OverlayViewer& v = host->viewer();
    v.pixelScaleX = 2;
    v.pixelScaleY = 0.5;
    v.background = {0.1, 0.2, 0.3};
    v.hasAlpha = false;
    v.bitDepth = 16;
    // Viewer values set before the overlay exists are the ones copied into its property set.
    ASSERT_EQ(host->createOverlay(2), kOfxStatOK);
    PropertySet& p = host->overlayProperties();
    EXPECT_EQ(p.pointerAt(kOfxPropEffectInstance), static_cast<void*>(host->instanceHandle()));
    EXPECT_NE(p.pointerAt(kOfxPropInstanceData), nullptr) << "the probe keeps its state there";
    EXPECT_EQ(host->overlaySlaves(), (std::vector<std::string>{"crossX", "crossY", "gain"}));
    // At pixel scale (2, 0.5) the 64 x 48 output is 64 / 2 = 32 screen pixels wide and 48 / 0.5 =
    // 96 high, the default viewport checked below.
    EXPECT_EQ(p.doubles(kOfxInteractPropPixelScale), (std::vector<double>{2, 0.5}));
    EXPECT_EQ(p.doubles(kOfxInteractPropBackgroundColour), (std::vector<double>{0.1, 0.2, 0.3}));
    // Default viewport: the 64 x 48 output at the pixel scale.
    EXPECT_EQ(p.ints(kOfxInteractPropViewportSize), (std::vector<int>{32, 96}));
    EXPECT_EQ(p.intAt(kOfxInteractPropHasAlpha), 0);
    EXPECT_EQ(p.intAt(kOfxInteractPropBitDepth), 16);
    EXPECT_EQ(p.doubles(kOfxInteractPropSuggestedColour).size(), 4u);

    // The interact suite hands out this very set; the viewer's later changes
    // reach it with the next action.
    OfxHost* h = host->ofxHost();
    auto* suite = static_cast<const OfxInteractSuiteV1*>(h->fetchSuite(h->host, kOfxInteractSuite, 1));
    OfxPropertySetHandle got = nullptr;
    EXPECT_EQ(suite->interactGetPropertySet(host->overlayHandle(), &got), kOfxStatOK);
    // The handle is the address of the very PropertySet the host holds, so pointer equality is
    // enough.
    EXPECT_EQ(got, reinterpret_cast<OfxPropertySetHandle>(&p));
    v.pixelScaleX = 3;
    v.viewportWidth = 100;
    v.viewportHeight = 50;
    // gainFocus serves as the next action here. The explicit 100 x 50 viewport replaces the
    // derived default, and 3 shows as the first pixel-scale value.
    host->gainFocus();
    EXPECT_EQ(p.doubleAt(kOfxInteractPropPixelScale), 3);
    EXPECT_EQ(p.ints(kOfxInteractPropViewportSize), (std::vector<int>{100, 50}));

    // A handle that is not a live overlay is refused, not followed.
    int bogus = 0;
    EXPECT_EQ(suite->interactGetPropertySet(reinterpret_cast<OfxInteractHandle>(&bogus), &got), kOfxStatErrBadHandle);
    EXPECT_EQ(suite->interactRedraw(reinterpret_cast<OfxInteractHandle>(&bogus)), kOfxStatErrBadHandle);
    // A handle from a destroyed overlay gets the same refusal as a made-up one.
    OfxInteractHandle stale = host->overlayHandle();
    host->destroyOverlay();
    EXPECT_EQ(suite->interactRedraw(stale), kOfxStatErrBadHandle);
    EXPECT_EQ(suite->interactSwapBuffers(stale), kOfxStatErrBadHandle);
}

TEST(OverlayInstance, LifecycleActionsAndOrder) {
    auto host = started();
    // Clears the start-up records so only the overlay's actions are listed.
    host->clearRecords();
    ASSERT_EQ(host->createOverlay(1), kOfxStatOK);
    // The first overlay stays; a second create throws instead of replacing it.
    EXPECT_EQ(thrownBy([&] { host->createOverlay(2); }), "An overlay exists already.");
    host->destroyInstance();  // takes the overlay with it, first
    std::vector<std::string> got;
    // Each record reads as target then action, in the order the host ran them.
    for (const ActionRecord& a : host->actions()) got.push_back(a.target + " " + a.action);
    EXPECT_EQ(got, (std::vector<std::string>{"overlay descriptor OfxActionDescribe", "overlay OfxActionCreateInstance",
                                             "overlay OfxActionDestroyInstance", "instance OfxActionDestroyInstance"}));
    EXPECT_FALSE(host->hasOverlay());
    // With the instance destroyed, pen and draw calls throw instead of reaching a plug-in.
    EXPECT_EQ(thrownBy([&] { host->penDown({}); }), "There is no overlay.");
    EXPECT_EQ(thrownBy([&] { host->drawOverlay(); }), "There is no overlay.");
    EXPECT_TRUE(host->hostErrors().empty());
}

TEST(OverlayActions, CarryTheirArguments) {
    auto host = withOverlay(2);
    host->setTime(3);
    OverlayViewer& v = host->viewer();
    v.pixelScaleX = 2;
    v.pixelScaleY = 2;
    v.background = {0.25, 0.5, 0.75};
    v.renderScale = 0.5;
    DrawContext ctx;
    struct Case {
        const char* what;
        std::function<Status()> send;
        Status status;
        const char* args;
    };
    // Every action carries the effect check, time 3 and render scale 0.5 on both axes. Key actions
    // then add the key's sym and string; all others, draw and focus included, add the viewer
    // block, whose viewport 32 by 24 is the 64 x 48 output at pixel scale 2. A draw with a null
    // context gets ReplyDefault yet still posts its arguments.
    const std::string common = " effect=ok time=3 render=0.5,0.5";
    const std::string viewer = " scale=2,2 bg=0.25,0.5,0.75 viewport=32,24";
    // Without an explicit viewport point, x is divided by the pixel scale and y is counted down
    // from the viewport top: (60, 24) gives 30 and 24 − 12 = 12, and (44, 20) gives 22 and 24 − 10
    // = 14. A given point such as (7, 9) passes through unchanged. (60, 24) lies 28 units right of
    // the cross, beyond the 20-unit reach, so the probe answers ReplyDefault.
    const Case cases[] = {
        {"draw", [&] { return host->drawOverlay(&ctx); }, kOfxStatOK, "draw"},
        {"draw without a context", [&] { return host->drawOverlay(nullptr); }, kOfxStatReplyDefault, "draw"},
        // The cross sits at (32, 24); 10 screen pixels at pixel scale 2 is 20 units.
        {"pen down far", [&] { return host->penDown({{60, 24}, {}, 0.5}); }, kOfxStatReplyDefault,
         "penDown pen=60,24 penViewport=30,12 pressure=0.5"},
        {"pen down on the cross", [&] { return host->penDown({{40, 30}, OfxPointI{7, 9}, 1}); }, kOfxStatOK,
         "penDown pen=40,30 penViewport=7,9 pressure=1"},
        {"pen motion", [&] { return host->penMotion({{44, 20}}); }, kOfxStatOK,
         "penMotion pen=44,20 penViewport=22,14 pressure=1"},
        {"pen up", [&] { return host->penUp({{46, 22}}); }, kOfxStatOK, "penUp pen=46,22 penViewport=23,13 pressure=1"},
        {"key down", [&] { return host->keyDown({kOfxKey_a, "a"}); }, kOfxStatReplyDefault, "keyDown"},
        {"key up", [&] { return host->keyUp({kOfxKey_Escape, "\x1b"}); }, kOfxStatReplyDefault, "keyUp"},
        {"key repeat", [&] { return host->keyRepeat({kOfxKey_z, "z"}); }, kOfxStatReplyDefault, "keyRepeat"},
        {"gain focus", [&] { return host->gainFocus(); }, kOfxStatReplyDefault, "gainFocus"},
        {"lose focus", [&] { return host->loseFocus(); }, kOfxStatReplyDefault, "loseFocus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), c.status);
        std::string a = c.args;
        // The verb is the text before the first space; the rest, if any, follows the shared
        // fields. For pen up that gives "penUp effect=ok time=3 render=0.5,0.5 scale=2,2
        // bg=0.25,0.5,0.75 viewport=32,24 pen=46,22 penViewport=23,13 pressure=1".
        const std::string verb = a.substr(0, a.find(' '));
        const std::string rest = a.size() > verb.size() ? a.substr(verb.size()) : "";
        std::string expected = verb + common;
        // rfind from position 0 can only match at the start, so this is a prefix test. The key is
        // rebuilt from the verb because the case text holds no key fields.
        if (verb.rfind("key", 0) == 0) {
            const KeyEvent k = verb == "keyDown" ? KeyEvent{kOfxKey_a, "a"}
                               : verb == "keyUp" ? KeyEvent{kOfxKey_Escape, "\x1b"}
                                                 : KeyEvent{kOfxKey_z, "z"};
            expected += " sym=" + std::to_string(k.keySym) + " string=" + k.keyString;
        } else {
            expected += viewer + rest;
        }
        EXPECT_EQ(lastArgs(*host), expected);
    }
    // The drag moved the cross to the pen-up point.
    EXPECT_EQ(host->number("crossX"), 46);
    EXPECT_EQ(host->number("crossY"), 22);
    EXPECT_TRUE(host->hostErrors().empty());
}

TEST(OverlayRedraws, RequestsAndSlavedParameterChangesCount) {
    // requested counts the plug-in's own redraw requests; slaved counts changes to crossX, crossY
    // and gain made by the host, the user or the plug-in, so setting count adds nothing. Both are
    // running totals.
    auto host = withOverlay(2);
    host->clearRecords();
    struct Step {
        const char* what;
        std::function<void()> run;
        int requested, slaved;  // totals after the step
    };
    // Pen motion and pen up each write crossX and crossY, adding two slaved changes apiece; pen
    // down writes nothing but asks for one redraw. Once the overlay is destroyed, changes stop
    // counting.
    const Step steps[] = {
        {"host sets a slaved parameter", [&] { host->setValue("gain", 2.0); }, 0, 1},
        {"host sets another parameter", [&] { host->setValue("count", 4); }, 0, 1},
        {"user edit of a slaved parameter", [&] { host->userEdit("crossY", 20.0); }, 0, 2},
        {"host key on a slaved parameter", [&] { host->setKey("crossX", 5, 30.0); }, 0, 3},
        {"pen down asks for a redraw", [&] { host->penDown({{30, 20}}); }, 1, 3},
        {"the plug-in writes two slaved values", [&] { host->penMotion({{31, 21}}); }, 1, 5},
        {"and two more", [&] { host->penUp({{32, 22}}); }, 1, 7},
        {"a draw asks for nothing", [&] { DrawContext c; host->drawOverlay(&c); }, 1, 7},
        {"no overlay, no redraws", [&] { host->destroyOverlay(); host->setValue("gain", 3.0); }, 1, 7},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        const OverlayRedraws r = host->overlayRedraws();
        EXPECT_EQ(r.requested, s.requested);
        EXPECT_EQ(r.slaved, s.slaved);
        EXPECT_EQ(r.total(), s.requested + s.slaved);
    }
    // clearRecords also resets both counts.
    host->clearRecords();
    EXPECT_EQ(host->overlayRedraws().total(), 0);
}

TEST(OverlayEdits, EveryGestureIsOneUndoGroup) {
    struct Case {
        const char* what;
        std::function<void(Host&)> gesture;
        const char* group;
        std::vector<std::string> params;
        double x, y;  // the cross afterwards
    };
    // Escape writes the start point back, so its group holds four writes and the cross returns to
    // (32, 24); losing focus keeps the last motion point (40, 30) and closes the group with only
    // the motion's two writes. The host's own setValue before the reset key makes no group, since
    // only one group is expected.
    const Case cases[] = {
        {"drag", [](Host& h) { h.penDown({{33, 25}}); h.penMotion({{40, 30}}); h.penUp({{41, 31}}); },
         "Move cross", {"crossX", "crossY", "crossX", "crossY"}, 41, 31},
        {"escape during a drag",
         [](Host& h) { h.penDown({{33, 25}}); h.penMotion({{40, 30}}); h.keyDown({kOfxKey_Escape, ""}); },
         "Move cross", {"crossX", "crossY", "crossX", "crossY"}, 32, 24},
        {"focus lost during a drag", [](Host& h) { h.penDown({{33, 25}}); h.penMotion({{40, 30}}); h.loseFocus(); },
         "Move cross", {"crossX", "crossY"}, 40, 30},
        {"reset key", [](Host& h) { h.setValue("crossX", 5.0); h.keyDown({kOfxKey_r, "r"}); }, "Reset cross",
         {"crossX", "crossY"}, 32, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = withOverlay(2);
        // Cleared after creation so only the gesture's groups are counted.
        host->clearRecords();
        c.gesture(*host);
        ASSERT_EQ(host->undoGroups().size(), 1u);
        const UndoGroup& g = host->undoGroups()[0];
        EXPECT_EQ(g.name, c.group);
        EXPECT_EQ(g.params, c.params);
        // Each gesture leaves its group closed.
        EXPECT_FALSE(g.open);
        EXPECT_EQ(host->number("crossX"), c.x);
        EXPECT_EQ(host->number("crossY"), c.y);
        // The plug-in's writes were announced like any plug-in edit.
        for (const ActionRecord& a : host->actionsNamed(kOfxActionInstanceChanged))
            EXPECT_EQ(a.reason, kOfxChangePluginEdited);
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

TEST(DrawContextRecord, HoldsEveryPrimitiveWithItsState) {
    auto host = withOverlay(2);
    host->viewer().pixelScaleX = 2;
    host->viewer().pixelScaleY = 0.5;
    DrawContext ctx;
    ASSERT_EQ(host->drawOverlay(&ctx), kOfxStatOK);
    // The probe draws three items in a fixed order: the frame, the "Probe" label and the cross.
    ASSERT_EQ(ctx.items().size(), 3u);
    const DrawItem& frame = ctx.items()[0];
    EXPECT_EQ(frame.kind, DrawKind::LineLoop);
    EXPECT_EQ(frame.points.size(), 4u);
    // The loop's third corner is the frame's far corner (63, 47), and its colour has full green.
    EXPECT_EQ(frame.points[2].x, 63);
    EXPECT_EQ(frame.points[2].y, 47);
    EXPECT_EQ(frame.lineWidth, 1);
    EXPECT_EQ(frame.colour.g, 1);
    const DrawItem& text = ctx.items()[1];
    EXPECT_EQ(text.kind, DrawKind::Text);
    EXPECT_EQ(text.text, "Probe");
    EXPECT_EQ(text.alignment, kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentBottom);
    EXPECT_EQ(text.points[0].x, 4);
    const DrawItem& cross = ctx.items()[2];
    EXPECT_EQ(cross.kind, DrawKind::Lines);
    EXPECT_EQ(cross.lineWidth, 2);
    EXPECT_EQ(cross.colour.r, 1);
    EXPECT_EQ(cross.colour.g, 0);
    // 8 screen pixels each way at the pixel scale.
    ASSERT_EQ(cross.points.size(), 4u);
    // At pixel scale (2, 0.5), 8 screen pixels is 16 units across and 4 units up, so the
    // horizontal bar runs from x 16 to 48 and the vertical bar from y 20 to 28.
    EXPECT_EQ(cross.points[0].x, 16);
    EXPECT_EQ(cross.points[1].x, 48);
    EXPECT_EQ(cross.points[2].y, 20);
    EXPECT_EQ(cross.points[3].y, 28);
    // texts lists the strings of the text items; itemsOf keeps the items of one kind.
    EXPECT_EQ(ctx.texts(), (std::vector<std::string>{"Probe"}));
    EXPECT_EQ(ctx.itemsOf(DrawKind::Lines).size(), 1u);
    ctx.clear();
    EXPECT_TRUE(ctx.items().empty());
}

TEST(DrawContextRecord, SuiteCallsCheckedLikeAHost) {
    const OfxDrawSuiteV1* s = drawSuite();
    DrawContext ctx;
    OfxDrawContextHandle c = ctx.handle();
    const OfxPointD pts[4] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}};
    const OfxRGBAColourF red{1, 0, 0, 0.5f};
    struct Case {
        const char* what;
        std::function<OfxStatus()> call;
        OfxStatus status;
        std::size_t items;  // recorded so far
    };
    // Lines need an even count, a strip at least 2 points, a rectangle exactly 2 and a polygon at
    // least 3; the ellipse passes with 2. A refused call records nothing, so the running count
    // stays put, and colour, width and stipple calls change state without adding items. A pointer
    // just past ctx is not a context and gets ErrBadHandle.
    const Case cases[] = {
        {"lines", [&] { return s->draw(c, kOfxDrawPrimitiveLines, pts, 4); }, kOfxStatOK, 1},
        {"odd line count", [&] { return s->draw(c, kOfxDrawPrimitiveLines, pts, 3); }, kOfxStatErrValue, 1},
        {"strip", [&] { return s->draw(c, kOfxDrawPrimitiveLineStrip, pts, 3); }, kOfxStatOK, 2},
        {"strip of one", [&] { return s->draw(c, kOfxDrawPrimitiveLineStrip, pts, 1); }, kOfxStatErrValue, 2},
        {"loop", [&] { return s->draw(c, kOfxDrawPrimitiveLineLoop, pts, 3); }, kOfxStatOK, 3},
        {"rectangle", [&] { return s->draw(c, kOfxDrawPrimitiveRectangle, pts, 2); }, kOfxStatOK, 4},
        {"rectangle of 3", [&] { return s->draw(c, kOfxDrawPrimitiveRectangle, pts, 3); }, kOfxStatErrValue, 4},
        {"polygon", [&] { return s->draw(c, kOfxDrawPrimitivePolygon, pts, 3); }, kOfxStatOK, 5},
        {"polygon of 2", [&] { return s->draw(c, kOfxDrawPrimitivePolygon, pts, 2); }, kOfxStatErrValue, 5},
        {"ellipse", [&] { return s->draw(c, kOfxDrawPrimitiveEllipse, pts, 2); }, kOfxStatOK, 6},
        {"unknown primitive", [&] { return s->draw(c, OfxDrawPrimitive(17), pts, 2); }, kOfxStatErrValue, 6},
        {"null points", [&] { return s->draw(c, kOfxDrawPrimitiveLines, nullptr, 2); }, kOfxStatErrValue, 6},
        {"colour", [&] { return s->setColour(c, &red); }, kOfxStatOK, 6},
        {"null colour", [&] { return s->setColour(c, nullptr); }, kOfxStatErrValue, 6},
        {"width", [&] { return s->setLineWidth(c, 3); }, kOfxStatOK, 6},
        {"negative width", [&] { return s->setLineWidth(c, -1); }, kOfxStatErrValue, 6},
        {"stipple", [&] { return s->setLineStipple(c, kOfxDrawLineStipplePatternDash); }, kOfxStatOK, 6},
        {"unknown stipple", [&] { return s->setLineStipple(c, OfxDrawLineStipplePattern(9)); }, kOfxStatErrValue, 6},
        {"text", [&] { return s->drawText(c, "Hi", &pts[1], kOfxDrawTextAlignmentCenterH); }, kOfxStatOK, 7},
        {"null text", [&] { return s->drawText(c, nullptr, &pts[1], 0); }, kOfxStatErrValue, 7},
        {"not a context", [&] { return s->draw(reinterpret_cast<OfxDrawContextHandle>(&ctx + 1),
                                               kOfxDrawPrimitiveLines, pts, 2); }, kOfxStatErrBadHandle, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), k.status);
        EXPECT_EQ(ctx.items().size(), k.items);
    }
    // State set earlier applies to items drawn later: the final text item carries alpha 0.5, width
    // 3 and the dash stipple, while the first item kept the context's starting colour with full
    // green.
    const DrawItem& text = ctx.items().back();
    EXPECT_EQ(text.colour.a, 0.5f);
    EXPECT_EQ(text.lineWidth, 3);
    EXPECT_EQ(text.stipple, kOfxDrawLineStipplePatternDash);
    EXPECT_EQ(text.alignment, kOfxDrawTextAlignmentCenterH);
    EXPECT_EQ(ctx.items()[0].colour.g, 1) << "state before the colour call";

    OfxRGBAColourF got{};
    // getColour returns whatever setStandardColour stored for that colour; an unknown standard
    // colour gets ErrValue.
    ctx.setStandardColour(kOfxStandardColourOverlayActive, {0.1f, 0.2f, 0.3f, 1});
    EXPECT_EQ(s->getColour(c, kOfxStandardColourOverlayActive, &got), kOfxStatOK);
    EXPECT_EQ(got.b, 0.3f);
    EXPECT_EQ(s->getColour(c, OfxStandardColour(40), &got), kOfxStatErrValue);

    OfxDrawContextHandle stale = nullptr;
    {
        DrawContext gone;
        // The handle outlives its DrawContext, and the suite answers ErrBadHandle for it.
        stale = gone.handle();
    }
    EXPECT_EQ(s->setColour(stale, &red), kOfxStatErrBadHandle);
}

TEST(OverlayDraw, VersionOneWithoutAContextDrawsNothing) {
    // No OpenGL context is current on this thread: the probe declines.
    auto host = withOverlay(1);
    EXPECT_EQ(host->drawOverlay(), kOfxStatReplyDefault);
    // The draw action still reached the probe: its message starts with "draw effect=ok".
    EXPECT_EQ(lastArgs(*host).rfind("draw effect=ok", 0), 0u);
}

}  // namespace

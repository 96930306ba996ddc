// The viewer overlay through the standalone host: what describe registers, what
// the draw action draws (from the draw suite's record), and every drag: hits,
// arithmetic, the one named edit per drag and each way a drag ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compositing/layer.h"
#include "host/support/bundle.h"
#include "host/support/render_setup.h"
#include "motion/track.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::DrawContext;
using quil::runner::DrawItem;
using quil::runner::DrawKind;
using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::KeyEvent;
using quil::runner::PenEvent;
using quil::test::startedHost;

constexpr int kW = 200, kH = 100;  // pixels; canonical units too (pixel aspect 1)

// Used as overlayHost's default argument, so each call builds fresh options and a test that edits
// its copy affects no other host.
HostOptions frameOptions() { return quil::test::pictureOptions(kW, kH); }

// A host with a version-`version` overlay, layer 1 a glass layer (its cross on
// its centre), viewer pixel scale `scale` on both axes.
std::unique_ptr<Host> overlayHost(int version, double scale = 1, HostOptions o = frameOptions()) {
    auto host = startedHost(std::move(o));
    host->setValue("layer1Material", 1);
    host->setValue("layer1X", 0.5);
    host->setValue("layer1Y", 0.5);
    // Both axes get the same scale because drawnCross reads only pixelScaleX when it turns a label
    // position back into a cross position.
    host->viewer().pixelScaleX = host->viewer().pixelScaleY = scale;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return void on failure, which this function
    // returning a pointer cannot do.
    EXPECT_EQ(host->createOverlay(version), kOfxStatOK);
    return host;
}

// Only the position is set; every other pen field keeps its default, so presses differ from one
// another by place alone.
PenEvent at(double x, double y) {
    PenEvent pen;
    pen.position = {x, y};
    return pen;
}

// The cross of layer `n` (1-based) as a version-2 overlay drew it: its
// "Layer n" label sits 12 pixels right of and 4 pixels above the cross.
bool crossOf(const DrawContext& context, int n, double scale, OfxPointD* cross) {
    // The first text item with the matching label wins. The 12 and 4 pixel offsets are screen
    // pixels, so they are multiplied by the scale: at scale 2 a label at (124, 58) gives the cross
    // (100, 50).
    for (const DrawItem& item : context.itemsOf(DrawKind::Text)) {
        if (item.text != "Layer " + std::to_string(n)) continue;
        *cross = {item.points[0].x - 12 * scale, item.points[0].y - 4 * scale};
        return true;
    }
    return false;
}

OfxPointD drawnCross(Host& host, int n) {
    DrawContext context;
    EXPECT_EQ(host.drawOverlay(&context), kOfxStatOK);
    // Starting at NaN means a missing label makes every later EXPECT_NEAR on the result fail
    // rather than pass against a zero point.
    OfxPointD cross{NAN, NAN};
    EXPECT_TRUE(crossOf(context, n, host.viewer().pixelScaleX, &cross)) << "no cross for layer " << n;
    return cross;
}

std::string trackOf(std::vector<quil::Motion> frames) {
    quil::Track track;
    // The track starts at frame 0 so its single motion is frame 0 of the stored track.
    track.start = 0;
    track.frames = std::move(frames);
    return track.encode();
}

std::vector<std::string> groupNames(const Host& host) {
    std::vector<std::string> names;
    // A still-open group is listed with " (open)", so comparing against a bare name such as "Move
    // foreground" also checks that the group was closed.
    for (const auto& g : host.undoGroups()) names.push_back(g.name + (g.open ? " (open)" : ""));
    return names;
}

TEST(OverlayDescribe, EntriesFollowTheHostsSuites) {
    struct Case {
        bool interact, draw, v1, v2;
    };
    // From the table: the version-1 entry needs only the interact suite, while version 2 needs
    // both the interact and the draw suite; without the interact suite neither is registered.
    for (const Case c : {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, false, false},
                         Case{false, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "interact " << c.interact << " draw " << c.draw);
        HostOptions o = frameOptions();
        o.interactSuite = c.interact;
        o.drawSuite = c.draw;
        auto host = startedHost(o);
        EXPECT_EQ(host->hasOverlayEntry(1), c.v1);
        EXPECT_EQ(host->hasOverlayEntry(2), c.v2);
    }
}

TEST(OverlayCreate, SlavesToEveryParameterItDraws) {
    auto host = overlayHost(2);
    const std::vector<std::string> slaves = host->overlaySlaves();
    // Index 0 is editLayer and index 15 is bottom; the 39 names from index 16 to 54 run from
    // layer1Enabled to layer3FlipV.
    ASSERT_EQ(slaves.size(), 55u);
    EXPECT_EQ(slaves.front(), "editLayer");
    EXPECT_EQ(slaves[15], "bottom");
    EXPECT_EQ(slaves[16], "layer1Enabled");
    EXPECT_EQ(slaves.back(), "layer3FlipV");
    // A change of a slaved parameter asks for a redraw.
    const int before = host->overlayRedraws().total();
    host->setValue("layer2X", 0.25);
    EXPECT_GT(host->overlayRedraws().total(), before);
}

TEST(OverlayOff, DrawsNothingAndLetsPressesThrough) {
    auto host = overlayHost(2);
    host->setValue("showOverlays", 0);
    DrawContext context;
    // kOfxStatReplyDefault hands both the draw and the press back to the host, so the press on the
    // cross starts no drag and opens no undo group.
    EXPECT_EQ(host->drawOverlay(&context), kOfxStatReplyDefault);
    EXPECT_TRUE(context.items().empty());
    EXPECT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatReplyDefault);  // right on the cross
    EXPECT_TRUE(host->undoGroups().empty());

    // Switching overlays off during a drag ends it, closing its edit.
    host->setValue("showOverlays", 1);
    ASSERT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatOK);
    // The drag ends when the parameter changes, before any motion, so layer1X is still at its
    // pen-down value of 0.5 and the group is already closed.
    host->setValue("showOverlays", 0);
    EXPECT_EQ(host->penMotion(at(kW / 2.0 + 10, kH / 2.0)), kOfxStatReplyDefault);
    EXPECT_EQ(groupNames(*host), std::vector<std::string>{"Move foreground"});
    EXPECT_DOUBLE_EQ(host->number("layer1X"), 0.5);
}

TEST(OverlayDraw, NeedsAFrameAScaleAndSomethingToDrawInto) {
    {
        auto host = overlayHost(2);
        EXPECT_EQ(host->drawOverlay(nullptr), kOfxStatReplyDefault);  // no draw context
    }
    for (double scale : {0.0, -1.0, double(NAN)}) {
        auto host = overlayHost(2);
        // Only the X scale is made invalid; Y stays at 1, so a single bad axis is enough to refuse
        // the draw.
        host->viewer().pixelScaleX = scale;
        DrawContext context;
        EXPECT_EQ(host->drawOverlay(&context), kOfxStatReplyDefault) << scale;
        EXPECT_TRUE(context.items().empty());
    }
    {
        // Version 1 on a thread without a current OpenGL context: nothing drawn, no crash.
        auto host = overlayHost(1);
        // Version 1 is called with no draw context because it draws through OpenGL directly.
        EXPECT_EQ(host->drawOverlay(), kOfxStatReplyDefault);
    }
}

TEST(OverlayDraw, VersionTwoLabelsAreTexts) {
    auto host = overlayHost(2);
    host->setValue("showROI", 1);
    host->setValue("layer2Enabled", 1);
    // 0.375 is shown as "Opacity 38%", that is 37.5 rounded up to a whole percent.
    host->setValue("layer1Opacity", 0.375);
    DrawContext context;
    ASSERT_EQ(host->drawOverlay(&context), kOfxStatOK);
    const std::vector<std::string> want = {"Tracking area", "Layer 1", "Scale", "Rotation", "Opacity 38%", "Layer 2"};
    EXPECT_EQ(context.texts(), want);
    // Two passes: a dark wide shadow under everything, then the coloured lines.
    for (const DrawItem& item : context.items()) {
        if (item.kind == DrawKind::Text) {
            // Texts are checked at the main pass's 1.5 width, since they never appear with the
            // shadow's width of 4.
            EXPECT_EQ(item.lineWidth, 1.5f) << "texts are drawn in the main pass only";
            continue;
        }
        EXPECT_EQ(item.kind, DrawKind::LineStrip);
        if (item.lineWidth == 4.0f) {
            EXPECT_FLOAT_EQ(item.colour.r, 0.05f);
            EXPECT_FLOAT_EQ(item.colour.a, 0.85f);
        } else {
            EXPECT_EQ(item.lineWidth, 1.5f);
        }
    }
    const auto strips = context.itemsOf(DrawKind::LineStrip);
    // Each pass draws the same strips, so the count must be even; per pass the edit layer gets
    // handles and a slider, and layer 2 only its cross.
    ASSERT_EQ(strips.size() % 2, 0u);
    // Per pass: the area, two strokes per cross, two per handle, four for the slider.
    EXPECT_EQ(strips.size() / 2, 1u + 2 * 2 + 2 * 2 + 4);
}

TEST(OverlayDraw, TrackingAreaRectangle) {
    auto host = overlayHost(2);
    host->setValue("showROI", 1);
    host->setValue("left", 0.1);
    host->setValue("top", 0.2);
    host->setValue("right", 0.7);
    host->setValue("bottom", 0.9);
    DrawContext context;
    ASSERT_EQ(host->drawOverlay(&context), kOfxStatOK);
    const DrawItem& rect = context.items().front();  // the shadow pass's; the main pass repeats it
    ASSERT_EQ(rect.points.size(), 5u);
    // Canonical y grows upward while top and bottom are measured from the picture's top: top 0.2
    // gives y = 0.8 * 100 = 80 and bottom 0.9 gives y = 10; left and right give x = 20 and 140.
    const double xl = 0.1 * kW, xr = 0.7 * kW, yt = 0.8 * kH, yb = 0.1 * kH;
    const OfxPointD want[5] = {{xl, yt}, {xr, yt}, {xr, yb}, {xl, yb}, {xl, yt}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(rect.points[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(rect.points[i].y, want[i].y, 1e-9);
    }
}

// Crosses sit on the layers' own positions without a track, and move with the
// camera, times each layer's parallax, once a track is stored.
TEST(OverlayCrosses, FollowTheCameraWithEachLayersParallax) {
    auto host = overlayHost(2);
    for (int n = 1; n <= 3; ++n) {
        const std::string p = "layer" + std::to_string(n);
        host->setValue(p + "Enabled", 1);
        host->setValue(p + "Material", 1);
        host->setValue(p + "X", 0.2 + 0.25 * n);
        host->setValue(p + "Y", 0.3 + 0.1 * n);
        host->setValue(p + "Parallax", 0.5 * n);
    }
    auto expected = [&](int n, const quil::Motion& camera) {
        quil::Layer l;
        l.x = 0.2 + 0.25 * n;
        l.y = 0.3 + 0.1 * n;
        l.parallax = 0.5 * n;
        // Positions are taken relative to the picture centre, with y scaled by the aspect 0.5 so
        // both axes are in units of the width.
        const double aspect = double(kH) / kW;
        const quil::Point p = quil::layerMotion(camera, l).apply({l.x - 0.5, (l.y - 0.5) * aspect});
        // Back to canonical units; y flips because the parameter grows downward. Without motion,
        // layer 1 at (0.45, 0.4) gives p = (-0.05, -0.05) and the cross (90, 60).
        return OfxPointD{(p.x + 0.5) * kW, kH / 2.0 - p.y * kW};
    };
    for (int n = 1; n <= 3; ++n) {
        const OfxPointD got = drawnCross(*host, n), want = expected(n, {});
        EXPECT_NEAR(got.x, want.x, 1e-6) << n;
        EXPECT_NEAR(got.y, want.y, 1e-6) << n;
    }
    const double r = 0.2;
    const quil::Motion camera{1.1 * std::cos(r), 1.1 * std::sin(r), 0.05, -0.03, 1};
    host->setValue("trackData", trackOf({camera}));
    host->setValue("motionMode", 0);  // position, rotation and zoom
    for (int n = 1; n <= 3; ++n) {
        const OfxPointD got = drawnCross(*host, n), want = expected(n, camera);
        EXPECT_NEAR(got.x, want.x, 1e-6) << n;
        EXPECT_NEAR(got.y, want.y, 1e-6) << n;
        const OfxPointD still = expected(n, {});
        // The camera must move each cross by more than one pixel; otherwise the equality checks
        // above could pass with the camera ignored.
        EXPECT_GT(std::hypot(got.x - still.x, got.y - still.y), 1) << "the cross must move with the camera";
    }
}

// Scale, rotation and opacity drags from the handles, at pixel scales 1 and 2.
TEST(OverlayDrags, HandleDragArithmetic) {
    struct Case {
        const char* why;
        double pressX, pressY;  // screen pixels from the cross
        double moveX;           // screen pixels the pen moves right (0: press only)
        const char* param;
        double want;
    };
    const double size = 0.6, angle = 10;
    // Scale multiplies by exp(pixels / 100); rotation adds one degree per pixel. The slider runs
    // from 48 pixels left to 48 right of the cross, 24 below it, so opacity = (pressX + 48) / 96:
    // -24 gives 0.25, 0 gives 0.5.
    const Case cases[] = {
        {"scale: 100 pixels right multiplies by e", 40, 0, 100, "layer1Size", size * std::exp(1.0)},
        {"scale: 50 pixels left divides by sqrt(e)", 40, 0, -50, "layer1Size", size * std::exp(-0.5)},
        {"scale: limited to 3", 40, 0, 1000, "layer1Size", 3},
        {"scale: limited to 0.02", 40, 0, -1000, "layer1Size", 0.02},
        {"scale: 9 pixels off the handle still hits", 49, 0, 100, "layer1Size", size * std::exp(1.0)},
        {"rotation: 90 pixels right adds 90 degrees", 0, 40, 90, "layer1Rotation", angle + 90},
        {"rotation: clamped at 360", 0, 40, 1000, "layer1Rotation", 360},
        {"rotation: clamped at -360", 0, 40, -1000, "layer1Rotation", -360},
        {"opacity: a click at the slider's left end", -48, -24, 0, "layer1Opacity", 0},
        {"opacity: a click at its right end", 48, -24, 0, "layer1Opacity", 1},
        {"opacity: a click at a quarter", -24, -24, 0, "layer1Opacity", 0.25},
        {"opacity: 8 pixels below the line still hits", 0, -32, 0, "layer1Opacity", 0.5},
        {"opacity: dragging past the end stops at 1", 0, -24, 500, "layer1Opacity", 1},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.why << " at pixel scale " << scale);
            auto host = overlayHost(2, scale);
            host->setValue("layer1Size", size);
            host->setValue("layer1Rotation", angle);
            host->setValue("layer1Opacity", 0.8);
            const double cx = kW / 2.0, cy = kH / 2.0;
            // Offsets are screen pixels, so they are multiplied by the scale; the results must be
            // the same at both scales.
            const PenEvent press = at(cx + c.pressX * scale, cy + c.pressY * scale);
            ASSERT_EQ(host->penDown(press), kOfxStatOK);
            if (c.moveX != 0) {
                // A motion halfway and then a pen-up at the full offset, so the value comes from
                // the pen-up position rather than from the last motion.
                ASSERT_EQ(host->penMotion(at(press.position.x + c.moveX * scale / 2, press.position.y)), kOfxStatOK);
                ASSERT_EQ(host->penUp(at(press.position.x + c.moveX * scale, press.position.y)), kOfxStatOK);
            } else {
                ASSERT_EQ(host->penUp(press), kOfxStatOK);
            }
            EXPECT_NEAR(host->number(c.param), c.want, 1e-9);
            // Each drag, whether a click or a motion, leaves exactly one undo group, closed by the
            // pen-up.
            ASSERT_EQ(host->undoGroups().size(), 1u);
            EXPECT_FALSE(host->undoGroups()[0].open);
        }
    }
}

// What a press hits, and the one named edit each drag makes.
TEST(OverlayDrags, PressTargetsAndEditNames) {
    struct Case {
        const char* why;
        int editLayer;          // 0-based
        double dx, dy;          // screen pixels from layer 1's cross
        quil::runner::Status want;
        const char* group;      // nullptr: no edit
        int editLayerAfter;
    };
    // Layer 2's cross lies 80 pixels left of layer 1's; presses near layer 1 come
    // from the left, away from layer 2's handles at both pixel scales.
    const Case cases[] = {
        {"scale handle", 0, 40, 0, kOfxStatOK, "Transform foreground", 0},
        {"rotation handle", 0, 0, 40, kOfxStatOK, "Transform foreground", 0},
        {"slider", 0, 0, -24, kOfxStatOK, "Change foreground opacity", 0},
        {"slider missed 9 pixels below its line", 0, 0, -33, kOfxStatReplyDefault, nullptr, 0},
        {"own cross", 0, 5, 5, kOfxStatOK, "Move foreground", 0},
        {"13 pixels from another layer's cross", 1, -13, 0, kOfxStatOK, "Move foreground", 0},
        {"15 pixels from another layer's cross", 1, -15, 0, kOfxStatReplyDefault, nullptr, 1},
        {"13.9 pixels diagonally still reaches", 1, -13.9 / std::sqrt(2.0), -13.9 / std::sqrt(2.0), kOfxStatOK,
         "Move foreground", 0},
        {"empty viewer", 0, -60, 30, kOfxStatReplyDefault, nullptr, 0},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.why << " at pixel scale " << scale);
            auto host = overlayHost(2, scale);
            host->setValue("layer2Enabled", 1);
            host->setValue("layer2Material", 1);
            host->setValue("layer2X", 0.1);
            host->setValue("layer2Y", 0.5);
            host->setValue("editLayer", c.editLayer);
            const quil::runner::Status status = host->penDown(at(kW / 2.0 + c.dx * scale, kH / 2.0 + c.dy * scale));
            EXPECT_EQ(status, c.want);
            EXPECT_EQ(host->integer("editLayer"), c.editLayerAfter);
            // The pen-up is sent even when the press missed, so an unhandled press must not leave
            // a group behind either.
            host->penUp(at(kW / 2.0 + c.dx * scale, kH / 2.0 + c.dy * scale));
            if (c.group) {
                EXPECT_EQ(groupNames(*host), std::vector<std::string>{c.group});
            } else {
                EXPECT_TRUE(host->undoGroups().empty());
            }
        }
    }
}

TEST(OverlayDrags, MoveUnderTwiceTheZoomIsHalfThePenDisplacement) {
    auto host = overlayHost(2);
    host->setValue("trackData", trackOf({quil::Motion{2, 0, 0, 0, 1}}));
    // With a zoom of 2 and the layer at the centre, a pen displacement is divided by the zoom
    // before it is written.
    host->setValue("motionMode", 3);
    // Under the zoom the cross of a layer at the centre stays at the centre.
    const OfxPointD cross = drawnCross(*host, 1);
    ASSERT_NEAR(cross.x, kW / 2.0, 1e-9);
    ASSERT_EQ(host->penDown(at(cross.x, cross.y)), kOfxStatOK);
    ASSERT_EQ(host->penUp(at(cross.x + 20, cross.y - 10)), kOfxStatOK);
    // 20 pixels right gives 20 / 200 / 2 = 0.05 in X; 10 pixels down (canonical y minus 10) raises
    // the downward-growing Y by 10 / 100 / 2 = 0.05.
    EXPECT_NEAR(host->number("layer1X"), 0.5 + 20.0 / kW / 2, 1e-12);
    EXPECT_NEAR(host->number("layer1Y"), 0.5 + 10.0 / kH / 2, 1e-12);
    // And the cross is under the pen again.
    const OfxPointD after = drawnCross(*host, 1);
    // The cross lands back under the pen, at the full 20 and 10 pixel displacement, not the halved
    // one.
    EXPECT_NEAR(after.x, cross.x + 20, 1e-9);
    EXPECT_NEAR(after.y, cross.y - 10, 1e-9);
}

// A long drag computes every step from the pen-down values: the result depends
// on the last pen position only, not on the path.
TEST(OverlayDrags, DoNotDrift) {
    auto host = overlayHost(2);
    host->setValue("layer1Size", 1.0);
    ASSERT_EQ(host->penDown(at(kW / 2.0 + 40, kH / 2.0)), kOfxStatOK);
    // The motions wander as far as 130 pixels right of the centre and 30 up; a drag that added
    // each step onto the last value could pick up errors along that path.
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(host->penMotion(at(kW / 2.0 + 40 + 3 * i, kH / 2.0 + i)), kOfxStatOK);
    ASSERT_EQ(host->penUp(at(kW / 2.0 + 40 + 50, kH / 2.0)), kOfxStatOK);
    // The pen-up is 50 pixels right of the press, so the size is exp(50 / 100) = exp(0.5) times
    // its pen-down value of 1.
    EXPECT_NEAR(host->number("layer1Size"), 1.0 * std::exp(0.5), 1e-9);
}

// Every way a drag ends closes its one edit exactly once.
TEST(OverlayDrags, EveryEndClosesTheOneEdit) {
    enum class End { PenUp, Escape, LoseFocus, TimeChange, OverlaysOff, Destroy };
    struct Case {
        const char* why;
        End end;
        double wantX;  // layer1X afterwards; the pen moved 20 pixels right before the end
    };
    // 20 pixels of a 200-pixel-wide picture raise layer1X by 0.1, to 0.6.
    const double moved = 0.5 + 20.0 / kW;
    const Case cases[] = {
        {"pen-up", End::PenUp, moved},
        {"Escape restores the pen-down position", End::Escape, 0.5},
        {"losing focus keeps what was written", End::LoseFocus, moved},
        {"a time change", End::TimeChange, moved},
        {"overlays switched off", End::OverlaysOff, moved},
        {"the overlay's destruction", End::Destroy, moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = overlayHost(2);
        ASSERT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatOK);
        ASSERT_EQ(host->penMotion(at(kW / 2.0 + 20, kH / 2.0)), kOfxStatOK);
        switch (c.end) {
            case End::PenUp: EXPECT_EQ(host->penUp(at(kW / 2.0 + 20, kH / 2.0)), kOfxStatOK); break;
            case End::Escape: {
                KeyEvent esc;
                esc.keySym = kOfxKey_Escape;
                EXPECT_EQ(host->keyDown(esc), kOfxStatOK);
                break;
            }
            case End::LoseFocus: EXPECT_EQ(host->loseFocus(), kOfxStatOK); break;
            case End::TimeChange:
                host->setTime(5);
                // After the time change the drag is over, so the next motion is not handled and
                // layer1X keeps the value written before it.
                EXPECT_EQ(host->penMotion(at(kW / 2.0 + 60, kH / 2.0)), kOfxStatReplyDefault);
                break;
            case End::OverlaysOff:
                host->setValue("showOverlays", 0);
                EXPECT_EQ(host->penMotion(at(kW / 2.0 + 60, kH / 2.0)), kOfxStatReplyDefault);
                // Overlays are switched back on so the checks below test that the drag itself, and
                // not just the overlay, is gone.
                host->setValue("showOverlays", 1);
                break;
            case End::Destroy: EXPECT_EQ(host->destroyOverlay(), kOfxStatOK); break;
        }
        EXPECT_NEAR(host->number("layer1X"), c.wantX, 1e-12);
        EXPECT_EQ(groupNames(*host), std::vector<std::string>{"Move foreground"});
        // Nothing of the drag is left: later events are not handled and write nothing.
        if (host->hasOverlay()) {
            EXPECT_EQ(host->penMotion(at(kW / 2.0 + 80, kH / 2.0)), kOfxStatReplyDefault);
            EXPECT_EQ(host->penUp(at(kW / 2.0 + 80, kH / 2.0)), kOfxStatReplyDefault);
            KeyEvent esc;
            esc.keySym = kOfxKey_Escape;
            EXPECT_EQ(host->keyDown(esc), kOfxStatReplyDefault);
        }
        EXPECT_NEAR(host->number("layer1X"), c.wantX, 1e-12);
        // The later events open no second group, and no ending reports a host error, such as a
        // group closed twice.
        EXPECT_EQ(host->undoGroups().size(), 1u);
        EXPECT_TRUE(host->hostErrors().empty());
    }
}

TEST(OverlayDrags, EscapeRestoresWhatEachDragChanged) {
    struct Case {
        double pressX, pressY;
        const char* param;
        double start;
    };
    const Case cases[] = {
        {40, 0, "layer1Size", 0.7}, {0, 40, "layer1Rotation", 15}, {10, -24, "layer1Opacity", 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        auto host = overlayHost(2);
        host->setValue(c.param, c.start);
        // The opacity press at 10 pixels right on the slider line sets 58 / 96 at once, and the
        // 30-pixel motion moves it further.
        ASSERT_EQ(host->penDown(at(kW / 2.0 + c.pressX, kH / 2.0 + c.pressY)), kOfxStatOK);
        ASSERT_EQ(host->penMotion(at(kW / 2.0 + c.pressX + 30, kH / 2.0 + c.pressY)), kOfxStatOK);
        // The drag must change the value first, or restoring it on Escape would prove nothing.
        EXPECT_NE(host->number(c.param), c.start);
        KeyEvent esc;
        esc.keySym = kOfxKey_Escape;
        ASSERT_EQ(host->keyDown(esc), kOfxStatOK);
        EXPECT_DOUBLE_EQ(host->number(c.param), c.start);
        ASSERT_EQ(host->undoGroups().size(), 1u);
        EXPECT_FALSE(host->undoGroups()[0].open);
    }
}

TEST(OverlayKeys, OnlyEscapeDuringADragIsHandled) {
    auto host = overlayHost(2);
    KeyEvent esc, other;
    esc.keySym = kOfxKey_Escape;
    other.keySym = 'a';
    // With no drag running, Escape is handed back to the host.
    EXPECT_EQ(host->keyDown(esc), kOfxStatReplyDefault);
    ASSERT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatOK);
    EXPECT_EQ(host->keyDown(other), kOfxStatReplyDefault);
    EXPECT_EQ(host->keyUp(esc), kOfxStatReplyDefault);
    EXPECT_EQ(host->keyRepeat(esc), kOfxStatReplyDefault);
    // The group is still open, so none of the unhandled keys ended the drag.
    EXPECT_TRUE(host->undoGroups()[0].open);
}

// Failed reads and a broken stored track abort the action: nothing drawn or written.
TEST(OverlayFailures, AbortWithoutWriting) {
    {
        HostOptions o = frameOptions();
        auto host = overlayHost(2, 1, o);
        // The track text is malformed; reading it fails, so drawing and pressing stop before
        // anything is drawn or any group is opened.
        host->setValue("trackData", std::string("QUIL1 nonsense"));
        DrawContext context;
        EXPECT_EQ(host->drawOverlay(&context), kOfxStatReplyDefault);
        EXPECT_TRUE(context.items().empty());
        EXPECT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatReplyDefault);
        EXPECT_TRUE(host->undoGroups().empty());
    }
    for (const char* failing : {"editLayer", "layer1X", "smoothing"}) {
        SCOPED_TRACE(failing);
        auto host = overlayHost(2);
        // Each listed parameter read fails in turn; any one of them makes both the draw and the
        // press give up without a partial draw or an edit.
        host->options().failingReads = {failing};
        DrawContext context;
        EXPECT_EQ(host->drawOverlay(&context), kOfxStatReplyDefault);
        EXPECT_TRUE(context.items().empty());
        EXPECT_EQ(host->penDown(at(kW / 2.0, kH / 2.0)), kOfxStatReplyDefault);
        EXPECT_TRUE(host->undoGroups().empty());
    }
}

}  // namespace

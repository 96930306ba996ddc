// Drawing the overlay: the tracking area, a cross per enabled layer, and the
// edit layer's scale and rotation handles and opacity slider. One description of
// the picture, two painters: legacy OpenGL immediate mode into the host's
// current context (version 1, labels as seven-segment digits) and the host's
// draw suite (version 2, labels as text).
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/overlay.h"
#include "host/state.h"

namespace quil::host {

namespace {

struct Colour {
    float r, g, b, a;
};

// Under everything, wider, so the lines read on any picture.
constexpr Colour kShadow{0.05f, 0.05f, 0.05f, 0.85f};
constexpr float kShadowWidth = 4;
constexpr float kMainWidth = 1.5f;
constexpr Colour kEditColour{0.78f, 0.89f, 0.59f, 1};   // the edit layer and the tracking area
constexpr Colour kOtherColour{0.9f, 0.9f, 0.9f, 1};     // the other layers

// Draw-suite text alignment: left and bottom; left and vertically centred.
constexpr int kAlignLeftBottom = kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentBottom;
constexpr int kAlignLeftMiddle = kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentCenterV;

// Glyph size and advance of viewerNumber, screen pixels.
constexpr double kDigitWidth = 5, kDigitHeight = 8, kDigitAdvance = 8;

class Painter {
public:
    virtual ~Painter() = default;
    virtual void colour(Colour c) = 0;
    virtual void lineWidth(float width) = 0;
    // An open polyline; a closed shape repeats its first point at the end.
    virtual void strip(const Point* points, int count) = 0;
    // Version 1: a number in seven-segment digits; returns where the next glyph starts.
    virtual double number(int value, double x, double y, double sx, double sy) = 0;
    // Version 2: a text label.
    virtual void text(const std::string& label, Point at, int alignment) = 0;

    template <std::size_t N>
    void strip(const std::array<Point, N>& points) {
        strip(points.data(), int(N));
    }
};

class GLPainter final : public Painter {
public:
    void colour(Colour c) override { glColor4f(c.r, c.g, c.b, c.a); }
    void lineWidth(float width) override { glLineWidth(width); }
    void strip(const Point* points, int count) override {
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < count; ++i) glVertex2d(points[i].x, points[i].y);
        glEnd();
    }
    double number(int value, double x, double y, double sx, double sy) override {
        return viewerNumber(value, x, y, sx, sy);
    }
    void text(const std::string&, Point, int) override {}
};

class SuitePainter final : public Painter {
public:
    explicit SuitePainter(OfxDrawContextHandle context) : context_(context) {}
    void colour(Colour c) override {
        const OfxRGBAColourF colour{c.r, c.g, c.b, c.a};
        state.drawSuite->setColour(context_, &colour);
    }
    void lineWidth(float width) override { state.drawSuite->setLineWidth(context_, width); }
    void strip(const Point* points, int count) override {
        OfxPointD buffer[8];
        const int n = std::min(count, 8);
        for (int i = 0; i < n; ++i) buffer[i] = {points[i].x, points[i].y};
        state.drawSuite->draw(context_, kOfxDrawPrimitiveLineStrip, buffer, n);
    }
    double number(int, double x, double, double, double) override { return x; }
    void text(const std::string& label, Point at, int alignment) override {
        const OfxPointD position{at.x, at.y};
        state.drawSuite->drawText(context_, label.c_str(), &position, alignment);
    }

private:
    OfxDrawContextHandle context_;
};

// Saves every OpenGL attribute for the overlay's drawing and restores them on
// every way out.
class GLAttributes {
public:
    GLAttributes() {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~GLAttributes() { glPopAttrib(); }
    GLAttributes(const GLAttributes&) = delete;
    GLAttributes& operator=(const GLAttributes&) = delete;
};

// A context is current when the driver answers a version string; without one,
// GLVND's dispatch answers null and draws nothing.
bool glContextCurrent() { return glGetString(GL_VERSION) != nullptr; }

// Nearest integer, halves away from zero.
long roundedPercent(double opacity) { return std::lround(100 * opacity); }

// Everything the overlay draws at one time, read before either pass.
struct Scene {
    bool roi = false;
    double left = 0, top = 0, right = 1, bottom = 1;  // fractions of the frame
    int edit = 0;
    bool enabled[3] = {false, false, false};
    Point handle[3];
    double editOpacity = 1;
};

void drawPass(Painter& paint, const Scene& scene, const ViewerFrame& frame, double sx, double sy, bool shadow,
              bool labels) {
    paint.lineWidth(shadow ? kShadowWidth : kMainWidth);
    auto colour = [&](Colour c) { paint.colour(shadow ? kShadow : c); };

    if (scene.roi) {
        colour(kEditColour);
        const double xl = frame.x + frame.width * scene.left, xr = frame.x + frame.width * scene.right;
        const double yt = frame.y + frame.height * (1 - scene.top);
        const double yb = frame.y + frame.height * (1 - scene.bottom);
        paint.strip(std::array<Point, 5>{{{xl, yt}, {xr, yt}, {xr, yb}, {xl, yb}, {xl, yt}}});
        if (labels) paint.text("Tracking area", {xl, yt + 8 * sy}, kAlignLeftBottom);
    }

    for (int i = 0; i < 3; ++i) {
        if (!scene.enabled[i]) continue;
        const Point h = scene.handle[i];
        const bool edit = i == scene.edit;
        colour(edit ? kEditColour : kOtherColour);

        paint.strip(std::array<Point, 2>{{{h.x - 8 * sx, h.y}, {h.x + 8 * sx, h.y}}});
        paint.strip(std::array<Point, 2>{{{h.x, h.y - 8 * sy}, {h.x, h.y + 8 * sy}}});
        const Point label{h.x + 12 * sx, h.y + 4 * sy};
        paint.number(i + 1, label.x, label.y, sx, sy);
        if (labels) paint.text("Layer " + std::to_string(i + 1), label, kAlignLeftBottom);
        if (!edit) continue;

        // Scale handle: a stem and a square of half-size 5 pixels, 40 pixels right.
        const Point s{h.x + 40 * sx, h.y};
        paint.strip(std::array<Point, 2>{{{h.x + 10 * sx, h.y}, {h.x + 35 * sx, h.y}}});
        paint.strip(std::array<Point, 5>{{{s.x - 5 * sx, s.y - 5 * sy},
                                          {s.x + 5 * sx, s.y - 5 * sy},
                                          {s.x + 5 * sx, s.y + 5 * sy},
                                          {s.x - 5 * sx, s.y + 5 * sy},
                                          {s.x - 5 * sx, s.y - 5 * sy}}});
        if (labels) paint.text("Scale", {h.x + 49 * sx, h.y}, kAlignLeftMiddle);

        // Rotation handle: a stem and a diamond of half-diagonal 6 pixels, 40 pixels up.
        const Point r{h.x, h.y + 40 * sy};
        paint.strip(std::array<Point, 2>{{{h.x, h.y + 10 * sy}, {h.x, h.y + 34 * sy}}});
        paint.strip(std::array<Point, 5>{
            {{r.x, r.y - 6 * sy}, {r.x + 6 * sx, r.y}, {r.x, r.y + 6 * sy}, {r.x - 6 * sx, r.y}, {r.x, r.y - 6 * sy}}});
        if (labels) paint.text("Rotation", {h.x + 10 * sx, h.y + 40 * sy}, kAlignLeftMiddle);

        // Opacity slider, 24 pixels below: track, end ticks, knob and its value.
        const double ys = h.y - 24 * sy;
        const double x0 = h.x - 48 * sx, x1 = h.x + 48 * sx;
        const double knob = x0 + 96 * sx * scene.editOpacity;
        paint.strip(std::array<Point, 2>{{{x0, ys}, {x1, ys}}});
        paint.strip(std::array<Point, 2>{{{x0, ys - 3 * sy}, {x0, ys + 3 * sy}}});
        paint.strip(std::array<Point, 2>{{{x1, ys - 3 * sy}, {x1, ys + 3 * sy}}});
        paint.strip(std::array<Point, 2>{{{knob, ys - 6 * sy}, {knob, ys + 6 * sy}}});
        const long percent = roundedPercent(scene.editOpacity);
        const double xe = paint.number(int(percent), h.x + 56 * sx, ys - 4 * sy, sx, sy);
        if (xe != h.x + 56 * sx)  // digits were drawn: a slash stands for the percent sign
            paint.strip(std::array<Point, 2>{{{xe, ys - 4 * sy}, {xe + 5 * sx, ys + 4 * sy}}});
        if (labels) paint.text("Opacity " + std::to_string(percent) + "%", {h.x + 56 * sx, ys}, kAlignLeftMiddle);
    }
}

// Segments of a seven-segment glyph, in the order top, upper right, lower
// right, bottom, lower left, upper left, middle; bit k lit for segment k.
constexpr unsigned char kDigitSegments[10] = {
    0b0111111,  // 0: all but the middle
    0b0000110,  // 1
    0b1011011,  // 2: top, upper right, middle, lower left, bottom
    0b1001111,  // 3: top, upper right, middle, lower right, bottom
    0b1100110,  // 4: upper left, middle, upper right, lower right
    0b1101101,  // 5: top, upper left, middle, lower right, bottom
    0b1111101,  // 6: as 5 plus lower left
    0b0000111,  // 7: top, upper right, lower right
    0b1111111,  // 8
    0b1101111,  // 9: as 8 without lower left
};

}  // namespace

double viewerNumber(int value, double x, double y, double sx, double sy) {
    const std::string digits = std::to_string(std::abs(static_cast<long long>(value)));
    const double w = kDigitWidth * sx, h = kDigitHeight * sy, m = h / 2;
    glBegin(GL_LINES);
    if (value < 0) {
        glVertex2d(x, y + m);
        glVertex2d(x + w, y + m);
        x += kDigitAdvance * sx;
    }
    for (const char c : digits) {
        const unsigned lit = kDigitSegments[c - '0'];
        // (from, to) of each segment relative to the glyph's lower-left corner.
        const double seg[7][4] = {
            {0, h, w, h}, {w, h, w, m}, {w, m, w, 0}, {0, 0, w, 0}, {0, m, 0, 0}, {0, h, 0, m}, {0, m, w, m},
        };
        for (int k = 0; k < 7; ++k) {
            if (!(lit & (1u << k))) continue;
            glVertex2d(x + seg[k][0], y + seg[k][1]);
            glVertex2d(x + seg[k][2], y + seg[k][3]);
        }
        x += kDigitAdvance * sx;
    }
    glEnd();
    return x;
}

OfxStatus viewerDraw(ViewerInteract& interact, Instance& instance, OfxPropertySetHandle inArgs) {
    if (!inArgs) return kOfxStatReplyDefault;
    double time = 0;
    state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    if (instance.choice("showOverlays", time) == 0) return kOfxStatReplyDefault;

    const ViewerFrame frame = viewerFrame(instance, time);
    if (!frame.valid()) return kOfxStatReplyDefault;
    double scale[2] = {1, 1};
    if (state.prop->propGetDoubleN(inArgs, kOfxInteractPropPixelScale, 2, scale) != kOfxStatOK) scale[0] = scale[1] = 1;
    const double sx = scale[0], sy = scale[1];
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0) return kOfxStatReplyDefault;

    OfxDrawContextHandle context = nullptr;
    if (interact.drawSuite) {
        void* pointer = nullptr;
        if (!state.drawSuite ||
            state.prop->propGetPointer(inArgs, kOfxInteractPropDrawContext, 0, &pointer) != kOfxStatOK || !pointer)
            return kOfxStatReplyDefault;
        context = static_cast<OfxDrawContextHandle>(pointer);
    } else if (!glContextCurrent()) {
        return kOfxStatReplyDefault;
    }

    // Read every value first, so a failed read draws nothing.
    Scene scene;
    const Motion motion = viewerMotion(interact, instance, time);
    scene.edit = std::clamp(instance.choice("editLayer", time), 0, 2);
    scene.roi = instance.choice("showROI", time) != 0;
    if (scene.roi) {
        scene.left = instance.number("left", time);
        scene.top = instance.number("top", time);
        scene.right = instance.number("right", time);
        scene.bottom = instance.number("bottom", time);
    }
    for (int i = 0; i < 3; ++i) {
        scene.enabled[i] = instance.choice("layer" + std::to_string(i + 1) + "Enabled", time) != 0;
        if (scene.enabled[i]) scene.handle[i] = viewerHandle(instance, i, time, frame, motion);
    }
    if (scene.enabled[scene.edit]) scene.editOpacity = viewerLayer(instance, scene.edit, time).opacity;

    if (interact.drawSuite) {
        SuitePainter paint(context);
        drawPass(paint, scene, frame, sx, sy, true, false);
        drawPass(paint, scene, frame, sx, sy, false, true);
    } else {
        const GLAttributes saved;
        GLPainter paint;
        drawPass(paint, scene, frame, sx, sy, true, false);
        drawPass(paint, scene, frame, sx, sy, false, false);
    }
    return kOfxStatOK;
}

}  // namespace quil::host

#include "runner/gl/overlay_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quil::runner {

namespace {

[[noreturn]] void unavailable(const std::string& why) {
    throw std::runtime_error("Cannot draw the version-1 overlay: " + why + ".");
}

// An EGL display, context and pbuffer current on this thread for its lifetime.
class OffscreenContext {
public:
    OffscreenContext(int width, int height) {
        auto platformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (platformDisplay) display_ = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY) display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display_ == EGL_NO_DISPLAY) unavailable("no EGL display");
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display_, &major, &minor)) {  // again on an initialised display: no effect
            display_ = EGL_NO_DISPLAY;
            unavailable("EGL cannot be initialised (no driver)");
        }
        if (!eglBindAPI(EGL_OPENGL_API)) unavailable("EGL offers no desktop OpenGL");
        const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                  EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, attribs, &config, 1, &count) || count < 1)
            unavailable("no EGL configuration with an OpenGL pbuffer");
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config, size);
        if (surface_ == EGL_NO_SURFACE) unavailable("no pbuffer of " + std::to_string(width) + " x " + std::to_string(height));
        // No profile requested: a compatibility context, which keeps the
        // immediate-mode calls version-1 overlays make.
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
        if (context_ == EGL_NO_CONTEXT) unavailable("no OpenGL context");
        if (!eglMakeCurrent(display_, surface_, surface_, context_)) unavailable("the OpenGL context cannot be made current");
    }
    ~OffscreenContext() {
        if (display_ == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
        // The display stays initialised, as a viewer's does for the life of the
        // program: terminating it unloads the driver, which strands the memory
        // the driver still holds, and the next drawing would load it again.
        // EGL keeps per-thread state (the bound API, the last error) until it
        // is released.
        eglReleaseThread();
    }
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace

Status drawOverlayGL(Host& host, HostImage& image, const RasterMapping& m) {
    if (!host.hasOverlay()) throw std::runtime_error("There is no overlay.");
    if (image.empty()) return kOfxStatReplyDefault;
    const OfxRectI b = image.bounds();
    const int w = image.width(), h = image.height();
    OffscreenContext context(w, h);

    // The picture becomes the framebuffer: rows bottom-up, tightly packed.
    std::vector<float> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) pixels[(std::size_t(y) * w + x) * 4 + c] = image.pixel(b.x1 + x, b.y1 + y)[c];
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRasterPos2i(0, 0);
    glDrawPixels(w, h, GL_RGBA, GL_FLOAT, pixels.data());

    // Canonical coordinates over the image: the inverse of the mapping.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho((b.x1 - m.offsetX) / m.scaleX, (b.x2 - m.offsetX) / m.scaleX, (b.y1 - m.offsetY) / m.scaleY,
            (b.y2 - m.offsetY) / m.scaleY, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    glLineWidth(1);
    const Status status = host.drawOverlay(nullptr);
    glFinish();
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, pixels.data());
    if (glGetError() != GL_NO_ERROR) unavailable("the pixels cannot be read back");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) image.pixel(b.x1 + x, b.y1 + y)[c] = pixels[(std::size_t(y) * w + x) * 4 + c];
    return status;
}

}  // namespace quil::runner

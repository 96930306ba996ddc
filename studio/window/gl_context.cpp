/*
 * Captures and reinstates the host's GL binding. current records the context of both GLX and EGL,
 * and for an API that has one current, its display and drawables. restore unbinds both APIs, then
 * rebinds the GLX record when it has one and otherwise the EGL one.
 */
#include "studio/window/gl_context.h"

#include <EGL/egl.h>
#include <GL/glx.h>

namespace quil::window {

HostContext HostContext::current() {
    HostContext c;
    c.glxContext_ = glXGetCurrentContext();
    if (c.glxContext_) {
        c.glxDisplay_ = glXGetCurrentDisplay();
        c.glxDraw_ = glXGetCurrentDrawable();
        c.glxRead_ = glXGetCurrentReadDrawable();
    }
    c.eglContext_ = eglGetCurrentContext();
    if (c.eglContext_ != EGL_NO_CONTEXT) {
        c.eglDisplay_ = eglGetCurrentDisplay();
        c.eglDraw_ = eglGetCurrentSurface(EGL_DRAW);
        c.eglRead_ = eglGetCurrentSurface(EGL_READ);
    }
    return c;
}

void HostContext::release() {
    // Each API is unbound only when it has a context current, so an API with nothing bound is left
    // alone.
    if (Display* d = glXGetCurrentDisplay(); d && glXGetCurrentContext())
        glXMakeContextCurrent(d, None, None, nullptr);
    if (EGLDisplay d = eglGetCurrentDisplay(); d != EGL_NO_DISPLAY && eglGetCurrentContext() != EGL_NO_CONTEXT)
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void HostContext::restore() const {
    release();
    if (glxContext_ && glxDisplay_)
        glXMakeContextCurrent(static_cast<Display*>(glxDisplay_), glxDraw_, glxRead_,
                              static_cast<GLXContext>(glxContext_));
    else if (eglContext_ != EGL_NO_CONTEXT && eglDisplay_)
        eglMakeCurrent(eglDisplay_, eglDraw_, eglRead_, eglContext_);
}

}  // namespace quil::window

#pragma once
// The OpenGL context a host has current on the calling thread, kept while one of
// the plug-in's windows draws and made current again afterwards. Hosts on Linux
// use GLX or EGL; both are looked at (a thread has at most one of them current
// that matters to the host, but keeping both costs nothing).
namespace quil::window {

class HostContext {
public:
    // What is current now (nothing current is a valid state too).
    static HostContext current();
    // Leaves no GLX or EGL context current on the thread. Needed before a
    // window makes its own GLX context current: the GL dispatch refuses a
    // thread a context of one API while one of the other is current.
    static void release();
    // Makes the kept context current again with its drawables; with nothing
    // kept, leaves no GLX or EGL context current.
    void restore() const;

private:
    void* glxDisplay_ = nullptr;
    unsigned long glxDraw_ = 0, glxRead_ = 0;
    void* glxContext_ = nullptr;
    void* eglDisplay_ = nullptr;
    void* eglDraw_ = nullptr;
    void* eglRead_ = nullptr;
    void* eglContext_ = nullptr;
};

}  // namespace quil::window

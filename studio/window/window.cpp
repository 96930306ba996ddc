#include "studio/window/window.h"

#include <unistd.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "image/png_write.h"
#include "studio/window/gl_context.h"

namespace quil::window {

namespace {

// The last GLFW error code while one of our calls runs (main thread only).
int lastGlfwError = 0;
void noteGlfwError(int code, const char*) { lastGlfwError = code; }

// Glyphs the windows' texts use: Latin-1 (·, °, ×) plus the en and em dashes
// and the ellipsis.
const ImWchar kGlyphs[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2026, 0x2026, 0};

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Everything a window changes on the calling thread, and puts back.
struct Saved {
    HostContext gl = HostContext::current();
    ImGuiContext* imgui = ImGui::GetCurrentContext();
    GLFWerrorfun errors = glfwSetErrorCallback(noteGlfwError);

    void restore(ImGuiContext* own) const {
        gl.restore();
        ImGui::SetCurrentContext(imgui == own ? nullptr : imgui);
        glfwSetErrorCallback(errors);
    }
};

}  // namespace

bool onMainThread() { return gettid() == getpid(); }

bool displayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// This window's GL, ImGui and GLFW-error state current for the lifetime of the
// scope; the caller's back afterwards.
class Window::Scope {
public:
    explicit Scope(Window& w) : own_(w.imgui_) {
        HostContext::release();
        glfwMakeContextCurrent(w.glfw_);
        ImGui::SetCurrentContext(w.imgui_);
    }
    ~Scope() {
        glfwMakeContextCurrent(nullptr);
        saved_.restore(own_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Saved saved_;
    ImGuiContext* own_;
};

std::unique_ptr<Window> Window::open(const std::string& title, float width, float height, const Setup& setup) {
    std::vector<ScriptStep> steps = parseScript(setup.script);
    if (!onMainThread() || !displayNamed()) return nullptr;

    const Saved saved;
    HostContext::release();
    std::unique_ptr<Window> w(new Window);
    w->setup_ = setup;
    w->steps_ = std::move(steps);
    w->width_ = width;
    w->height_ = height;

    // A process that runs GLFW itself keeps it: it is neither initialised nor
    // terminated here then.
    lastGlfwError = 0;
    glfwGetTime();
    w->ownsGlfw_ = lastGlfwError == GLFW_NOT_INITIALIZED;
    if (w->ownsGlfw_ && !glfwInit()) {
        saved.restore(nullptr);
        return nullptr;
    }
    float sx = 1, sy = 1;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor) glfwGetMonitorContentScale(monitor, &sx, &sy);
    w->scale_ = std::clamp(sx, 0.5f, 4.0f);
    if (monitor) {
        // A window larger than the work area (less a margin for the title bar)
        // is drawn smaller as a whole: every length scales with scale_.
        int x = 0, y = 0, mw = 0, mh = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &mw, &mh);
        if (mw > 0 && mh > 0)
            w->scale_ = std::max(0.25f, std::min({w->scale_, float(mw) / width, float(mh - 40) / height}));
    }

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    const int pw = int(width * w->scale_ + 0.5f), ph = int(height * w->scale_ + 0.5f);
    w->glfw_ = glfwCreateWindow(pw, ph, title.c_str(), nullptr, nullptr);
    glfwDefaultWindowHints();
    if (!w->glfw_) {
        if (w->ownsGlfw_) glfwTerminate();
        saved.restore(nullptr);
        return nullptr;
    }
    if (monitor) {
        int x = 0, y = 0, mw = 0, mh = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &mw, &mh);
        if (mw > 0 && mh > 0) glfwSetWindowPos(w->glfw_, x + (mw - pw) / 2, y + (mh - ph) / 2);
    }
    glfwShowWindow(w->glfw_);
    glfwMakeContextCurrent(w->glfw_);
    // Frames are paced by the loops that draw them (the analysis, timers), never
    // by the screen's refresh.
    glfwSwapInterval(0);

    w->imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no files of Dear ImGui's own
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(w->scale_);
    std::error_code ec;
    const bool haveFont = !setup.fontPath.empty() && std::filesystem::is_regular_file(setup.fontPath, ec);
    for (Font f : {Font::Regular, Font::Info, Font::Small, Font::Note}) {
        const float pixels = float(int(f)) * w->scale_;
        ImFont* font = nullptr;
        if (haveFont) font = io.Fonts->AddFontFromFileTTF(setup.fontPath.c_str(), pixels, nullptr, kGlyphs);
        if (!font) {
            ImFontConfig config;
            config.SizePixels = pixels;
            font = io.Fonts->AddFontDefault(&config);
        }
        w->fonts_[int(f)] = font;
    }
    const bool ok = ImGui_ImplGlfw_InitForOpenGL(w->glfw_, true) && ImGui_ImplOpenGL3_Init("#version 330 core");
    glfwMakeContextCurrent(nullptr);
    saved.restore(w->imgui_);
    if (!ok) return nullptr;  // the destructor takes down what was made
    return w;
}

Window::~Window() {
    const Saved saved;
    HostContext::release();
    if (glfw_) glfwMakeContextCurrent(glfw_);
    if (imgui_) {
        ImGui::SetCurrentContext(imgui_);
        if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
        if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(imgui_);
    }
    glfwMakeContextCurrent(nullptr);
    if (glfw_) glfwDestroyWindow(glfw_);
    if (ownsGlfw_) glfwTerminate();
    saved.restore(imgui_);
}

double Window::now() const { return scripted() ? scriptClock_ : steadySeconds(); }

void Window::inContext(const std::function<void()>& fn) {
    const Scope scope(*this);
    fn();
}

void Window::wait(double seconds) {
    const Scope scope(*this);
    if (scripted())
        glfwPollEvents();
    else
        glfwWaitEventsTimeout(std::clamp(seconds, 0.0, 1.0));
    if (glfwWindowShouldClose(glfw_)) {
        closeRequested_ = true;
        glfwSetWindowShouldClose(glfw_, GLFW_FALSE);
    }
}

void Window::wake() { glfwPostEmptyEvent(); }

bool Window::takeCloseRequest() {
    const bool r = closeRequested_;
    closeRequested_ = false;
    return r;
}

void Window::requestPicture(const std::string& path) { picturePath_ = path; }

ImVec2 Window::topLeft(float x, float y, float h) const { return ImVec2(x * scale_, (height_ - y - h) * scale_); }

ImFont* Window::font(Font f) const { return fonts_.at(int(f)); }

void Window::remember(const std::string& label) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    widgets_[label] = ImVec4(a.x, a.y, b.x, b.y);
}

void Window::applyScript() {
    if (steps_.empty()) return;
    ImGuiIO& io = ImGui::GetIO();
    bool down = false;
    bool doubleClick = false;
    int modifiers = 0;
    int key = -1;
    // The point at fraction (fx, fy) of a widget, in window pixels; throws for
    // a widget never drawn (none drawn yet: the caller waits a frame).
    const auto widgetPoint = [&](const std::string& label, double fx, double fy, ImVec2& at) {
        const auto it = widgets_.find(label);
        if (it == widgets_.end()) {
            if (widgets_.empty()) return false;
            throw std::runtime_error("Window script: no widget \"" + label + "\".");
        }
        const ImVec4 r = it->second;
        at = ImVec2(r.x + float(fx) * (r.z - r.x), r.y + float(fy) * (r.w - r.y));
        return true;
    };
    while (step_ < steps_.size()) {
        const ScriptStep& s = steps_[step_];
        if (s.kind == ScriptStep::Time) {
            scriptClock_ += s.amount;
        } else if (s.kind == ScriptStep::Close) {
            // The window answers the close box with this frame; what follows
            // runs from the next one.
            closeRequested_ = true;
            ++step_;
            break;
        } else if (s.kind == ScriptStep::Trace) {
            if (!setup_.tracePath.empty()) {
                std::ofstream out(setup_.tracePath, std::ios::app);
                out << (trace_ ? trace_() : std::string()) << '\n';
            }
        } else if (s.kind == ScriptStep::Settle) {
            if (settled_ && !settled_()) break;  // no input until it has
        } else if (s.kind == ScriptStep::Shot) {
            picturePath_ = s.text;
        } else if (s.kind == ScriptStep::Wait) {
            if (s.amount >= 1) {
                if (++stepFrame_ >= s.amount) stepFrame_ = 0, ++step_;
                break;
            }
        } else if (s.kind == ScriptStep::Click || s.kind == ScriptStep::DoubleClick) {
            // Press on one frame, release on the next (twice for a double click).
            const int frames = s.kind == ScriptStep::Click ? 2 : 4;
            if (stepFrame_ == 0 && !widgetPoint(s.text, s.amount, 0.5, scriptMouse_)) break;
            // A scripted window may take its time between frames (it waits for
            // the work it asked for): its two clicks count as one double click
            // however long that is.
            doubleClick = s.kind == ScriptStep::DoubleClick;
            down = stepFrame_ % 2 == 0;
            if (++stepFrame_ >= frames) stepFrame_ = 0, ++step_;
            break;
        } else if (s.kind == ScriptStep::Drag) {
            // Press at the centre, move by (dx, dy) points, release there.
            if (stepFrame_ == 0 && !widgetPoint(s.text, 0.5, 0.5, scriptMouse_)) break;
            if (stepFrame_ == 1)
                scriptMouse_ = ImVec2(scriptMouse_.x + float(s.dx) * scale_, scriptMouse_.y + float(s.dy) * scale_);
            down = stepFrame_ < 2;
            modifiers = s.modifiers;
            if (++stepFrame_ >= 3) stepFrame_ = 0, ++step_;
            break;
        } else if (s.kind == ScriptStep::Wheel) {
            if (!widgetPoint(s.text, 0.5, 0.5, scriptMouse_)) break;
            io.MouseWheel += float(s.dy);
            modifiers = s.modifiers;
            ++step_;
            break;
        } else if (s.kind == ScriptStep::Key) {
            modifiers = s.modifiers;
            if (stepFrame_ == 0)
                key = s.text == "Escape" ? GLFW_KEY_ESCAPE : s.text == "Return" ? GLFW_KEY_ENTER : GLFW_KEY_TAB;
            if (++stepFrame_ >= 2) stepFrame_ = 0, ++step_;
            break;
        } else {  // Type
            io.AddInputCharactersUTF8(s.text.c_str());
            ++step_;
            break;
        }
        ++step_;
    }
    io.MouseDoubleClickTime = doubleClick ? 1e9f : 0.30f;
    io.MousePos = scriptMouse_;
    for (bool& b : io.MouseDown) b = false;
    io.MouseDown[0] = down;
    for (int k : {GLFW_KEY_ESCAPE, GLFW_KEY_ENTER, GLFW_KEY_TAB}) io.KeysDown[k] = k == key;
    io.KeyCtrl = modifiers & ScriptStep::Ctrl;
    io.KeyShift = modifiers & ScriptStep::Shift;
    io.KeyAlt = modifiers & ScriptStep::Alt;
    io.KeySuper = modifiers & ScriptStep::Super;
}

void Window::frame(const std::function<void()>& draw) {
    const Scope scope(*this);
    glfwPollEvents();
    if (glfwWindowShouldClose(glfw_)) {
        closeRequested_ = true;
        glfwSetWindowShouldClose(glfw_, GLFW_FALSE);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    applyScript();
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushFont(font(Font::Regular));
    ImGui::Begin("##content", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    try {
        draw();
    } catch (...) {
        ImGui::End();
        ImGui::PopFont();
        ImGui::EndFrame();
        throw;
    }
    ImGui::End();
    ImGui::PopFont();
    ImGui::Render();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(glfw_, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(0.15f, 0.15f, 0.16f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (!picturePath_.empty()) writePicture();
    glfwSwapBuffers(glfw_);
}

void Window::writePicture() {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(glfw_, &fw, &fh);
    std::vector<std::uint8_t> rows(std::size_t(fw) * std::size_t(fh) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fw, fh, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL reads the bottom row first; the file starts with the top row.
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(fw) * 3;
    PngSamples samples;
    samples.top = rows.data() + std::ptrdiff_t(fh - 1) * rowBytes;
    samples.width = fw;
    samples.height = fh;
    samples.channels = 3;
    samples.bits = 8;
    samples.rowBytes = -rowBytes;
    const std::string path = picturePath_;
    picturePath_.clear();
    writePng(path, samples);
}

}  // namespace quil::window

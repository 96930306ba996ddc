#pragma once
// One window of the plug-in: a GLFW window with its own OpenGL 3.3 core context
// and its own Dear ImGui context, run on the thread that calls the action (the
// window's own event loop is its modal run).
//
// Lengths are in points, the units a layout is designed in; one point is
// scale() pixels (the screen's content scale, for high-density screens).
// Layout frames are given as AppKit-style rectangles: x, y of the bottom-left
// corner in the content area, origin bottom-left.
//
// While a Window exists it owns GLFW (initialised by open, terminated by the
// destructor unless the process had initialised GLFW already). Between frames
// the host's OpenGL context and Dear ImGui context are current again, and the
// GLFW error callback is the one the process had: a window changes nothing a
// host can see outside its own calls.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "studio/window/script.h"

struct GLFWwindow;

namespace quil::window {

// What the host layer hands every window.
struct Setup {
    std::string fontPath;        // DejaVuSans.ttf in the bundle's Resources; missing: Dear ImGui's own font
    std::string screenshotPath;  // when set: the window writes its picture there (PNG) and closes
    std::string script;          // scripted input (script.h); empty: a person drives the window
    std::string tracePath;       // where "trace" steps append their lines
    // When set: the studio writes its last Camera-mode composite there (PNG,
    // 8-bit RGBA at the backdrop's size, rows top first) as its window closes.
    std::string compositePath;
};

// The process's initial thread (the one whose thread id is the process id).
bool onMainThread();
// Whether the environment names a display server (DISPLAY or WAYLAND_DISPLAY).
bool displayNamed();

// Font sizes in points a window can draw with.
enum class Font { Regular = 13, Info = 12, Small = 11, Note = 10 };

class Window {
public:
    // Opens and shows a titled window whose content is width x height points,
    // centred on the primary screen; on a screen too small for it at its content
    // scale, the whole window is scaled down to fit the work area. Returns null, having shown and changed
    // nothing, off the main thread, without a display, or when GLFW or an
    // OpenGL 3.3 context cannot be had. Throws std::runtime_error for a script
    // that cannot be read.
    static std::unique_ptr<Window> open(const std::string& title, float width, float height, const Setup& setup);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Handles pending events, then draws one frame: `draw` builds the content
    // with Dear ImGui inside one borderless panel that fills the window. Applies
    // the script's next steps first; writes a requested picture after drawing.
    void frame(const std::function<void()>& draw);
    // Runs `fn` with this window's OpenGL and Dear ImGui contexts current (to
    // make or free the window's own OpenGL objects outside a frame).
    void inContext(const std::function<void()>& fn);
    // Waits at most `seconds` for an event (a scripted window does not wait).
    void wait(double seconds);
    // Ends a wait early; the one call that is safe from any thread (for
    // example from a worker whose answer the window shows).
    void wake();
    // Seconds on the window's clock: steady time, or the script's clock.
    double now() const;

    // Whether the close box was clicked since the last call. The window stays
    // open: what closing means is the caller's decision.
    bool takeCloseRequest();
    bool scripted() const { return !steps_.empty(); }
    bool scriptDone() const { return scripted() && step_ >= steps_.size(); }

    // The next frame is written to `path` (PNG, 8-bit RGB, top row first).
    void requestPicture(const std::string& path);
    // Whether no picture is waiting to be written.
    bool pictureWritten() const { return picturePath_.empty(); }
    const Setup& setup() const { return setup_; }

    // The state line a "trace" step writes.
    void setTrace(std::function<std::string()> line) { trace_ = std::move(line); }
    // What a "settle" step waits for; unset: settled.
    void setSettled(std::function<bool()> settled) { settled_ = std::move(settled); }

    // --- layout helpers, for use inside draw
    float scale() const { return scale_; }
    // Top-left of the frame (x, y, w, h in points, origin bottom-left) in pixels
    // of the window (origin top-left).
    ImVec2 topLeft(float x, float y, float h) const;
    ImVec2 size(float w, float h) const { return ImVec2(w * scale_, h * scale_); }
    ImFont* font(Font f) const;
    // Notes the last widget under `label`, for the script's clicks.
    void remember(const std::string& label);

private:
    Window() = default;
    void applyScript();
    void writePicture();

    class Scope;  // makes this window's contexts current for one call
    Setup setup_;
    GLFWwindow* glfw_ = nullptr;
    bool ownsGlfw_ = false;
    ImGuiContext* imgui_ = nullptr;
    float scale_ = 1;
    float width_ = 0, height_ = 0;  // points
    std::map<int, ImFont*> fonts_;
    bool closeRequested_ = false;

    std::vector<ScriptStep> steps_;
    std::size_t step_ = 0;
    int stepFrame_ = 0;
    double scriptClock_ = 0;
    ImVec2 scriptMouse_{-1, -1};
    std::map<std::string, ImVec4> widgets_;  // label -> x0, y0, x1, y1 pixels
    std::function<std::string()> trace_;
    std::function<bool()> settled_;
    std::string picturePath_;
};

}  // namespace quil::window

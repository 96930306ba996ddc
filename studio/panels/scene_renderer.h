#pragma once
// The studio's 3-D view drawn with OpenGL 3.3 core into a texture of its own:
// the backdrop plane and the three layer planes (unlit, double-sided, drawn in
// order without depth writes, so the order decides what covers what), the
// drinking glass as a translucent mesh, and a small camera model marking the
// shooting position. Scene units and placement as studio/scene_space.h.
//
// Every call needs the window's OpenGL context current (inside Window::frame's
// draw); the renderer must be destroyed with that context current as well.
#include <array>
#include <cstdint>
#include <memory>

#include "studio/preview_bitmap.h"
#include "studio/scene_space.h"

namespace quil {

// Where the view looks from: the fixed front camera, or the orbit camera at
// `azimuth` / `elevation` degrees and `distance` units around its target.
struct SceneCamera {
    bool front = true;
    double azimuth = 32.5;    // the orbit's start (7, 4, 11) seen from (0, 0, 3)
    double elevation = 21.3;
    double distance = 10.8;
};

class SceneRenderer {
public:
    SceneRenderer();
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // The backdrop picture (rows top first) and the frame's height / width.
    void setBackdrop(const PreviewBitmap& picture, double aspect);
    // Layer i's (0..2) picture; an empty bitmap shows nothing.
    void setLayerTexture(int i, const PreviewBitmap& picture);
    // Layer i's plane; `drinkingGlass` draws the glass volume of these tilts instead of the picture.
    void setLayerPlane(int i, const PlanePose& pose, bool drinkingGlass, double tiltX, double tiltY);

    // Draws the scene at width x height pixels (4x multisampled) and returns
    // the OpenGL texture holding it (bottom row first). 0 when drawing failed.
    unsigned draw(int width, int height, const SceneCamera& camera);

private:
    struct Gl;
    std::unique_ptr<Gl> gl_;
};

// The orbit camera's start, derived from its position (7, 4, 11) and target (0, 0, 3).
SceneCamera orbitStart();

}  // namespace quil

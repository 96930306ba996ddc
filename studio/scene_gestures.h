#pragma once
// How mouse and trackpad input edits the selected layer in the studio's Camera
// view: what each event asks for, and the edit itself. Deltas are in view
// points with y up (the 3-D view's own axes); the layer's space has y down.
#include <optional>

#include "studio/scene_layer.h"

namespace quil {

// Keys held during an event. `command` is the platform's super key.
struct GestureKeys {
    bool shift = false;
    bool control = false;
    bool command = false;
    bool option = false;  // Alt
};

// A change of size, angle and glass tilt: size x e^scaleLog, angle + rotation
// degrees, tilts + degrees.
struct LayerTransform {
    double scaleLog = 0;
    double rotation = 0;
    double tiltX = 0;
    double tiltY = 0;
    bool operator==(const LayerTransform&) const = default;
};

// A mouse drag of (dx, dy): with Option a tilt (tiltX by dy, tiltY by dx),
// otherwise nothing here (the caller moves the layer by the drag).
std::optional<LayerTransform> dragTransform(double dx, double dy, GestureKeys keys);

// A scroll-wheel event: d = dy when |dy| > |dx|, else dx, x 0.1 for precise
// (trackpad) deltas; Shift rotates by d degrees, Control or Command scales by
// 0.025 d; plain scrolling asks for nothing.
std::optional<LayerTransform> wheelTransform(double dx, double dy, bool precise, GestureKeys keys);

// Moves `layer` by a drag of (dx, dy) points in a view `viewWidth` points wide
// showing a frame of height / width `aspect`, so that it follows the pointer on
// screen under the layer's camera motion: with a, b the rotation-scale terms of
// layerMotion and C = a² + b², t = dx / W, o = -dy / W,
// x += (a t + b o) / C, y += (a o - b t) / (C aspect), both clamped into -2..3.
// A disabled layer is left alone. Returns whether the layer was moved.
bool moveLayer(SceneLayer& layer, double dx, double dy, double viewWidth, double aspect);

// What a transform did, and whether the layer's preview must be made again
// (its defocus or glass map depends on size and tilt).
struct TransformOutcome {
    bool applied = false;  // the layer is enabled and was transformed
    bool reload = false;   // the size changed, or a drinking glass's tilt
};

// Size x e^scaleLog clamped into 0.02..3; angle + rotation wrapped into
// -180..180 (IEEE remainder); for the drinking glass only, the tilts likewise.
// A disabled layer is left alone.
TransformOutcome transformLayer(SceneLayer& layer, const LayerTransform& change);

}  // namespace quil

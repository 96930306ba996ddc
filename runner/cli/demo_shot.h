#pragma once
// The built-in demo's source: a generated moving shot, so the demo needs no input
// files. A camera pans across and slowly pushes into a procedural landscape
// (sky with a low sun, hazy far mountains, wooded hills and textured fields).
// Opaque display-encoded sRGB, frames 0..frames - 1.
#include <memory>

#include "runner/cli/source_clip.h"

namespace quil::runner {

// width x height pixels (each at least 16), `frames` frames (at least 1) at `fps`.
// The landscape is generated once here; each frame is a view of it.
std::unique_ptr<SourceClip> makeDemoShot(int width, int height, int frames, double fps);

}  // namespace quil::runner

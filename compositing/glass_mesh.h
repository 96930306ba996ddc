#pragma once
// The drinking glass (glass kind 6) as a triangle mesh: a tumbler turned about the
// vertical axis, from which its glass map is rasterised.
//
// Model space: x right, y up, z towards the viewer; the glass stands on its base at
// y = -0.335 with its rim near y = 0.338 and an outer radius of at most 0.245, so it
// fits the unit square [-0.5, 0.5]^2 seen along -z.
#include <cstdint>
#include <vector>

namespace quil {

struct GlassVertex {
    float x = 0, y = 0, z = 0;     // position
    float nx = 0, ny = 0, nz = 0;  // unit normal, pointing out of the glass material
};

struct GlassMesh {
    std::vector<GlassVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle
};

// The tumbler turned first about the horizontal (x) axis by tiltX degrees, then
// about the vertical (y) axis by tiltY degrees; positions and normals alike. A
// positive tiltX brings the rim towards the viewer.
// Each of the nine profile segments has 2 x 97 vertices (the 97th angle repeats the
// first) and 192 triangles; degenerate (zero-area) triangles are kept.
GlassMesh drinkingGlassMesh(double tiltX, double tiltY);

}  // namespace quil

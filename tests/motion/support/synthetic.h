#pragma once
// Synthetic shots for the motion tests: a static textured scene seen through a camera
// with a known similarity per frame, optionally with sensor noise and an independently
// moving textured object. The scene is evaluated analytically at every pixel, so a
// frame has no resampling error whatever the camera does.
#include <cstdint>
#include <vector>

#include "image/gray.h"
#include "motion/motion.h"

namespace quil::synthetic {

// Smooth bump: amplitude * (1 - d^2 / radius^2)^3 inside the radius.
struct Bump {
    double x, y, radius, amplitude;
};

// Bumps on `background`, in scene units (one unit = one frame pixel at zoom 1).
struct Scene {
    double background = 0.5;
    std::vector<Bump> bumps;
};

// Bumps with random signed amplitudes covering the rectangle [x0, x1) x [y0, y1) in
// five octaves of size: radius 2.5..5 about one per `spacing`^2 square units, each
// octave twice the radius at a quarter of the density.
Scene texturedScene(double x0, double y0, double x1, double y1, double spacing, std::uint32_t seed);

// Camera: scene point P -> frame pixel zoom * R(angle) * (P - centre) + frame centre.
struct Camera {
    double cx, cy;      // scene point at the frame centre
    double angle = 0;   // radians
    double zoom = 1;
};
Motion sceneToFrame(const Camera& camera, int width, int height);
Motion inverse(const Motion& m);

// The scene as the camera sees it, width x height analysis pixels.
Gray render(const Scene& scene, const Motion& sceneToFrame, int width, int height);

// Draws the rectangle [0, w) x [0, h) of `object` (its own coordinates) over `frame`,
// placed by objectToFrame; pixels whose centre falls inside the rectangle are replaced.
void drawObject(Gray& frame, const Scene& object, double w, double h, const Motion& objectToFrame);

// Adds Gaussian noise of the given standard deviation.
void addNoise(Gray& frame, double sigma, std::uint32_t seed);

// Horizontal motion blur: running mean over `length` pixels (clamped at the edges).
void blurHorizontally(Gray& frame, int length);

// Uniform image.
Gray flat(int width, int height, float value);

}  // namespace quil::synthetic

#pragma once
// Frames of real photographs seen through a camera with a known motion, for the
// tracking accuracy tests. The photographs come from Debian's
// lomiri-wallpapers-16.04 package (installed by scripts/setup).
//
// Coordinates here are continuous: pixel i of a frame or a photograph covers
// [i, i + 1), its centre at i + 0.5 (analysis pixels are these minus 0.5).
#include <string>

#include "image/gray.h"
#include "motion/motion.h"

namespace quil::photo {

// Where the photographs are installed.
inline constexpr const char* kFolder = "/usr/share/backgrounds/";

// The luminance of the photograph kFolder + name: Rec. 709 weights on its
// display-encoded sRGB values (0..1), as an analysis frame of display-referred
// footage is made. Decoded once per name and kept. An empty image when the file is
// missing; throws the decoder's error when it is damaged.
const Gray& luminance(const std::string& name);

// A width x height frame of `photo` taken by a camera that sees the photograph point
// frameToPhoto(f) at frame point f (continuous coordinates). Each frame pixel is the
// mean of supersampling x supersampling points spread evenly over its area, each read
// from the photograph by bilinear interpolation (edges clamped): the photograph
// integrated over the pixel's footprint, as a camera does.
Gray shoot(const Gray& photo, const Motion& frameToPhoto, int width, int height, int supersampling);

}  // namespace quil::photo

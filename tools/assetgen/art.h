#pragma once
// The drawings behind the included assets, looked up by catalogue file name.
//
// Plates are drawn at the layout's size (16:9: 1920 x 1080, 9:16: 1080 x 1920);
// drawings scale with the canvas, so the same function serves both layouts.
// Cut-outs name their own size. Movies are drawn frame by frame at 24 frames per
// second; frame `frames` equals frame 0 so that they loop seamlessly.
#include <string>
#include <vector>

#include "canvas.h"

namespace assetgen {

using DrawStill = void (*)(Canvas&);
using DrawFrame = void (*)(Canvas&, float phase);  // phase in [0, 1): position in the loop

struct StillArt {
    const char* file;
    DrawStill draw;
    int width = 0;  // cut-outs only; plates take the layout's size
    int height = 0;
};

struct MovieArt {
    const char* file;
    DrawFrame draw;
    int frames;          // loop length at 24 frames per second (72 to 144)
    float posterPhase;   // the frame shown as the poster beside the movie
};

std::vector<StillArt> botanicalArt();
std::vector<StillArt> urbanArt();
std::vector<StillArt> architecturalArt();
std::vector<MovieArt> movieArt();

// Extra resources: glass-object thumbnails (kind 1..9) and the product logo.
void drawGlassThumbnail(Canvas& c, int kind);
void drawLogo(Canvas& c);

// Size helpers: u() is one pixel of a 1080-pixel short side.
inline float unit(const Canvas& c) { return float(std::min(c.width(), c.height())) / 1080.f; }
inline bool portrait(const Canvas& c) { return c.height() > c.width(); }

}  // namespace assetgen

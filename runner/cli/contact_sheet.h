#pragma once
// A contact sheet: a few frames of a render side by side in a grid, as one
// picture (the demo's overview image).
#include <cstddef>
#include <string>
#include <vector>

#include "image/rgba.h"

namespace quil::runner {

class ContactSheet {
public:
    // `frames`: the frame numbers to show, in reading order (left to right, then
    // down), `columns` per row, each scaled to `thumbWidth` pixels wide with the
    // frame's aspect; frames are `width` x `height`. A gap of 8 pixels of dark
    // grey surrounds the cells.
    ContactSheet(std::vector<long long> frames, int columns, int thumbWidth, int width, int height);

    // Takes `frame` if it is one of the sheet's (premultiplied float RGBA, top row
    // at `top`, `stride` floats between rows).
    void add(long long frame, const float* top, std::ptrdiff_t stride);

    // The sheet as an 8-bit PNG, written under a temporary name and renamed.
    // Throws std::runtime_error("Cannot write PATH: REASON.") or "Cannot write PATH.".
    void save(const std::string& path) const;

    const RGBA& picture() const { return sheet_; }

private:
    std::vector<long long> frames_;
    int columns_, thumbW_, thumbH_, width_, height_;
    RGBA sheet_;
};

}  // namespace quil::runner

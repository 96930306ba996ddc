#pragma once
// The matchmove analysis of the "Analyze matchmove" button, and the frame-range
// helpers of the "Use clip range" and "Start at playhead" buttons.
//
// The analysis fetches every frame of the range from the source clip (temporal
// clip access), reduces each to a luminance image at most 640 pixels wide, tracks
// the camera frame by frame and stores the track text in "trackData" as one
// undoable edit. Every outcome is reported in "status"; refusals and a lost track
// also leave a persistent warning. Nothing but success touches "trackData".
//
// Times and frame numbers are host frames (doubles).
#include <string>

#include "host/instance.h"
#include "ofx/ofx.h"
#include "host/render.h"
#include "image/gray.h"

namespace quil::host {

// Frames the host can supply: the intersection of the time line's bounds and
// the output and source clips' frame ranges, rounded inwards to whole frames.
// valid is false when the host reports nothing usable.
struct AvailableRange {
    double first = 0;
    double last = 0;
    bool valid = false;
};

// The analysis of "Analyze matchmove", pressed at `time` (the time "start",
// "end" and the region are read at). Refusals and a lost track are reported
// through analysisIssue, cancellation through "status"; both return normally.
// Exceptions (a frame the host cannot supply, an image that is not float RGBA,
// frames below 64 x 64 or of changing size, unreadable parameters, "Host could
// not save tracking data.") pass on to the caller; "trackData" is then untouched.
void analyze(Instance& instance, double time);

// Sets "status" to "Not applied: <message> Previous tracking preserved.", opens
// the "Frame range" group when openRange, and leaves the status as a persistent
// warning ("quillane.analysis") until the next user edit.
void analysisIssue(Instance& instance, const std::string& message, bool openRange);

AvailableRange availableRange(Instance& instance);

// Writes "start" and "end" as one undoable edit and reports the range as ready.
void setAnalysisRange(Instance& instance, double first, double last);

// "<first>–<last>": both truncated to integers, joined by an en dash.
std::string rangeLabel(double first, double last);

// The analysis image of a fetched host frame of w x h pixels: reduced to 640
// pixels wide when wider (both sides scaled alike and rounded to the nearest
// pixel), each output pixel the mean luminance (Rec. 709 weights) of four source
// samples a quarter of the reduction step around its centre, rows from the top
// (hosts store the bottom row first). At native size that is the 2 x 2 block of a
// pixel and its left, upper and upper-left neighbours. Luminance of
// unpremultiplied pixels is taken after multiplying by alpha; non-finite values
// count as 0 and values are clamped to -16..16.
Gray gray(const Image& image);

}  // namespace quil::host

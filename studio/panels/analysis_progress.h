#pragma once
// The analysis progress panel: a determinate bar, a percentage and a Cancel
// button, shown while the matchmove analysis walks its frames. The analysis
// services it once per frame; it only reports the user's wish to cancel.
#include "studio/window/window.h"

namespace quil {

struct AnalysisProgress;  // the panel; opaque to the analysis

// Opens the panel "Quillane — Analyze matchmove" (440 x 145 points) showing
// "Analyzing camera motion… 0%" and draws it once. Returns null, showing
// nothing, off the main thread or without a display (the analysis then runs
// with the host's progress only).
AnalysisProgress* openAnalysisProgress(const window::Setup& setup);

// Shows `fraction` (0..1; the label gives its integer percent), handles the
// panel's events once and answers whether the user asked to cancel (the Cancel
// button, or the close box, which does not close the panel). After a cancel
// the label reads "Cancelling…". Null: false.
//
// With a picture asked for in the setup, the first call at half the range or
// more draws the panel to that file and takes the panel down; the analysis goes
// on with the host's progress only.
bool updateAnalysisProgress(AnalysisProgress* panel, double fraction);

// Takes the panel down; null is ignored.
void closeAnalysisProgress(AnalysisProgress* panel);

}  // namespace quil

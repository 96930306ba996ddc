#pragma once
// Scripted input for a window: what an automated run (tests, documentation
// pictures) does in place of a person. A script is a list of steps separated by
// ';', run one after another as the window draws its frames:
//   click LABEL        press the left button over the widget LABEL, release it on
//                      the next frame (2 frames)
//   click LABEL@F      the same at fraction F (0..1) of the widget's width, e.g.
//                      "click Review frame@0.5" to set a slider
//   wait N             N frames without input
//   time S             the window's clock moves on S seconds (a scripted window
//                      has its own clock, which only this step advances)
//   close              the title bar's close box is clicked; the steps after it
//                      start with the next frame
//   trace              the window writes its state as one line to its trace file
//   shot PATH          the next frame drawn is written to PATH (PNG)
//   settle             the steps after it wait, frame after frame, until the
//                      window's owner says its content has settled (for example
//                      an awaited answer has arrived); at once for a window
//                      without such a notion
// "time", "close", "trace" and "shot" take no frame of their own: they run at the
// start of the next frame, before its input.
#include <string>
#include <vector>

namespace quil::window {

struct ScriptStep {
    enum Kind { Click, Wait, Time, Close, Trace, Shot, Settle } kind = Wait;
    std::string text;     // Click: the widget's label; Shot: the file
    double amount = 0.5;  // Click: fraction of the width; Wait: frames; Time: seconds
};

// Parses a script; whitespace around steps and words is ignored, empty steps are
// skipped. Throws std::runtime_error("Window script: cannot read \"STEP\".") for
// a step it does not know or a missing or bad number.
std::vector<ScriptStep> parseScript(const std::string& text);

}  // namespace quil::window

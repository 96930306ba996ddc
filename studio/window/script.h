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
//   doubleclick LABEL[@F]  two clicks on the widget in quick succession (4 frames)
//   drag LABEL by DX DY [with KEYS]  press at the widget's centre, move the
//                      mouse DX points right and DY points down, release
//                      (3 frames)
//   wheel LABEL by D [with KEYS]  the mouse over the widget, the wheel turned
//                      by D (positive: away from the user) (1 frame)
//   key NAME [with KEYS]  NAME (Escape, Return, Tab) pressed and released
//                      (2 frames)
//   type TEXT          TEXT typed into the focused field (1 frame)
// KEYS are modifier names joined by '+': ctrl, shift, alt, super; they are
// held for the step's frames.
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
    enum Kind { Click, Wait, Time, Close, Trace, Shot, Settle, DoubleClick, Drag, Wheel, Key, Type } kind = Wait;
    // Click, DoubleClick, Drag, Wheel: the widget's label; Shot: the file;
    // Key: the key's name; Type: the text
    std::string text;
    double amount = 0.5;  // Click: fraction of the width; Wait: frames; Time: seconds
    double dx = 0, dy = 0;  // Drag: the move in points (y down); Wheel: dy the turn
    enum Modifier { Ctrl = 1, Shift = 2, Alt = 4, Super = 8 };
    int modifiers = 0;      // Drag, Wheel, Key: Modifier bits held
};

// Parses a script; whitespace around steps and words is ignored, empty steps are
// skipped. Throws std::runtime_error("Window script: cannot read \"STEP\".") for
// a step it does not know or a missing or bad number.
std::vector<ScriptStep> parseScript(const std::string& text);

}  // namespace quil::window

// The scripted input of the windows: steps read as written, mistakes refused
// with the step named.
#include <gtest/gtest.h>

#include <string>

#include "kit/thrown_message.h"
#include "studio/window/script.h"

namespace {

using quil::window::parseScript;
using quil::window::ScriptStep;

TEST(WindowScript, ReadsEveryKindOfStep) {
    // Steps are split on ';' and trimmed, and empty steps are dropped: the nine pieces here (one
    // of them the empty step between "trace" and "close") give eight steps, and inner spaces stay,
    // as in "Review frame" and "a b.png".
    const auto steps = parseScript(" wait 2; click Review frame@0.25 ;click Play motion;time 0.5;trace;;close; shot a b.png ; settle");
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].kind, ScriptStep::Wait);
    EXPECT_EQ(steps[0].amount, 2);
    EXPECT_EQ(steps[1].kind, ScriptStep::Click);
    EXPECT_EQ(steps[1].text, "Review frame");
    EXPECT_EQ(steps[1].amount, 0.25);
    EXPECT_EQ(steps[2].text, "Play motion");
    EXPECT_EQ(steps[2].amount, 0.5);  // the middle of the widget
    EXPECT_EQ(steps[3].kind, ScriptStep::Time);
    EXPECT_EQ(steps[3].amount, 0.5);
    EXPECT_EQ(steps[4].kind, ScriptStep::Trace);
    EXPECT_EQ(steps[5].kind, ScriptStep::Close);
    EXPECT_EQ(steps[6].kind, ScriptStep::Shot);
    EXPECT_EQ(steps[6].text, "a b.png");
    EXPECT_EQ(steps[7].kind, ScriptStep::Settle);
    // An empty script is not an error: it yields no steps at all.
    EXPECT_TRUE(parseScript("").empty());
}

TEST(WindowScript, ReadsGesturesKeysAndTyping) {
    using S = ScriptStep;
    struct Case {
        const char* text;
        S::Kind kind;
        const char* label;
        double dx, dy, amount;
        int modifiers;
    };
    // Drag takes two numbers after "by" into dx and dy, wheel takes one number into dy with dx
    // left at 0, "with" adds modifiers joined by '+', and any step without '@' keeps amount 0.5.
    const Case cases[] = {
        {"drag view by 75.6 -10", S::Drag, "view", 75.6, -10, 0.5, 0},
        {"drag the view by 1 2 with alt", S::Drag, "the view", 1, 2, 0.5, S::Alt},
        {"wheel view by 3 with ctrl+shift", S::Wheel, "view", 0, 3, 0.5, S::Ctrl | S::Shift},
        {"wheel view by -2", S::Wheel, "view", 0, -2, 0.5, 0},
        {"key Escape", S::Key, "Escape", 0, 0, 0.5, 0},
        {"key Return with super", S::Key, "Return", 0, 0, 0.5, S::Super},
        {"type  My look ", S::Type, "My look", 0, 0, 0.5, 0},
        {"doubleclick Blur@0.2", S::DoubleClick, "Blur", 0, 0, 0.2, 0},
    };
    for (const Case& c : cases) {
        // Names the step text in any failure inside this iteration, since every case runs the same
        // checks.
        SCOPED_TRACE(c.text);
        const auto steps = parseScript(c.text);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, c.kind);
        EXPECT_EQ(steps[0].text, c.label);
        EXPECT_EQ(steps[0].dx, c.dx);
        EXPECT_EQ(steps[0].dy, c.dy);
        EXPECT_EQ(steps[0].amount, c.amount);
        EXPECT_EQ(steps[0].modifiers, c.modifiers);
    }
}

// Per these cases, wait takes only a whole non-negative count, time only a non-negative number,
// close, trace and settle take no argument, and drag needs exactly two numbers after a label and
// "by".
TEST(WindowScript, RefusesWhatItCannotRead) {
    for (const char* step : {"wait", "wait 1.5", "wait -1", "time x", "time -1", "click", "click A@2", "click @0.5",
                             "close now", "trace 1", "settle 2", "shot", "jump 3", "drag view", "drag view by 1",
                             "drag by 1 2", "drag view by 1 2 3", "wheel view by x", "wheel view by 1 with meta",
                             "key Space", "key", "type", "doubleclick", "doubleclick A@-1"}) {
        // Each bad step follows a valid "wait 1", so the message has to name the offending step as
        // written, not the first step or the whole script.
        EXPECT_EQ(quil::test::thrownMessage([&] { parseScript(std::string("wait 1; ") + step); }),
                  std::string("Window script: cannot read \"") + step + "\".");
    }
}

}  // namespace

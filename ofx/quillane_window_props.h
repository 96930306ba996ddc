#pragma once
// Host properties of this product's own, read by the plug-in's windows. Only
// the standalone `quillane` host sets them (for documentation pictures and
// automated runs); a real host never does, and the windows then behave as a
// person uses them. Each is a string property of the host descriptor, read when
// a window opens; an absent or empty property means "not asked for".

// A PNG file the window writes its picture to once drawn; it then closes.
#define kQuillaneWindowPropScreenshot "QuillaneWindowScreenshot"
// Scripted input in place of a person (steps separated by ';').
#define kQuillaneWindowPropScript "QuillaneWindowScript"
// A file the script's "trace" steps append the window's state to.
#define kQuillaneWindowPropTrace "QuillaneWindowTrace"
// A PNG file the studio writes the last composite its camera view showed to
// (at the backdrop's size) as it closes: what the next render must match.
#define kQuillaneWindowPropComposite "QuillaneStudioComposite"

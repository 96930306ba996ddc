#pragma once
// The effect's "Check for updates…" button.
#include "host/instance.h"

namespace quil::host {

// Runs one update check for `instance` on the calling thread (the host's, in
// its instance-changed action) and returns when it has ended: the request's
// thread is joined before this returns. The alert window is shown on the main
// thread with a display; otherwise (another thread, no display, or a window
// that cannot be had) the outcome becomes
// a persistent message on the effect with the id "quillane.update": the
// alert's message text and informative text on two lines, and the installer's
// address on a third when an update is offered; a plain message for "up to
// date" and "update available", a warning otherwise. Nothing here fails the
// action or touches a parameter.
void checkForUpdates(Instance& instance);

}  // namespace quil::host

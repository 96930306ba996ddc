#pragma once
// The update check's alert window: "Checking for updates…" at once, the answer
// in place when it arrives, "Download update" beside "Close" only when a newer
// version is offered.
#include <memory>

#include "studio/window/window.h"
#include "update/check.h"

namespace quil {

// Opens the alert "Quillane — Check for updates" (460 x 150 points) as an
// UpdatePresenter for checkUpdates, which draws it with its first texts at
// once. Returns null, showing nothing, off the main thread, without a display
// or when no window can be had (the caller then reports another way).
//
// run() keeps the window's loop turning and looks at the answer once per frame
// (the request's thread only wakes the loop); Close, the close box and the end
// of a script return Close, which cancels a request still running. With a
// picture asked for in the setup, the first frame that shows the answer is
// written there and the alert closes by itself. A scripted alert traces
// "message | informative | buttons" and holds "settle" steps until the answer
// is shown.
std::unique_ptr<UpdatePresenter> openUpdateAlert(const window::Setup& setup);

}  // namespace quil

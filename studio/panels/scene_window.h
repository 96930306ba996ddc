#pragma once
// The studio window: the effect's own editor for its three foreground layers,
// run modally over one shot frame. A library of included assets, glass objects
// and favourite files on the left; the 3-D view in the centre (Camera mode:
// the shot's framing with the live composite, gestures edit the selected
// layer; Spatial mode: the layers' depth seen from an orbiting camera); the
// selected layer's controls on the right; presets, the mode switch and the
// tracking-area toggle on top; video foregrounds preview in motion below the
// view. Apply hands the layers back once the preview shows them; Cancel, the
// Escape key and the close box hand back nothing.
#include <functional>

#include "studio/scene_exchange.h"
#include "studio/window/window.h"

namespace quil {

// The refusals when no window can be shown.
inline constexpr const char* kStudioNeedsDisplay = "Quillane studio needs a display.";
inline constexpr const char* kStudioOffUiThread = "Quillane studio must open on the UI thread.";

// Opens the studio on `request` and returns when the user applies or cancels.
// `checkForUpdates` runs for the "Check for updates…" button (the button is
// hidden when it is empty). With Setup::screenshotPath the window writes its
// picture once the first preview is complete and cancels. Throws
// kStudioOffUiThread off the process's main thread, kStudioNeedsDisplay when
// no window can be opened, and the window's script errors.
SceneResult showScene(const SceneRequest& request, const window::Setup& setup,
                      const std::function<void()>& checkForUpdates = {});

}  // namespace quil

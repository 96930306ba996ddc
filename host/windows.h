#pragma once
// What the plug-in's windows are opened with: the font in the bundle's
// Resources folder and, from the standalone host only, a picture to write and
// scripted input (ofx/quillane_window_props.h).
#include "studio/window/window.h"

namespace quil::host {

window::Setup windowSetup();

}  // namespace quil::host

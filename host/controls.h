#pragma once
// Reactions to parameter changes and the derived control state: which layer
// group is shown, which controls a layer shows for its kind of foreground, and
// the "Edit layer" option labels that name what each layer shows.
#include "host/instance.h"
#include "ofx/ofx.h"

namespace quil::host {

// Recomputes the control state from the parameter values at time 0 (so an
// animated "Material" or "Asset" follows its value at 0). Idempotent.
// Parameter-read failures throw; property writes ignore the host's answer.
void refreshUI(Instance& instance);

// Increments "assetRevision" (read at `time`) so every layer reloads its media;
// 2147483647 wraps to 0.
void bumpAssets(Instance& instance, double time);

// The instance-changed action. inArgs carries "OfxPropTime", "OfxPropName"
// and "OfxPropChangeReason". Choices that shape the controls ("editLayer",
// "motionMode", the layers' "Material") refresh the control state whoever
// changed them; every other reaction follows user edits only, first clearing
// the effect's persistent message. Push buttons run their commands (range,
// analyse, clear, reload, fit, asset choice); a failing analysis is reported in
// "status", never as a failed action; "updates" runs the update check
// (host/update_check.h) before returning. "reviewTrack" opens the tracking review
// of the stored track with the current smoothing and tracking settings; it
// throws the decoder's message for an undecodable "trackData" and "Tracking
// review needs a display." where no window can open. "browse" and "depthView"
// open the studio on the frame at the change time (host/scene_bridge.h); it
// throws "Quillane studio needs a display." where no window can open, before
// any parameter changes. Returns kOfxStatOK. Parameter-read failures throw.
OfxStatus changed(Instance& instance, OfxPropertySetHandle inArgs);

}  // namespace quil::host

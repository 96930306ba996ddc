#pragma once
// The bridge between the effect's parameters and the studio: what the studio
// opens with (the source frame as backdrop, the three layers' settings and the
// images the effect has prepared for them) and how an applied studio is written
// back, as one undo step "Edit Quillane foregrounds".
#include <functional>

#include "host/instance.h"
#include "studio/scene_exchange.h"

namespace quil::host {

// Opens the studio on a request and returns when the user applies or cancels.
using ShowScene = std::function<SceneResult(const SceneRequest&)>;

// The studio's request at `time` (frames): the source frame as backdrop
// (sceneBackdrop), the layer caches refreshed by an interactive layer
// preparation at the source size (a layer whose media fail to load opens
// without a cached image), the three layers read from their parameters
// under the instance's lock, "editLayer", the tracking region and "showROI".
// Throws the source image's messages and the parameter-read messages; changes
// no parameter.
SceneRequest sceneRequest(Instance& instance, double time);

// Writes an applied result: inside one parameter edit "Edit Quillane
// foregrounds", the sceneEdits of `before` and `result` (failing writes are
// ignored), "showROI" from result.showRegion and an asset-revision bump; then
// refreshes the control state. Does nothing when result.applied is false.
void applySceneResult(Instance& instance, double time, const SceneLayers& before, const SceneResult& result);

// The "browse" and "depthView" buttons: sceneRequest, `show`, applySceneResult.
// Must run on the host's UI thread (the studio's own refusal otherwise).
void openDepth(Instance& instance, double time, const ShowScene& show);

}  // namespace quil::host

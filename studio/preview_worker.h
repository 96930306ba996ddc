#pragma once
// The work of one preview job, run on a background thread.
#include "studio/preview_compositor.h"
#include "studio/preview_job.h"

namespace quil {

// Fills `job`: for layers 1, 2, 3, each whose `dirty` and `enabled` flags are
// both set is prepared again (quil::preparePreviewLayer with the job's `raw`
// entry, resources and playback seconds) and its texture stored in `textures`.
// Then, in Camera mode (`locked`), the layers are composited over `plate`
// (quil::previewPreparedLayers, PreviewCompositor::render) into `composite`.
// Stops early, leaving the rest undone, as soon as `generation` is closed (checked
// before each layer and before the composite). Never throws: the first failure
// stops the job with its message in `error`. Touches nothing but the job, the
// generation's `closed` flag and the compositor.
void runPreviewJob(PreviewJob& job, const PreviewGeneration& generation, PreviewCompositor& compositor);

}  // namespace quil

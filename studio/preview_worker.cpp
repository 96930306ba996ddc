#include "studio/preview_worker.h"

#include <exception>
#include <new>

#include "studio/preview_layer.h"

namespace quil {

namespace {

void runSteps(PreviewJob& job, const PreviewGeneration& generation, PreviewCompositor& compositor) {
    for (int i = 0; i < 3; ++i) {
        if (generation.closed.load()) return;
        if (!job.dirty[i] || !job.layers[i].enabled) continue;
        job.textures[i] = preparePreviewLayer(job.layers[i], job.raw[i], job.resources, job.playbackSeconds);
    }
    if (!job.locked || generation.closed.load() || !job.plate) return;
    const std::vector<PreparedLayer> layers = previewPreparedLayers(job.layers, job.plate->width, job.plate->height);
    job.composite = compositor.render(job.plate, layers);
}

}  // namespace

void runPreviewJob(PreviewJob& job, const PreviewGeneration& generation, PreviewCompositor& compositor) {
    try {
        runSteps(job, generation, compositor);
    } catch (const std::bad_alloc&) {
        job.error = "Not enough memory for the preview.";
    } catch (const std::exception& e) {
        job.error = e.what();
        if (job.error.empty()) job.error = "The preview failed.";
    } catch (...) {
        job.error = "The preview failed.";
    }
}

}  // namespace quil

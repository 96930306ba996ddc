#include "studio/preview_worker.h"

#include <exception>
#include <new>

#include "image/parallel.h"
#include "studio/preview_layer.h"

namespace quil {

namespace {

void runSteps(PreviewJob& job, const PreviewGeneration& generation, PreviewCompositor& compositor) {
    // The layers to prepare are independent (each writes only its own record,
    // source and texture), and decoding a still is serial work: with two or more
    // to prepare for a preview of useful size, they are prepared side by side
    // (a thumbnail-sized preview is not worth the dispatch).
    // A failing layer fails the job with its own message; when several fail, the
    // message is that of the first in layer order, whatever finished first.
    int dirty[3], count = 0;
    for (int i = 0; i < 3; ++i)
        if (job.dirty[i] && job.layers[i].enabled) dirty[count++] = i;
    std::exception_ptr failure[3];
    const long long previewPixels = job.plate ? (long long)job.plate->width * job.plate->height : 0;
    parallelFor(count, count > 1 && worthParallel(previewPixels), [&](int k) {
        if (generation.closed.load()) return;
        const int i = dirty[k];
        try {
            job.textures[i] = preparePreviewLayer(job.layers[i], job.raw[i], job.resources, job.playbackSeconds);
        } catch (...) {
            failure[k] = std::current_exception();
        }
    });
    for (int k = 0; k < count; ++k)
        if (failure[k]) std::rethrow_exception(failure[k]);
    if (generation.closed.load()) return;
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

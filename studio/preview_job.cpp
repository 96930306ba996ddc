#include "studio/preview_job.h"

#include <utility>

namespace quil {

void publishPreviewJob(PreviewGeneration& generation, std::shared_ptr<PreviewJob> job) {
    std::shared_ptr<PreviewJob> replaced;
    {
        std::lock_guard guard(generation.lock);
        replaced = std::exchange(generation.done, std::move(job));
    }
    // An unread job is released outside the lock (it may hold a video decoder).
}

std::shared_ptr<PreviewJob> takePreviewJob(PreviewGeneration& generation) {
    std::lock_guard guard(generation.lock);
    return std::exchange(generation.done, nullptr);
}

}  // namespace quil

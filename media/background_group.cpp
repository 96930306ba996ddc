#include "media/background_group.h"

#include <oneapi/tbb/task_arena.h>

namespace quil {
namespace {

tbb::task_arena& lowPriorityArena() {
    // Process-wide, never destroyed: jobs may still be finishing at exit.
    static tbb::task_arena* arena = new tbb::task_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
    return *arena;
}

}  // namespace

BackgroundGroup::~BackgroundGroup() { wait(); }

void BackgroundGroup::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // One pool task per queued job; tasks take jobs in order.
    lowPriorityArena().execute([this] { group_.run([this] { runOne(); }); });
}

void BackgroundGroup::runOne() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
}

void BackgroundGroup::wait() {
    lowPriorityArena().execute([this] { group_.wait(); });
}

}  // namespace quil

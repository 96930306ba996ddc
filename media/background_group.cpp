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
    lowPriorityArena().execute([this, &job] { group_.run(std::move(job)); });
}

void BackgroundGroup::wait() {
    lowPriorityArena().execute([this] { group_.wait(); });
}

}  // namespace quil

#include "image/parallel.h"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace quil {
namespace {

struct Background {
    tbb::task_arena arena{tbb::task_arena::automatic, 1, tbb::task_arena::priority::low};
    tbb::task_group group;
};

Background& background() {
    // Process-wide, never destroyed: jobs may still be finishing at exit.
    static Background* b = new Background;
    return *b;
}

}  // namespace

void runInBackground(std::function<void()> job) {
    Background& b = background();
    b.arena.execute([&b, &job] { b.group.run(std::move(job)); });
}

void waitForBackground() {
    Background& b = background();
    b.arena.execute([&b] { b.group.wait(); });
}

}  // namespace quil

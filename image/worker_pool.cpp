#include "image/worker_pool.h"

#include <new>

#include <oneapi/tbb/global_control.h>

#include "image/background_group.h"

namespace quil {

bool releaseWorkerPool() {
    if (!endBackgroundArena()) return false;
    // finalize first lets go of the calling thread's own hold on the pool, then
    // joins the workers only when no other thread, arena or scheduler handle
    // holds it; otherwise it answers false without waiting.
    tbb::task_scheduler_handle handle{tbb::attach{}};
    return tbb::finalize(handle, std::nothrow);
}

}  // namespace quil

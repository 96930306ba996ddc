#pragma once
// Background work of one owner (a video source's prefetch, an image sequence's
// read-ahead, the studio's preview jobs) on the shared worker pool, with a wait
// for exactly that owner's jobs. Work nobody waits for runs at low priority;
// work the user waits to see (a preview) at normal priority, so it goes ahead of
// prefetching.
//
// Each owner has a group of its own, so an owner that must not outlive its jobs
// (destruction waits for a pending prefetch) waits for exactly those. A thread
// that waits helps run the jobs it waits for, so waiting never depends on a free
// worker. A job's own parallel loops run isolated: while it waits for them its
// thread takes no other job. Parallel loops use image/parallel.h; this is its
// background companion.
#include <deque>
#include <functional>
#include <mutex>

#include <oneapi/tbb/task_group.h>

namespace quil {

// The priority of a group's jobs against other work on the pool.
enum class BackgroundPriority {
    low,     // read-ahead and prefetch
    normal,  // work the user is waiting to see
};

class BackgroundGroup {
public:
    explicit BackgroundGroup(BackgroundPriority priority = BackgroundPriority::low);
    // Waits for the group's jobs.
    ~BackgroundGroup();
    BackgroundGroup(const BackgroundGroup&) = delete;
    BackgroundGroup& operator=(const BackgroundGroup&) = delete;

    // Starts `job` at the group's priority. The job must not throw.
    void run(std::function<void()> job);
    // Returns when every job started in this group has finished.
    void wait();

private:
    void runOne();

    // Jobs travel to the pool through this mutex-guarded queue rather than inside
    // the pool's task objects, so each job's data is handed over under a lock that
    // thread checkers see (the pool's own hand-over happens in its library).
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    BackgroundPriority priority_;
    tbb::task_group group_;
};

// Ends the arenas (one per priority) every group runs its jobs in, and with them
// their hold on the worker pool (image/worker_pool.h), when no group exists.
// Returns false, and changes nothing, while any group exists. A group made
// later starts its arena again.
bool endBackgroundArena();

}  // namespace quil

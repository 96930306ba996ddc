#pragma once
// Background work of one owner (a video source's prefetch, an image sequence's
// read-ahead) on the shared worker pool at low priority, with a wait for
// exactly that owner's jobs.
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

class BackgroundGroup {
public:
    BackgroundGroup();
    // Waits for the group's jobs.
    ~BackgroundGroup();
    BackgroundGroup(const BackgroundGroup&) = delete;
    BackgroundGroup& operator=(const BackgroundGroup&) = delete;

    // Starts `job` at low priority. The job must not throw.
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
    tbb::task_group group_;
};

// Ends the low-priority arena every group runs its jobs in, and with it that
// arena's hold on the worker pool (image/worker_pool.h), when no group exists.
// Returns false, and changes nothing, while any group exists. A group made
// later starts the arena again.
bool endBackgroundArena();

}  // namespace quil

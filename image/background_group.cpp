#include "image/background_group.h"

#include <oneapi/tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// The pool hands a task to its worker inside its own library, out of a thread
// checker's sight: tell the checker that everything done before a job was queued
// happens before the task that runs it.
#define QUIL_HANDOVER_RELEASE(p) __tsan_release(p)
#define QUIL_HANDOVER_ACQUIRE(p) __tsan_acquire(p)
#else
#define QUIL_HANDOVER_RELEASE(p) ((void)(p))
#define QUIL_HANDOVER_ACQUIRE(p) ((void)(p))
#endif

namespace quil {
namespace {

// The arenas groups share, one per priority, and the number of groups alive. An
// arena starts with its first job and ends only through endBackgroundArena,
// never while a group exists (one that exists may still queue jobs).
struct Arenas {
    std::mutex mutex;
    int groups = 0;
    tbb::task_arena lowPriority{tbb::task_arena::automatic, 1, tbb::task_arena::priority::low};
    tbb::task_arena normalPriority{tbb::task_arena::automatic, 1, tbb::task_arena::priority::normal};
};

Arenas& arenas() {
    // Process-wide and never destroyed: a group may outlive static destruction.
    static Arenas* shared = new Arenas;
    return *shared;
}

tbb::task_arena& arenaFor(BackgroundPriority priority) {
    return priority == BackgroundPriority::normal ? arenas().normalPriority : arenas().lowPriority;
}

}  // namespace

BackgroundGroup::BackgroundGroup(BackgroundPriority priority) : priority_(priority) {
    std::lock_guard lock(arenas().mutex);
    ++arenas().groups;
}

BackgroundGroup::~BackgroundGroup() {
    wait();
    std::lock_guard lock(arenas().mutex);
    --arenas().groups;
}

bool endBackgroundArena() {
    Arenas& a = arenas();
    std::lock_guard lock(a.mutex);
    if (a.groups > 0) return false;
    a.lowPriority.terminate();
    a.normalPriority.terminate();
    return true;
}

void BackgroundGroup::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    QUIL_HANDOVER_RELEASE(this);
    // One pool task per queued job; tasks take jobs in order.
    // (The arena may hand this call itself to one of its threads.)
    arenaFor(priority_).execute([this] {
        QUIL_HANDOVER_ACQUIRE(this);
        group_.run([this] { runOne(); });
    });
}

void BackgroundGroup::runOne() {
    QUIL_HANDOVER_ACQUIRE(this);
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Isolated: while the job waits for a parallel loop of its own, its thread
    // runs only that loop's work, never another queued job, which could be one
    // waiting for this very job to finish.
    tbb::this_task_arena::isolate([&] { job(); });
    QUIL_HANDOVER_RELEASE(this);
}

void BackgroundGroup::wait() {
    QUIL_HANDOVER_RELEASE(this);
    arenaFor(priority_).execute([this] {
        QUIL_HANDOVER_ACQUIRE(this);
        group_.wait();
    });
    QUIL_HANDOVER_ACQUIRE(this);
}

}  // namespace quil

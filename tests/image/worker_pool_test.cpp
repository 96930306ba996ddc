// The shared worker pool ends when its last user lets go of it, leaves no
// thread behind, starts again on the next loop, and is left running, without
// waiting, while anything else still holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "image/background_group.h"
#include "image/parallel.h"
#include "image/worker_pool.h"
#include "kit/thread_count.h"

namespace {

using quil::test::threadCount;
using quil::test::threadsSettledAt;

// A loop with enough slow items that the pool starts workers for it.
void parallelWork() {
    std::atomic<int> done{0};
    quil::parallelFor(64, true, [&](int) {
        volatile double x = 0;
        for (int k = 0; k < 20000; ++k) x = x + k;
        ++done;
    });
    ASSERT_EQ(done.load(), 64);
}

TEST(WorkerPool, ReleaseJoinsTheWorkersAndTheNextLoopStartsThemAgain) {
    const int alone = threadCount();
    parallelWork();
    ASSERT_GT(threadCount(), alone) << "the loop started no workers";
    EXPECT_TRUE(quil::releaseWorkerPool());
    EXPECT_EQ(threadsSettledAt(alone), alone);

    // Background jobs as well as loops, once their group is gone, whatever
    // arena (priority) the jobs ran in.
    for (const quil::BackgroundPriority priority : {quil::BackgroundPriority::low, quil::BackgroundPriority::normal}) {
        SCOPED_TRACE(priority == quil::BackgroundPriority::low ? "low priority" : "normal priority");
        {
            quil::BackgroundGroup group(priority);
            std::atomic<bool> ran{false};
            group.run([&] {
                parallelWork();
                ran = true;
            });
            group.wait();
            EXPECT_TRUE(ran.load());
        }
        EXPECT_TRUE(quil::releaseWorkerPool());
        EXPECT_EQ(threadsSettledAt(alone), alone);
    }

    EXPECT_TRUE(quil::releaseWorkerPool()) << "a pool that is not running releases at once";
}

// A thread that keeps running until told to stop, after doing `work` once.
class Holder {
public:
    explicit Holder(std::function<void()> work) : thread_([this, work] {
        work();
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stop_; });
    }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~Holder() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, stop_ = false;
    std::thread thread_;
};

TEST(WorkerPool, AnotherUserKeepsThePoolRunningAndNothingWaits) {
    struct Case {
        const char* why;
        std::function<std::function<void()>()> hold;  // holds the pool; returns what lets go
    };
    const Case cases[] = {
        {"a background group still exists",
         [] {
             auto group = std::make_shared<quil::BackgroundGroup>();
             group->run([] { parallelWork(); });
             group->wait();
             return std::function<void()>([group]() mutable { group.reset(); });
         }},
        {"a host thread that ran a loop is still alive",
         [] {
             auto thread = std::make_shared<Holder>([] { parallelWork(); });
             return std::function<void()>([thread]() mutable { thread.reset(); });
         }},
        {"the host holds the scheduler itself",
         [] {
             auto handle = std::make_shared<tbb::task_scheduler_handle>(tbb::attach{});
             parallelWork();
             return std::function<void()>([handle] { handle->release(); });
         }},
        {"the host runs an arena of its own",
         [] {
             auto arena = std::make_shared<tbb::task_arena>(2);
             arena->execute([] { parallelWork(); });
             return std::function<void()>([arena] { arena->terminate(); });
         }},
    };
    const int alone = threadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::function<void()> letGo = c.hold();
        EXPECT_FALSE(quil::releaseWorkerPool());
        parallelWork();  // the pool still works
        letGo();
        EXPECT_TRUE(quil::releaseWorkerPool());
        EXPECT_EQ(threadsSettledAt(alone), alone);
    }
}

}  // namespace

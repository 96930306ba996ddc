/*
 * Reads frames ahead of the one last asked for, on tasks of a shared group, into a fixed number of
 * slots. read hands over a finished slot's image or reads the frame itself, then schedules the
 * frames after it. Each slot carries a ticket that is raised whenever its queued work is dropped
 * or taken over, so a task that starts late sees the mismatch and returns. One mutex guards the
 * slots, and done_ wakes a read waiting on a slot that is being filled.
 */
#include "runner/cli/read_ahead.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <utility>

namespace quil::runner {

FrameReadAhead::FrameReadAhead(ReadFrame read, long long first, long long last, int depth)
    : read_(std::move(read)), first_(first), last_(last), clipFirst_(first), clipLast_(last),
      slots_(std::size_t(std::max(depth, 1))) {}

FrameReadAhead::~FrameReadAhead() {
    {
        std::lock_guard lock(mutex_);
        for (Slot& s : slots_)
            if (s.state == State::Queued) {
                s.state = State::Free;
                ++s.ticket;
            }
    }
    // Running tasks still write into slots_ and take mutex_, so they must end before the members
    // go.
    group_.wait();
}

void FrameReadAhead::read(long long frame, RGBA& into) {
    std::vector<Job> jobs;
    {
        std::unique_lock lock(mutex_);
        Slot* held = nullptr;
        for (Slot& s : slots_)
            if (s.state != State::Free && s.frame == frame) held = &s;
        // A Running read cannot be cancelled, so the caller waits for it instead of reading the
        // same frame a second time.
        if (held && held->state == State::Running) done_.wait(lock, [&] { return held->state != State::Running; });
        if (held && held->state == State::Ready) {
            // The swap hands the caller the frame and leaves the caller's old buffer in the slot
            // for reuse.
            std::swap(into, held->image);
            held->state = State::Free;
            jobs = schedule(frame);
            // The lock is released before start, because a task that starts at once takes the
            // mutex.
            lock.unlock();
            start(jobs);
            return;
        }
        // Queued (not started: taken over here) or failed (read again here).
        if (held) {
            held->state = State::Free;
            // The raised ticket makes any task already handed out for this slot return without
            // reading.
            ++held->ticket;
        }
        jobs = schedule(frame);
    }
    start(jobs);
    read_(frame, into);
}

void FrameReadAhead::limit(long long first, long long last) {
    std::lock_guard lock(mutex_);
    // The new range can only narrow the one given at construction.
    first_ = std::max(first, clipFirst_);
    last_ = std::min(last, clipLast_);
    for (Slot& s : slots_)
        if (s.state == State::Queued && (s.frame < first_ || s.frame > last_)) {
            s.state = State::Free;
            ++s.ticket;
        }
}

std::vector<FrameReadAhead::Job> FrameReadAhead::schedule(long long after) {
    // The window covers the frames after `after`, one per slot, within first_..last_: after 10
    // with 4 slots and last_ 12 gives 11 to 12.
    const long long from = std::max(after + 1, first_);
    const long long to = std::min(last_, after + (long long)slots_.size());
    // Work outside the new window is dropped; reads under way finish and are
    // dropped on a later call.
    for (Slot& s : slots_) {
        if (s.frame >= from && s.frame <= to) continue;
        // Running slots are left alone; once Ready outside the window, they are freed by a later
        // call.
        if (s.state == State::Queued) ++s.ticket;
        if (s.state == State::Queued || s.state == State::Ready || s.state == State::Failed) s.state = State::Free;
    }
    std::vector<Job> jobs;
    for (long long f = from; f <= to; ++f) {
        bool held = false;
        std::size_t free = slots_.size();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].state == State::Free) {
                if (free == slots_.size()) free = i;
            } else if (slots_[i].frame == f) {
                held = true;
            }
        }
        if (held) continue;
        // With no free slot left, the later frames wait for later calls.
        if (free == slots_.size()) break;
        Slot& s = slots_[free];
        s.state = State::Queued;
        s.frame = f;
        jobs.emplace_back(free, ++s.ticket);
    }
    return jobs;
}

// Jobs are handed to the pool without the mutex held: a job that starts at
// once takes the mutex first thing.
void FrameReadAhead::start(const std::vector<Job>& jobs) {
    for (const auto& [slot, ticket] : jobs) group_.run([this, slot = slot, ticket = ticket] { fill(slot, ticket); });
}

void FrameReadAhead::fill(std::size_t slot, unsigned long long ticket) {
    long long frame = 0;
    RGBA* image = nullptr;
    {
        std::lock_guard lock(mutex_);
        Slot& s = slots_[slot];
        // The ticket check catches a slot freed and queued again for another frame before this
        // task ran.
        if (s.state != State::Queued || s.ticket != ticket) return;  // dropped or taken over
        s.state = State::Running;
        frame = s.frame;
        image = &s.image;
    }
    // While the slot is Running its image belongs to this job alone.
    bool ok = true;
    try {
        read_(frame, *image);
    } catch (...) {
        ok = false;  // read again, and reported, when the frame is asked for
    }
    {
        std::lock_guard lock(mutex_);
        // A failed read is only marked here; read reads the frame again itself, so its error
        // reaches the caller.
        slots_[slot].state = ok ? State::Ready : State::Failed;
    }
    done_.notify_all();
}

int readAheadDepth(int width, int height) {
    constexpr double kBudgetBytes = 512.0 * 1024 * 1024;
    // A frame is four floats per pixel: 1920 by 1080 takes 33,177,600 bytes, so 512 MB holds 16.
    // The floor of 1.0 keeps an empty frame from dividing by zero.
    const double frameBytes = std::max(1.0, double(width) * double(height) * 4 * sizeof(float));
    const long long byMemory = (long long)(kBudgetBytes / frameBytes);
    // hardware_concurrency may report 0, hence the clamp to between 1 and 16.
    const long long byThreads = std::clamp<long long>(std::thread::hardware_concurrency(), 1, 16);
    return int(std::max<long long>(1, std::min(byMemory, byThreads)));
}

}  // namespace quil::runner

#pragma once
// Frames of a source read ahead of its reader on the shared worker pool, for
// sources whose frames can be decoded independently and at the same time (an
// image sequence: one file per frame).
//
// Each read schedules the frames after it, up to `depth` ahead, into a ring of
// buffers that are kept and reused. A frame that is ready is handed over by
// exchanging buffers with the caller, so no frame is copied and, once every
// buffer exists, none is allocated. The caller's frame is never left waiting
// behind queued work: a frame asked for before its background read has started
// is read on the calling thread, as is a frame outside the ring (the first
// read, a seek), after which the ring follows the new position.
//
// A background read that failed is dropped and the frame is read again when it
// is asked for, so a missing or damaged frame fails exactly as a direct read of
// it then would, and only when it is reached. Destruction drops the reads not
// yet started and waits for those under way (at most one frame each).
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "image/background_group.h"
#include "image/rgba.h"

namespace quil::runner {

class FrameReadAhead {
public:
    // Reads one frame into `into`, reusing its buffer when the size fits; throws
    // std::runtime_error with the user-facing reason. Called for different frames
    // at the same time, from pool threads and the reader's.
    using ReadFrame = std::function<void(long long frame, RGBA& into)>;

    // Frames first..last exist to be read (ahead); depth >= 1 frames are read
    // ahead, each in a buffer of its own.
    FrameReadAhead(ReadFrame read, long long first, long long last, int depth);
    ~FrameReadAhead();
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

    // `frame` into `into`, whose buffer may be exchanged for one of the ring's;
    // then the frames after it are read ahead. Throws what ReadFrame throws for
    // `frame`. One reader at a time (from any thread).
    void read(long long frame, RGBA& into);

    // Reads ahead only frames first..last from now on (a render of part of the
    // source); reads already queued outside it are dropped.
    void limit(long long first, long long last);

    int depth() const { return int(slots_.size()); }

private:
    enum class State { Free, Queued, Running, Ready, Failed };
    struct Slot {
        State state = State::Free;
        long long frame = 0;
        unsigned long long ticket = 0;  // which queued job may fill the slot
        RGBA image;
    };

    using Job = std::pair<std::size_t, unsigned long long>;  // slot, ticket

    // With mutex_ held: frees the slots outside the frames after `after` and
    // queues those frames in free slots; returns the jobs to start.
    std::vector<Job> schedule(long long after);
    // Without mutex_ held: hands the jobs to the pool.
    void start(const std::vector<Job>& jobs);
    // The pool job of a queued slot: reads its frame unless the slot was dropped
    // or taken over since.
    void fill(std::size_t slot, unsigned long long ticket);

    ReadFrame read_;
    long long first_, last_;          // frames read ahead (limit())
    long long clipFirst_, clipLast_;  // frames that exist
    std::mutex mutex_;
    std::condition_variable done_;  // a Running slot became Ready or Failed
    std::vector<Slot> slots_;
    BackgroundGroup group_;  // last: destroyed (waited for) before the slots its jobs fill
};

// How many frames of width x height to read ahead on this machine: one per
// hardware thread, at most 16, and no more than fit 512 MiB of float RGBA (a
// 4K frame is 127 MiB), at least 1.
int readAheadDepth(int width, int height);

}  // namespace quil::runner

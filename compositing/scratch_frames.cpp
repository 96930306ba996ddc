#include "compositing/scratch_frames.h"

#include <deque>
#include <mutex>

namespace quil {
namespace {

struct Pool {
    std::mutex mutex;
    std::deque<std::unique_ptr<RGBA>> idle;  // oldest first
};

Pool& pool() {
    // Never destroyed: frames may come back from threads still running at exit.
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

ScratchFrame::ScratchFrame(std::int32_t width, std::int32_t height) {
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
            if ((*it)->width == width && (*it)->height == height) {
                image_ = std::move(*it);
                p.idle.erase(it);
                return;
            }
        }
    }
    image_ = std::make_unique<RGBA>(width, height, noInit);
}

ScratchFrame::~ScratchFrame() {
    std::unique_ptr<RGBA> dropped;  // freed outside the lock
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    try {
        p.idle.push_back(std::move(image_));
    } catch (...) {
        return;  // no room to keep it: the frame is simply freed
    }
    if (int(p.idle.size()) > kIdleScratchFrames) {
        dropped = std::move(p.idle.front());
        p.idle.pop_front();
    }
}

void trimScratchFrames() noexcept {
    std::deque<std::unique_ptr<RGBA>> all;
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        all.swap(p.idle);
    }
}

}  // namespace quil

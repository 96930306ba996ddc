#pragma once
// Full-frame scratch images for the compositor's layer-by-layer mode, lent from a
// small process-wide pool. Fresh full frames are slow to fault in (a 4K float frame
// costs ~0.4 s with 4 KiB pages), so released frames are kept resident and lent
// again to the next caller asking for the same size. The pool keeps at most
// kIdleScratchFrames idle frames, dropping the oldest beyond that.
#include <cstdint>
#include <memory>

#include "image/rgba.h"

namespace quil {

// Idle frames kept: the pair that one layer-by-layer render uses.
inline constexpr int kIdleScratchFrames = 2;

// A borrowed frame of unspecified contents; returned to the pool when destroyed.
class ScratchFrame {
public:
    ScratchFrame(std::int32_t width, std::int32_t height);
    ~ScratchFrame();
    ScratchFrame(const ScratchFrame&) = delete;
    ScratchFrame& operator=(const ScratchFrame&) = delete;

    RGBA& image() { return *image_; }

private:
    std::unique_ptr<RGBA> image_;
};

// Drops every idle frame (tests, memory pressure).
void trimScratchFrames() noexcept;

}  // namespace quil

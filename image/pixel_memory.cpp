#include "image/pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace quil {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundedSize(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

struct Pool {
    std::mutex mutex;
    std::deque<std::pair<void*, std::size_t>> blocks;  // oldest first
    std::size_t bytes = 0;
};

Pool& pool() {
    // Lives until process exit; never destroyed so late releases stay safe.
    static Pool* p = new Pool;
    return *p;
}

// A fresh mapping of `size` bytes (a multiple of kHugePage) starting on a
// kHugePage boundary, so every 2 MiB of it can be one huge page: mmap only
// promises 4 KiB alignment, and the unaligned head and tail of a mapping are
// faulted in 4 KiB at a time. The mapping is taken one huge page larger and the
// slack on either side handed back.
void* mapBlock(std::size_t size) {
    const std::size_t mapped = size + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t head = aligned - start, tail = mapped - head - size;
    if (head > 0) munmap(raw, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

}  // namespace

void* allocatePixels(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < kLargePixelBlock) {
        void* p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t size = roundedSize(bytes);
    {
        Pool& pl = pool();
        std::lock_guard lock(pl.mutex);
        for (auto it = pl.blocks.begin(); it != pl.blocks.end(); ++it) {
            if (it->second == size) {
                void* p = it->first;
                pl.bytes -= size;
                pl.blocks.erase(it);
                return p;
            }
        }
    }
    return mapBlock(size);
}

void releasePixels(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes == 0) bytes = 1;
    if (bytes < kLargePixelBlock) {
        std::free(block);
        return;
    }
    const std::size_t size = roundedSize(bytes);
    if (size > kPixelPoolBytes) {
        munmap(block, size);
        return;
    }
    std::deque<std::pair<void*, std::size_t>> evicted;
    {
        Pool& pl = pool();
        std::lock_guard lock(pl.mutex);
        pl.blocks.emplace_back(block, size);
        pl.bytes += size;
        while (pl.bytes > kPixelPoolBytes) {
            evicted.push_back(pl.blocks.front());
            pl.bytes -= pl.blocks.front().second;
            pl.blocks.pop_front();
        }
    }
    for (auto& [p, s] : evicted) munmap(p, s);
}

void trimPixelPool() noexcept {
    std::deque<std::pair<void*, std::size_t>> all;
    {
        Pool& pl = pool();
        std::lock_guard lock(pl.mutex);
        all.swap(pl.blocks);
        pl.bytes = 0;
    }
    for (auto& [p, s] : all) munmap(p, s);
}

std::size_t pooledPixelBytes() noexcept {
    Pool& pl = pool();
    std::lock_guard lock(pl.mutex);
    return pl.bytes;
}

}  // namespace quil

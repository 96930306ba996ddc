#pragma once
// Storage for image pixels.
//
// Freshly mapped memory is slow to touch on the machines this runs on (a 4K float
// frame costs ~0.4 s to fault in with 4 KiB pages). Large blocks therefore come
// from their own mappings, advised for transparent huge pages, and on release are
// kept in a small bounded pool so the next image of the same size reuses pages that
// are already resident. Nothing here changes process-wide allocator settings: the
// plug-in lives inside a host.
#include <cstddef>
#include <new>
#include <vector>

namespace quil {

// Blocks below this size go to the ordinary heap.
inline constexpr std::size_t kLargePixelBlock = std::size_t(1) << 20;
// Bytes of released large blocks kept for reuse across the process.
inline constexpr std::size_t kPixelPoolBytes = std::size_t(768) << 20;

// At least `bytes` bytes, 64-byte aligned. Throws std::bad_alloc.
void* allocatePixels(std::size_t bytes);
// Returns a block from allocatePixels with the same `bytes`.
void releasePixels(void* block, std::size_t bytes) noexcept;
// Drops every pooled block (tests, memory pressure).
void trimPixelPool() noexcept;
// Bytes currently held in the pool.
std::size_t pooledPixelBytes() noexcept;

// Allocator for pixel vectors. Elements are default-initialised (floats are left
// unset): image constructors decide whether to clear.
template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() noexcept = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocatePixels(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releasePixels(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...); }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};

using PixelBuffer = std::vector<float, PixelAllocator<float>>;

}  // namespace quil

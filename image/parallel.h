#pragma once
// The engine's one parallel-loop helper, over the shared oneTBB worker pool.
//
// Loops split their work into items (a band of rows, a slab, one row) that write
// disjoint outputs and only read shared inputs; each call returns when every item
// is done. Small jobs run on the calling thread: dispatching them costs more than
// it saves, and the results are identical either way.
#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace quil {

// Jobs covering more pixels than this are dispatched; this many or fewer run inline.
inline constexpr long long kParallelPixelThreshold = 65535;

inline bool worthParallel(long long pixels) { return pixels > kParallelPixelThreshold; }

// Calls body(i) for every i in [0, count), each as its own work item when
// `parallel`, else in order on the calling thread.
template <class Body>
void parallelFor(int count, bool parallel, Body&& body) {
    if (count <= 0) return;
    if (!parallel || count == 1) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    // The pool hands items to its workers, and reports them done, inside its own
    // uninstrumented library: tell a thread checker that what the caller did
    // before the loop happens before every item, and every item before the
    // loop's return. Two objects, so that items stay unordered among themselves.
    int handover = 0, done = 0;
    __tsan_release(&handover);
#endif
    tbb::parallel_for(tbb::blocked_range<int>(0, count, 1),
                      [&](const tbb::blocked_range<int>& r) {
#if defined(__SANITIZE_THREAD__)
                          __tsan_acquire(&handover);
#endif
                          for (int i = r.begin(); i < r.end(); ++i) body(i);
#if defined(__SANITIZE_THREAD__)
                          __tsan_release(&done);
#endif
                      },
                      tbb::simple_partitioner());
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&done);
#endif
}

// Splits [0, total) into bands of `band` (the last may be shorter) and calls
// body(begin, end) for each band, as separate work items when `parallel`.
template <class Body>
void parallelBands(int total, int band, bool parallel, Body&& body) {
    if (total <= 0) return;
    band = std::max(band, 1);
    const int count = (total + band - 1) / band;
    parallelFor(count, parallel, [&](int i) { body(i * band, std::min(total, (i + 1) * band)); });
}

}  // namespace quil

// test-labels: concurrency
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "compositing/glass.h"
#include "compositing/glass_maps.h"

namespace {

struct Request {
    int kind;
    double tiltX, tiltY, softness;
};

quil::SharedRGBA ask(const Request& r) { return quil::glassMap(r.kind, r.tiltX, r.tiltY, r.softness); }

// Runs f. Under ThreadSanitizer it runs in an arena of its own with room for the
// calling thread only, so the maps' parallel bands stay on that thread: the worker
// pool lives in libtbb, an uninstrumented system library whose hand-offs
// ThreadSanitizer cannot see (it reports races inside the pool's own range
// splitting). What is checked here is the caches' locking between the test's threads.
template <class F>
void onThisThread(F&& f) {
#if defined(__SANITIZE_THREAD__)
    tbb::task_arena own(1);
    own.execute(f);
#else
    f();
#endif
}

// Runs body(thread index) on `threads` threads released at the same moment.
template <class Body>
void together(int threads, Body body) {
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            onThisThread([&] { body(t); });
        });
    for (std::thread& th : pool) th.join();
}

TEST(GlassMapCaches, ConcurrentCallersBuildEachMapOnce) {
    // One request per cache, plus a softened map whose sharp map is also being asked
    // for, and one whose sharp map is built on the way.
    const std::array<Request, 4> requests = {{
        {4, 0, 0, 0},       // procedural map
        {6, 11.5, -3, 0},   // drinking glass at a tilt
        {6, 11.5, -3, 2.5}, // that map softened
        {8, 0, 0, 7},       // a softened procedural map, with its sharp map
    }};
    const std::uint64_t expectedBuilds = 5;
    constexpr int kThreads = 8;
    const std::uint64_t before = quil::glassMapBuildCount();
    std::vector<std::array<quil::SharedRGBA, 4>> got(kThreads);
    together(kThreads, [&](int t) {
        for (int k = 0; k < 4; ++k) {  // each thread starts at a different request
            const int i = (k + t) % 4;
            got[t][i] = ask(requests[i]);
        }
    });
    EXPECT_EQ(quil::glassMapBuildCount() - before, expectedBuilds);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[t][i], got[0][i]) << "thread " << t << ", request " << i;
}

// More tilts than the drinking-glass cache holds, asked for by many threads at
// once: entries are evicted while others read the cache, and every caller still
// gets the map it asked for, complete.
TEST(GlassMapCaches, EvictionUnderContentionServesTheRightMaps) {
    constexpr int kTilts = 9, kThreads = 6;
    std::vector<quil::RGBA> want;
    onThisThread([&] {
        for (int k = 0; k < kTilts; ++k) want.push_back(quil::drinkingGlassMap(5.0 * k, 2));
    });
    std::vector<std::vector<quil::SharedRGBA>> got(kThreads, std::vector<quil::SharedRGBA>(2 * kTilts));
    together(kThreads, [&](int t) {
        for (int k = 0; k < 2 * kTilts; ++k) {
            const int tilt = (k * (t + 1) + t) % kTilts;
            got[t][k] = quil::glassMap(6, 5.0 * tilt, 2, k % 3 == 0 ? 1.5 : 0);
        }
    });
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < 2 * kTilts; ++k) {
            const int tilt = (k * (t + 1) + t) % kTilts;
            if (k % 3 == 0) {
                EXPECT_EQ(got[t][k]->width, 512);
                continue;
            }
            ASSERT_EQ(got[t][k]->pixels, want[tilt].pixels) << "thread " << t << ", tilt " << tilt;
        }
}

}  // namespace

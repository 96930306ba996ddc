#include "compositing/glass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include <oneapi/tbb/task_arena.h>

#include "compositing/glass_maps.h"

namespace quil {
namespace {

constexpr std::size_t kDrinkingGlassEntries = 6;
constexpr std::size_t kSoftenedEntries = 8;
constexpr double kMinSoftness = 0.3;
constexpr double kMaxSoftness = 128;  // map pixels

std::atomic<std::uint64_t> builds{0};

// Builds while the caller holds a cache mutex. The isolation keeps this thread,
// while it waits for its own parallel bands, from picking up unrelated pool work
// that might ask for the same mutex and deadlock.
SharedRGBA buildLocked(auto&& make) {
    SharedRGBA map;
    tbb::this_task_arena::isolate([&] { map = std::make_shared<const RGBA>(make()); });
    builds.fetch_add(1, std::memory_order_relaxed);
    return map;
}

struct ProceduralMaps {
    std::mutex mutex;
    std::array<SharedRGBA, 9> maps;  // by kind - 1; the drinking glass's slot stays empty
};

struct DrinkingGlassEntry {
    double tiltX, tiltY;
    SharedRGBA map;
};
struct DrinkingGlassCache {
    std::mutex lock;
    std::deque<DrinkingGlassEntry> cache;
};

struct SoftenedEntry {
    int kind;
    double tiltX, tiltY, softness;
    SharedRGBA map;
};
struct SoftenedCache {
    std::mutex mutex;
    std::deque<SoftenedEntry> cache;
};

// Process-wide and never destroyed: render threads may still hold or ask for maps
// while the process exits.
ProceduralMaps& proceduralMaps() {
    static ProceduralMaps* c = new ProceduralMaps;
    return *c;
}
DrinkingGlassCache& drinkingGlassCache() {
    static DrinkingGlassCache* c = new DrinkingGlassCache;
    return *c;
}
SoftenedCache& softenedCache() {
    static SoftenedCache* c = new SoftenedCache;
    return *c;
}

SharedRGBA findSoftened(const SoftenedCache& c, int kind, double tiltX, double tiltY, double s) {
    for (const SoftenedEntry& e : c.cache)
        if (e.kind == kind && e.tiltX == tiltX && e.tiltY == tiltY && e.softness == s) return e.map;
    return nullptr;
}

}  // namespace

std::string glassName(int kind) {
    switch (kind) {
        case 1: return "Reeded glass";
        case 2: return "Wavy glass";
        case 3: return "Frosted glass";
        case 4: return "Prism panel";
        case 5: return "Handheld prism";
        case 6: return "Drinking glass";
        case 7: return "Glass sphere";
        case 8: return "Half diopter";
        case 9: return "Faceted crystal";
        default: return "";
    }
}

int glassMapSize(int kind) { return kind == kDrinkingGlass ? kDrinkingGlassMapSize : kGlassMapSize; }

SharedRGBA sharpGlassMap(int kind, double tiltX, double tiltY) {
    if (kind == kDrinkingGlass) {
        DrinkingGlassCache& c = drinkingGlassCache();
        std::lock_guard<std::mutex> guard(c.lock);
        for (const DrinkingGlassEntry& e : c.cache)
            if (e.tiltX == tiltX && e.tiltY == tiltY) return e.map;
        SharedRGBA map = buildLocked([&] { return drinkingGlassMap(tiltX, tiltY); });
        if (c.cache.size() >= kDrinkingGlassEntries) c.cache.pop_front();
        c.cache.push_back({tiltX, tiltY, map});
        return map;
    }
    const int k = std::clamp(kind, 1, 9);
    ProceduralMaps& c = proceduralMaps();
    std::lock_guard<std::mutex> guard(c.mutex);
    SharedRGBA& slot = c.maps[k - 1];
    if (!slot) slot = buildLocked([&] { return buildGlassMap(k, 0, 0); });
    return slot;
}

SharedRGBA glassMap(int kind, double tiltX, double tiltY, double softness) {
    if (!std::isfinite(softness) || softness < kMinSoftness) return sharpGlassMap(kind, tiltX, tiltY);
    const double s = std::min(softness, kMaxSoftness);
    SoftenedCache& c = softenedCache();
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (SharedRGBA hit = findSoftened(c, kind, tiltX, tiltY, s)) return hit;
    }
    // The sharp map comes first, with the softened cache unlocked: the two cache
    // locks are never held together.
    const SharedRGBA sharp = sharpGlassMap(kind, tiltX, tiltY);
    std::lock_guard<std::mutex> guard(c.mutex);
    // Another caller may have built it meanwhile; the mutex stays held while building
    // so that anyone else asking for it now waits and then finds it.
    if (SharedRGBA hit = findSoftened(c, kind, tiltX, tiltY, s)) return hit;
    SharedRGBA map = buildLocked([&] { return softenGlassMap(*sharp, s); });
    if (c.cache.size() >= kSoftenedEntries) c.cache.pop_front();
    c.cache.push_back({kind, tiltX, tiltY, s, map});
    return map;
}

std::uint64_t glassMapBuildCount() { return builds.load(std::memory_order_relaxed); }

}  // namespace quil

#pragma once
// The small most-recently-used caches of a video source: decoded frames and
// prepared (defocused) frames.
//
// Limit applied after every insertion: walking from the newest entry, the newest
// always stays; each further entry stays only while it is among the first six and
// the running total of pixel bytes, the newest's included, is at most 64 MiB. The
// first entry that fails and everything older are dropped.
#include <cstddef>
#include <cstdint>
#include <list>
#include <utility>

#include "image/rgba.h"

namespace quil {

inline constexpr std::size_t kVideoCacheEntries = 6;
inline constexpr std::size_t kVideoCacheBytes = std::size_t(64) << 20;

// Pixel bytes of an image (4 floats per pixel); 0 for none.
inline std::size_t pixelBytes(const SharedRGBA& image) {
    return image ? std::size_t(image->width) * std::size_t(image->height) * 4 * sizeof(float) : 0;
}

// Key: compared with ==. Value: anything `bytes(value)` measures.
template <class Key, class Value>
class RecentCache {
public:
    // The entry for `key`, moved to the front; nullptr if absent.
    Value* find(const Key& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return &entries_.front().second;
            }
        }
        return nullptr;
    }

    // Inserts at the front and applies the limit; `bytes(value)` gives an entry's size.
    template <class Bytes>
    void insert(const Key& key, Value value, Bytes&& bytes) {
        entries_.emplace_front(key, std::move(value));
        std::size_t total = 0, kept = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it, ++kept) {
            total += bytes(it->second);
            if (kept > 0 && (kept >= kVideoCacheEntries || total > kVideoCacheBytes)) {
                entries_.erase(it, entries_.end());
                break;
            }
        }
    }

    std::size_t size() const { return entries_.size(); }
    bool contains(const Key& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return true;
        return false;
    }

private:
    std::list<std::pair<Key, Value>> entries_;  // front = newest
};

}  // namespace quil

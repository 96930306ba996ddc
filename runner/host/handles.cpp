#include "runner/host/detail/handles.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace quil::runner {

namespace {
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<const void*, HandleInfo>& registry() {
    static std::unordered_map<const void*, HandleInfo> r;
    return r;
}
}  // namespace

void addHandle(const void* handle, HandleKind kind, HostState* host, void* owner) {
    std::lock_guard<std::mutex> g(registryLock());
    auto [it, inserted] = registry().try_emplace(handle, HandleInfo{kind, host, owner});
    // Two live objects of different kinds at one address would make one handle
    // pass for the other: objects are laid out so that this cannot happen.
    if (!inserted && it->second.kind != kind) std::abort();
    it->second = HandleInfo{kind, host, owner};
}

void removeHandle(const void* handle) {
    std::lock_guard<std::mutex> g(registryLock());
    registry().erase(handle);
}

bool findHandle(const void* handle, HandleKind kind, HandleInfo* info) {
    if (!handle) return false;
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(handle);
    if (it == registry().end() || it->second.kind != kind) return false;
    *info = it->second;
    return true;
}

}  // namespace quil::runner

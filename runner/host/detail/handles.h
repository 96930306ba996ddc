#pragma once
// Registry of the live handles the standalone host has given out. A suite call
// looks its handle up here first: a handle that was never given, already freed
// or of another kind is refused (kOfxStatErrBadHandle) without being followed.
// Internal to quil_ofx_host; thread-safe.
namespace quil::runner {

struct HostState;

enum class HandleKind { PropertySet, Effect, ParamSet, Param, Clip, ImageMemory, Interact, DrawContext };

struct HandleInfo {
    HandleKind kind;
    HostState* host;
    void* owner;  // what the handle belongs to (the FetchedImage of an image's property set), or null
};

void addHandle(const void* handle, HandleKind kind, HostState* host, void* owner = nullptr);
void removeHandle(const void* handle);
// True and *info filled when `handle` is live and of `kind`.
bool findHandle(const void* handle, HandleKind kind, HandleInfo* info);

}  // namespace quil::runner

// The interact suite: redraw and swap-buffer requests are counted, the
// property set is the overlay's own.
#include <mutex>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

namespace {

// Resolves a handle registered as an Interact; the handle is the Interact's address.
Interact* interactOf(OfxInteractHandle handle, HostState** host) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::Interact, &info)) return nullptr;
    *host = info.host;
    return reinterpret_cast<Interact*>(handle);
}

OfxStatus swapBuffers(OfxInteractHandle handle) {
    HostState* host = nullptr;
    Interact* i = interactOf(handle, &host);
    // Redraw and swap requests need an interact bound to an instance. On any other interact they
    // fail with kOfxStatErrBadHandle, while getPropertySet below works either way.
    if (!i || !i->instance) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // The request is only counted in the host's redraw tally; nothing is drawn.
    ++host->redraws.swapBuffers;
    return kOfxStatOK;
}

OfxStatus redraw(OfxInteractHandle handle) {
    HostState* host = nullptr;
    Interact* i = interactOf(handle, &host);
    if (!i || !i->instance) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Counts redraw requests separately from buffer swaps, so each kind can be checked on its own.
    ++host->redraws.requested;
    return kOfxStatOK;
}

OfxStatus getPropertySet(OfxInteractHandle handle, OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    Interact* i = interactOf(handle, &host);
    if (!i) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxPropertySetHandle>(&i->props);
    return kOfxStatOK;
}

// Positional initialisation in the order of the suite struct's members.
const OfxInteractSuiteV1 kSuite = {swapBuffers, redraw, getPropertySet};

}  // namespace

const OfxInteractSuiteV1* interactSuite() { return &kSuite; }

}  // namespace quil::runner

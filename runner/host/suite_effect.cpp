// The image-effect suite: effect property and parameter sets, clips, images,
// abort and image memory.
#include <cmath>
#include <cstdio>
#include <exception>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

namespace {

// Resolves an effect handle through the handle registry, accepting it only when it was registered
// as an Effect. On success it stores the owning host through `host` and returns the handle itself
// as the Effect pointer, because handles here are the objects' own addresses. On failure it
// returns null and leaves `*host` untouched, so every caller checks the result before using the
// host.
Effect* effectOf(OfxImageEffectHandle handle, HostState** host) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::Effect, &info)) return nullptr;
    *host = info.host;
    return reinterpret_cast<Effect*>(handle);
}

// Same lookup for clips: the handle must be registered as a Clip, and its value is the Clip's
// address.
Clip* clipOf(OfxImageClipHandle handle, HostState** host) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::Clip, &info)) return nullptr;
    *host = info.host;
    return reinterpret_cast<Clip*>(handle);
}

// The property-set handle is the address of the effect's own props member, so no lock is needed to
// hand it out. The effect is checked before the out pointer, so a call where both are wrong
// reports kOfxStatErrBadHandle.
OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    Effect* e = effectOf(effect, &host);
    if (!e) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxPropertySetHandle>(&e->props);
    return kOfxStatOK;
}

// Same pattern for the parameter set, whose handle is the address of the effect's paramSet member.
OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* out) {
    HostState* host = nullptr;
    Effect* e = effectOf(effect, &host);
    if (!e) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxParamSetHandle>(&e->paramSet);
    return kOfxStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    Effect* e = effectOf(effect, &host);
    if (!e) return kOfxStatErrBadHandle;
    if (!name) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Clips can only be defined on an effect of kind Context; any other kind records a host error
    // and fails.
    if (e->kind != Effect::Context) {
        host->error(std::string("clipDefine(\"") + name + "\") outside describe-in-context");
        return kOfxStatErrBadHandle;
    }
    // Defining a name that already exists returns the existing clip's properties, so two
    // definitions of "Source" leave one clip.
    Clip* c = e->clip(name);
    if (!c) {
        auto clip = std::make_unique<Clip>();
        clip->name = name;
        clip->effect = e;
        declareClipProps(clip->props, name);
        c = clip.get();
        // The raw pointer is taken before the move; the unique_ptr keeps the Clip at a fixed
        // address, which the handles registered next depend on.
        e->clips.push_back(std::move(clip));
        // Both the clip and its property set are registered, so clipOf and the property suite
        // accept them later.
        addHandle(c, HandleKind::Clip, host);
        addHandle(&c->props, HandleKind::PropertySet, host);
    }
    if (out) *out = reinterpret_cast<OfxPropertySetHandle>(&c->props);
    return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    HostState* host = nullptr;
    Effect* e = effectOf(effect, &host);
    if (!e) return kOfxStatErrBadHandle;
    if (!name || !clip) return kOfxStatErrValue;
    // An injected refusal is checked before the lookup, so it reports kOfxStatErrUnknown even for
    // a clip that exists, the same status as an unknown name.
    if (host->refuse(HostCall::ClipGetHandle)) return kOfxStatErrUnknown;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    Clip* c = e->clip(name);
    if (!c) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(c);
    // The property-set out pointer is optional; only the clip handle is required.
    if (props) *props = reinterpret_cast<OfxPropertySetHandle>(&c->props);
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    Clip* c = clipOf(clip, &host);
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = reinterpret_cast<OfxPropertySetHandle>(&c->props);
    return kOfxStatOK;
}

// Builds a FetchedImage for the clip at `time`, registers its property set as the returned handle
// and keeps the image in host->images until clipReleaseImage. The region argument is ignored and
// the whole image is always described.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD* /*region: whole images only*/,
                       OfxPropertySetHandle* out) {
    HostState* host = nullptr;
    Clip* c = clipOf(clip, &host);
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    // A refusal is reported as a memory failure, as a real allocation failure would be.
    if (host->refuse(HostCall::ClipGetImage)) return kOfxStatErrMemory;
    std::unique_lock<std::recursive_mutex> g(host->mu);
    // Images exist only on instances, never on descriptor or context effects.
    if (c->effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    if (!std::isfinite(time)) return kOfxStatFailed;
    // Without temporal clip access only the running action's time is served: during an action at
    // time 10, a request for time 11 fails.
    if (!host->options.temporalClipAccess && time != host->actionTime()) return kOfxStatFailed;
    // A clip counts as connected unless it has the connected property and that property is 0.
    if (c->props.has(kOfxImageClipPropConnected) && c->props.intAt(kOfxImageClipPropConnected) == 0)
        return kOfxStatFailed;

    // The output clip uses the host's output format; every other clip uses the source format.
    const bool isOutput = c->name == kOfxImageEffectOutputClipName;
    const ClipFormat& format = isOutput ? host->options.output : host->options.source;
    auto image = std::make_unique<FetchedImage>();
    image->clip = c->name;
    // Records the serial of the running action, or 0 when no action is running.
    image->action = host->current() ? host->current()->serial : 0;
    image->props.setLabel("image " + c->name);
    // The output clip's pixels are the host's single output image, shared by every fetch of it.
    // Source clips get their own buffer in the branches below.
    HostImage* pixels = &host->output;
    // A view provider takes precedence over a frames provider. The image then wraps the provider's
    // memory with the provider's row stride instead of allocating its own.
    if (!isOutput && host->options.sourceView) {
        SourceViewProvider provider = host->options.sourceView;
        // The mutex is released while the provider runs. If the provider throws, the early return
        // leaves the unique_lock unowned, so its destructor does not unlock a second time, and the
        // unregistered image is discarded.
        g.unlock();  // the provider is the caller's code
        PixelView view;
        try {
            view = provider(time);
        } catch (...) {
            return kOfxStatFailed;
        }
        // The mutex is taken again before the image and host state are touched.
        g.lock();
        image->own = HostImage(format.bounds, view.data, view.rowBytes);
        pixels = &image->own;
    } else if (!isOutput) {
        // Without a view provider, a source image gets a fresh buffer laid out from the source
        // format. A frames provider, when set, fills it; otherwise it keeps whatever HostImage
        // initialises.
        image->own = HostImage(format.bounds, format.negativeRowBytes, format.rowPaddingBytes);
        pixels = &image->own;
        if (host->options.sourceFrames) {
            SourceProvider provider = host->options.sourceFrames;
            g.unlock();  // the provider is the test's code
            try {
                provider(time, *pixels);
            } catch (...) {
                // A frame the host cannot supply.
                return kOfxStatFailed;
            }
            // The mutex is taken again after the frames provider returns.
            g.lock();
        }
    }
    char id[64];
    std::snprintf(id, sizeof id, "%s@%.17g", c->name.c_str(), time);
    declareImageProps(image->props, format, *pixels, id);
    // For an OpenCL render, the image's data property is replaced with a device buffer. The output
    // clip points at the host's shared output buffer. A source image gets a buffer created from
    // its pixel block and owned by the image, so the buffer lives until release.
    if (host->openCLOutput) {
        // An OpenCL render: the images as device buffers.
        if (isOutput) {
            image->props.put(kOfxImagePropData, static_cast<void*>(host->openCLOutput.get()));
        } else {
            const PixelBlock block = pixelBlock(*pixels);
            try {
                image->buffer = host->openCL->buffer(block.bytes, block.start);
            } catch (const std::exception&) {
                // A failed device allocation discards the image before it is registered or stored.
                return kOfxStatErrMemory;
            }
            image->props.put(kOfxImagePropData, static_cast<void*>(image->buffer.get()));
        }
    }
    *out = reinterpret_cast<OfxPropertySetHandle>(&image->props);
    // The image is recorded as the owner of its property set, which is how clipReleaseImage finds
    // the image to erase.
    addHandle(&image->props, HandleKind::PropertySet, host, image.get());
    host->images.push_back(std::move(image));
    return kOfxStatOK;
}

// An image is released through its property-set handle. A handle registered without an owner is
// refused, as is one whose owner is no longer in host->images.
OfxStatus clipReleaseImage(OfxPropertySetHandle imageHandle) {
    HandleInfo info{};
    if (!findHandle(imageHandle, HandleKind::PropertySet, &info) || !info.owner) return kOfxStatErrBadHandle;
    HostState* host = info.host;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    for (auto it = host->images.begin(); it != host->images.end(); ++it) {
        if (it->get() == info.owner) {
            // The handle is removed before the image is erased, so the freed address can no longer
            // be looked up; erasing destroys the image along with its own pixels and buffer.
            removeHandle(imageHandle);
            host->images.erase(it);
            return kOfxStatOK;
        }
    }
    return kOfxStatErrBadHandle;
}

// The time argument is ignored: the rectangle comes from the clip's configured format, not from
// any frame.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
    HostState* host = nullptr;
    Clip* c = clipOf(clip, &host);
    if (!c) return kOfxStatErrBadHandle;
    if (!bounds) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    if (c->effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    // Canonical coordinates: pixels scaled by the pixel aspect ratio in x.
    const ClipFormat& f = c->name == kOfxImageEffectOutputClipName ? host->options.output : host->options.source;
    *bounds = OfxRectD{f.bounds.x1 * f.pixelAspect, double(f.bounds.y1), f.bounds.x2 * f.pixelAspect,
                       double(f.bounds.y2)};
    return kOfxStatOK;
}

// Counts every query and answers 1 when an abort was requested, the interrupt flag is set, or the
// count exceeds abortAfter. With abortAfter 2, queries 1 and 2 answer 0 and query 3 answers 1; a
// negative abortAfter turns the count rule off. An unknown handle answers 0.
int abortQuery(OfxImageEffectHandle effect) {
    HostState* host = nullptr;
    if (!effectOf(effect, &host)) return 0;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    ++host->abortQueries;
    const int after = host->options.abortAfter;
    const bool interrupted = host->options.interrupt && host->options.interrupt->load();
    return host->abortRequested || interrupted || (after >= 0 && host->abortQueries > after) ? 1 : 0;
}

// Resolves a handle registered as ImageMemory; the handle is the ImageMemory's address.
ImageMemory* memoryOf(OfxImageMemoryHandle handle, HostState** host) {
    HandleInfo info{};
    if (!findHandle(handle, HandleKind::ImageMemory, &info)) return nullptr;
    *host = info.host;
    return reinterpret_cast<ImageMemory*>(handle);
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle effect, size_t bytes, OfxImageMemoryHandle* out) {
    HostState* host = nullptr;
    // Here the out pointer is checked before the effect, so a null out with a bad effect reports
    // kOfxStatErrValue.
    if (!out) return kOfxStatErrValue;
    if (!effectOf(effect, &host)) {
        // The standard allows a null instance; the memory then belongs to no effect.
        return kOfxStatErrBadHandle;
    }
    // A refusal is checked before anything is allocated.
    if (host->refuse(HostCall::ImageMemoryAlloc)) return kOfxStatErrMemory;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    auto mem = std::make_unique<ImageMemory>();
    try {
        // resize zero-fills the block; a failed allocation is reported as kOfxStatErrMemory and
        // the empty object is dropped.
        mem->bytes.resize(bytes);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    }
    *out = reinterpret_cast<OfxImageMemoryHandle>(mem.get());
    // The block is registered only after the allocation succeeds, so a failed call leaves no
    // handle behind.
    addHandle(mem.get(), HandleKind::ImageMemory, host);
    host->imageMemory.push_back(std::move(mem));
    return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle handle) {
    HostState* host = nullptr;
    ImageMemory* m = memoryOf(handle, &host);
    if (!m) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Freeing ignores the lock count, so a block still locked is freed all the same.
    removeHandle(m);
    host->imageMemory.remove_if([m](const std::unique_ptr<ImageMemory>& p) { return p.get() == m; });
    return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle handle, void** out) {
    HostState* host = nullptr;
    ImageMemory* m = memoryOf(handle, &host);
    if (!m) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // Locking only counts; nothing here resizes the vector, so every lock returns the same
    // address.
    ++m->locks;
    *out = m->bytes.data();
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle handle) {
    HostState* host = nullptr;
    ImageMemory* m = memoryOf(handle, &host);
    if (!m) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // The count never goes below zero: extra unlocks are ignored and still report success.
    if (m->locks > 0) --m->locks;
    return kOfxStatOK;
}

// Positional initialisation, so the functions must stay in the order of the suite struct's
// members.
const OfxImageEffectSuiteV1 kSuite = {
    getPropertySet, getParamSet,       clipDefine,        clipGetHandle,   clipGetPropertySet,
    clipGetImage,   clipReleaseImage,  clipGetRegionOfDefinition, abortQuery, imageMemoryAlloc,
    imageMemoryFree, imageMemoryLock,  imageMemoryUnlock,
};

}  // namespace

// Returns the address of the single static table, the same pointer on every call.
const OfxImageEffectSuiteV1* imageEffectSuite() { return &kSuite; }

}  // namespace quil::runner

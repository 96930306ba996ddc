// The bundle's front door: the two exported OpenFX functions, the plug-in
// record, and the single entry point that answers load, describe, identity and
// clip preferences itself and hands every other action to its handler. Every
// failure becomes an OpenFX status here; nothing escapes to the host.
#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

#include "host/controls.h"
#include "host/cpu_baseline.h"
#include "host/instance.h"
#include "host/overlay.h"
#include "host/render.h"
#include "host/schema.h"
#include "host/state.h"
#include "image/worker_pool.h"

namespace quil::host {

State state;

namespace {

// Loads not yet matched by an unload. A process may hold several hosts of the
// plug-in at once (the standalone host's tests do); only the last unload ends
// what the plug-in started.
std::mutex loadLock;
int loads = 0;

void setHost(OfxHost* host) { state.host = host; }

template <class Suite>
const Suite* fetch(const char* name, int version) {
    return static_cast<const Suite*>(state.host->fetchSuite(state.host->host, name, version));
}

OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// The resource folder of the bundle holding this code: the library sits in
// <bundle>/Contents/<arch>/, the resources in <bundle>/Contents/Resources.
void locateResources() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&entry), &info) == 0 || !info.dli_fname || !*info.dli_fname) return;
    std::error_code error;
    std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
    if (error) file = info.dli_fname;
    state.resourcePath = (file.parent_path().parent_path() / "Resources").string();
}

OfxStatus load() {
    // Before anything built for the processor baseline runs for this load.
    if (const OfxStatus cpu = checkProcessor(state.host, detectCpuFeatures()); cpu != kOfxStatOK) return cpu;
    if (!state.host || !state.host->fetchSuite) return kOfxStatErrMissingHostFeature;
    state.prop = fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
    state.effect = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
    state.param = fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
    state.progress = fetch<OfxProgressSuiteV1>(kOfxProgressSuite, 1);
    state.message = fetch<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
    state.timeline = fetch<OfxTimeLineSuiteV1>(kOfxTimeLineSuite, 1);
    state.interact = fetch<OfxInteractSuiteV1>(kOfxInteractSuite, 1);
    state.drawSuite = fetch<OfxDrawSuiteV1>(kOfxDrawSuite, 1);
    if (!state.prop || !state.effect || !state.param) return kOfxStatErrMissingHostFeature;

    int temporal = 0;
    state.prop->propGetInt(state.host->host, kOfxImageEffectPropTemporalClipAccess, 0, &temporal);
    state.temporal = temporal != 0;

    locateResources();
    std::lock_guard lock(loadLock);
    ++loads;
    return kOfxStatOK;
}

// Unload: nothing of the bundle's may run once the host has unloaded it. The
// effect's threads are the shared worker pool's (parallel loops, video
// prefetch); every background job belongs to a video source of an instance and
// has ended when that instance was destroyed. The last unload, with no
// instance left, ends the pool and joins its threads.
//
// That can fail, and then the workers stay: when the host or another plug-in
// uses oneTBB itself, or when a host thread that rendered is still alive
// (each such thread keeps its hold on the pool until it exits). Idle workers
// are harmless only as long as their code stays mapped, so the bundle is
// linked never to be unmapped (-z nodelete, host/CMakeLists.txt): a dlclose
// leaves it and the libraries it brings in place, and a second load finds it
// as it was.
OfxStatus unload() {
    std::lock_guard lock(loadLock);
    if (loads > 0) --loads;
    if (loads == 0 && instanceCount() == 0) releaseWorkerPool();
    return kOfxStatOK;
}

OfxPropertySetHandle effectProps(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    throwIf(state.effect->getPropertySet(handle, &props) != kOfxStatOK || !props, "Missing effect properties.");
    return props;
}

OfxStatus describe(OfxImageEffectHandle descriptor) {
    OfxPropertySetHandle p = effectProps(descriptor);
    const OfxPropertySuiteV1& s = *state.prop;
    s.propSetString(p, kOfxPropLabel, 0, "Quillane");
    s.propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Quillane");
    s.propSetString(p, kOfxPropPluginDescription, 0,
                    "Generated foregrounds with analyzed 2D camera motion. Local prototype; not a 3D camera "
                    "solve.");
    s.propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    s.propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    s.propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
    s.propSetInt(p, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    s.propSetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, state.temporal ? 1 : 0);
    s.propSetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    // Different instances may render at once; one instance renders one frame at a time.
    s.propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderInstanceSafe);
    // Renders on the host's OpenCL queue and buffers when the host asks for it.
    s.propSetString(p, kOfxImageEffectPropOpenCLRenderSupported, 0, "true");
    // The viewer overlay: version 1 (legacy OpenGL) needs the interact suite,
    // version 2 (host drawing) the draw suite as well.
    if (state.interact) {
        s.propSetPointer(p, kOfxImageEffectPluginPropOverlayInteractV1, 0, reinterpret_cast<void*>(&viewerV1));
        if (state.drawSuite)
            s.propSetPointer(p, kOfxImageEffectPluginPropOverlayInteractV2, 0, reinterpret_cast<void*>(&viewerV2));
    }
    return kOfxStatOK;
}

Instance& existing(OfxImageEffectHandle handle) {
    Instance* inst = instance(handle);
    throwIf(inst == nullptr, "Missing effect instance.");
    return *inst;
}

// Identity when nothing would show: "mix" at 0 or below, or no layer that is
// enabled with an opacity above 0. The host then passes "Source" through.
OfxStatus isIdentity(OfxImageEffectHandle handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    const Instance& inst = existing(handle);
    double time = 0;
    state.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    if (inst.number("mix", time) > 0) {
        for (int n = 1; n <= 3; ++n) {
            const std::string p = "layer" + std::to_string(n);
            if (inst.choice(p + "Enabled", time) != 0 && inst.number(p + "Opacity", time) > 0)
                return kOfxStatReplyDefault;
        }
    }
    state.prop->propSetString(outArgs, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
    state.prop->propSetDouble(outArgs, kOfxPropTime, 0, time);
    return kOfxStatOK;
}

OfxStatus clipPreferences(OfxPropertySetHandle outArgs) {
    state.prop->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    state.prop->propSetInt(outArgs, kOfxImageEffectFrameVarying, 0, 1);
    return kOfxStatOK;
}

OfxStatus dispatch(std::string_view action, OfxImageEffectHandle handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
    if (action == kOfxActionLoad) return load();
    if (action == kOfxActionDescribe) return describe(handle);
    if (action == kOfxImageEffectActionDescribeInContext) {
        describeContext(handle);
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        create(handle);
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        destroy(handle);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionIsIdentity) return isIdentity(handle, inArgs, outArgs);
    if (action == kOfxImageEffectActionRender) return render(existing(handle), inArgs);
    if (action == kOfxActionInstanceChanged) return changed(existing(handle), inArgs);
    if (action == kOfxImageEffectActionGetClipPreferences) return clipPreferences(outArgs);
    if (action == kOfxActionUnload) return unload();
    // Everything else is left to the host.
    return kOfxStatReplyDefault;
}

OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    if (!action) return kOfxStatReplyDefault;
    const std::string_view name(action);
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    try {
        return dispatch(name, effect, inArgs, outArgs);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (const std::exception& error) {
        // Interactive actions leave the error on the effect until the next user edit.
        const bool interactive = name == kOfxImageEffectActionRender || name == kOfxActionInstanceChanged;
        if (interactive && state.message && effect) {
            try {
                state.message->setPersistentMessage(effect, kOfxMessageError, "quillane.error", "%s",
                                                    error.what());
            } catch (...) {
            }
        }
        return kOfxStatFailed;
    } catch (...) {
        return kOfxStatFailed;
    }
}

const OfxPlugin plugin = {
    kOfxImageEffectPluginApi,
    kOfxImageEffectPluginApiVersion,
    "app.quillane.foreground",
    0,
    15,
    setHost,
    entry,
};

}  // namespace
}  // namespace quil::host

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }

OfxExport OfxPlugin* OfxGetPlugin(int nth) {
    // The standard's signature returns a mutable pointer; hosts only read it.
    return nth == 0 ? const_cast<OfxPlugin*>(&quil::host::plugin) : nullptr;
}

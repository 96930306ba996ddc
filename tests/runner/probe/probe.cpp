// "Probe": a tiny OpenFX image-effect plug-in that exercises the standalone
// host's suites the way real plug-ins do. The host tests load it and read what
// it did from the host's records and from its "result" parameter.
//
// Parameters: "gain" (double 0..10, default 1), "count" (integer), "loop"
// (boolean), "mode" (choice "a", "b", "c"), "result" (string), push buttons
// named after what they do (below), a group "more" holding "count", and a page.
//
// Reactions to instance-changed:
//   "gain" edited by the user  -> "count" += 1 inside the undo group "Bump count"
//   "count" edited by the plug-in, with "loop" on -> "count" += 1 again (runaway)
//   "fail"      -> persistent error "probe.error" "Probe failed." and status 1
//   "clear"     -> clears the persistent message
//   "progress"  -> progress 0.5 then 1; "result" "done" or "cancelled"
//   "fetch"     -> source image at time + 1, released; "result" "fetched" or "refused"
//   "leak"      -> source image at the time, never released
//   "bounds"    -> time-line bounds into "result", e.g. "0 99"
//   "question"  -> a question message; "result" "yes" or "no"
//   "threads"   -> 4 threads count under a host mutex; "result" "4"
//   "memory"    -> memory suite alloc/free; "result" "ok"
//   "unbalanced"-> edit end without begin
// Creation: "result" = the source clip's pixel depth as creation sees it.
// Render: output = source x gain inside the render window, read and written
// through data + row bytes as the standard lays images out; nothing when the
// host asks to abort; with "mode" "c" spread over four host threads.
// Is-identity: identity while "gain" is 1.
//
// Overlay (registered when the host offers the interact suite: version 1, and
// version 2 when it offers the draw suite too): a cross at the canonical point
// ("crossX", "crossY"), 8 screen pixels each way, red, line width 2, and for
// version 2 a rectangle frame (1, 1)-(63, 47) in white and the text "Probe" at
// (4, 4) aligned left and bottom. Version 1 draws the same cross and frame
// with OpenGL lines and no text. Slaved to "crossX", "crossY" and "gain".
//   pen down within 10 screen pixels of the cross -> edit group "Move cross",
//     redraw request; pen motion moves the cross to the pen; pen up ends the group;
//   key down Escape during a drag -> cross back where it was, group ended;
//   key down "r" -> cross to (32, 24) inside the group "Reset cross".
// Every interact action posts a message "probe.overlay" listing the arguments
// it read through the property suite (see overlayArgs).
#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ofx/draw.h"
#include "ofx/interact.h"
#include "ofx/keysyms.h"
#include "ofx/ofx.h"

namespace {

// Host pointer set by setHost before the load action; the suites below are fetched in load, and
// only property, image effect and parameter are required, so the rest may be null.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProp = nullptr;
const OfxImageEffectSuiteV1* gEffect = nullptr;
const OfxParameterSuiteV1* gParam = nullptr;
const OfxMessageSuiteV2* gMessage = nullptr;
const OfxProgressSuiteV1* gProgress = nullptr;
const OfxTimeLineSuiteV1* gTimeline = nullptr;
const OfxMemorySuiteV1* gMemory = nullptr;
const OfxMultiThreadSuiteV1* gThreads = nullptr;
const OfxInteractSuiteV1* gInteract = nullptr;
const OfxDrawSuiteV1* gDraw = nullptr;

void setHost(OfxHost* host) { gHost = host; }

// Casts away const on the handle every action passes in; entry applies it to all actions,
// including those whose handle is not an effect.
OfxImageEffectHandle effectOf(const void* handle) {
    return const_cast<OfxImageEffectHandle>(static_cast<const OfxImageEffectStruct*>(handle));
}

// Returns null if either the param set or the named param cannot be obtained; callers hand that
// null straight to parameter suite calls.
OfxParamHandle param(OfxImageEffectHandle effect, const char* name) {
    OfxParamSetHandle set = nullptr;
    OfxParamHandle p = nullptr;
    if (gEffect->getParamSet(effect, &set) != kOfxStatOK) return nullptr;
    if (gParam->paramGetHandle(set, name, &p, nullptr) != kOfxStatOK) return nullptr;
    return p;
}

// Status is ignored; the handle stays null when the lookup fails.
OfxParamSetHandle paramSet(OfxImageEffectHandle effect) {
    OfxParamSetHandle set = nullptr;
    gEffect->getParamSet(effect, &set);
    return set;
}

// The host tests read what the plug-in found out through this string param.
void setResult(OfxImageEffectHandle effect, const std::string& text) {
    gParam->paramSetValue(param(effect, "result"), text.c_str());
}

// The message suite is requested at version 2, the rest at version 1; a missing optional suite
// leaves its pointer null without failing the load.
OfxStatus load() {
    gProp = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gEffect = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gParam = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gMessage = static_cast<const OfxMessageSuiteV2*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 2));
    gProgress = static_cast<const OfxProgressSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxProgressSuite, 1));
    gTimeline = static_cast<const OfxTimeLineSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxTimeLineSuite, 1));
    gMemory = static_cast<const OfxMemorySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMemorySuite, 1));
    gThreads = static_cast<const OfxMultiThreadSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMultiThreadSuite, 1));
    gInteract = static_cast<const OfxInteractSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxInteractSuite, 1));
    gDraw = static_cast<const OfxDrawSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxDrawSuite, 1));
    // Only the property, image effect and parameter suites are needed for every action; missing
    // ones fail the load with a missing-feature status.
    if (!gProp || !gEffect || !gParam) return kOfxStatErrMissingHostFeature;
    return kOfxStatOK;
}

// Declared ahead so describe can store their addresses as overlay entry points.
OfxStatus overlayV1(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out);
OfxStatus overlayV2(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out);

OfxStatus describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle p = nullptr;
    gEffect->getPropertySet(effect, &p);
    gProp->propSetString(p, kOfxPropLabel, 0, "Probe");
    gProp->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Tests");
    gProp->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    gProp->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    // Version 1 is offered only with the interact suite, and version 2 additionally needs the draw
    // suite, because drawCross calls it for that version.
    if (gInteract) {
        gProp->propSetPointer(p, kOfxImageEffectPluginPropOverlayInteractV1, 0, reinterpret_cast<void*>(overlayV1));
        if (gDraw)
            gProp->propSetPointer(p, kOfxImageEffectPluginPropOverlayInteractV2, 0,
                                  reinterpret_cast<void*>(overlayV2));
    }
    return kOfxStatOK;
}

// Every param is marked plugin-may-write, since the plug-in later writes "count", "result",
// "crossX" and "crossY" itself; the define status is passed back unchanged.
OfxStatus define(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
    const OfxStatus s = gParam->paramDefine(set, type, name, props);
    if (s == kOfxStatOK) gProp->propSetInt(*props, kOfxParamPropPluginMayWrite, 0, 1);
    return s;
}

OfxStatus describeInContext(OfxImageEffectHandle effect) {
    OfxPropertySetHandle c = nullptr;
    gEffect->clipDefine(effect, kOfxImageEffectSimpleSourceClipName, &c);
    gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    gEffect->clipDefine(effect, kOfxImageEffectOutputClipName, &c);
    gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);

    OfxParamSetHandle set = paramSet(effect);
    OfxPropertySetHandle p = nullptr;
    // kOfxStatOK is 0, so any nonzero status from define aborts the description.
    if (define(set, kOfxParamTypeDouble, "gain", &p)) return kOfxStatFailed;
    gProp->propSetDouble(p, kOfxParamPropDefault, 0, 1);
    gProp->propSetDouble(p, kOfxParamPropMin, 0, 0);
    gProp->propSetDouble(p, kOfxParamPropMax, 0, 10);
    gProp->propSetString(p, kOfxParamPropHint, 0, "Multiplies the colour.");  // may be refused
    if (define(set, kOfxParamTypeGroup, "more", &p)) return kOfxStatFailed;
    if (define(set, kOfxParamTypeInteger, "count", &p)) return kOfxStatFailed;
    // "count" sits inside the group "more" and does not animate, so its values are never keyed by
    // time.
    gProp->propSetString(p, kOfxParamPropParent, 0, "more");
    gProp->propSetInt(p, kOfxParamPropAnimates, 0, 0);
    if (define(set, kOfxParamTypeBoolean, "loop", &p)) return kOfxStatFailed;
    if (define(set, kOfxParamTypeChoice, "mode", &p)) return kOfxStatFailed;
    const char* options[] = {"a", "b", "c"};
    // Options are stored at indices 0..2; render reads "mode" as an index, so "c" is 2.
    for (int i = 0; i < 3; ++i) gProp->propSetString(p, kOfxParamPropChoiceOption, i, options[i]);
    if (define(set, kOfxParamTypeString, "result", &p)) return kOfxStatFailed;
    for (const char* button : {"fail", "clear", "progress", "fetch", "leak", "bounds", "question", "threads",
                               "memory", "unbalanced"})
        if (define(set, kOfxParamTypePushButton, button, &p)) return kOfxStatFailed;
    for (const char* name : {"crossX", "crossY"}) {
        if (define(set, kOfxParamTypeDouble, name, &p)) return kOfxStatFailed;
        // Character 5 of "crossX" is 'X', giving default 32; "crossY" gets 24, which is the middle
        // of the overlay frame (1, 1)-(63, 47).
        gProp->propSetDouble(p, kOfxParamPropDefault, 0, name[5] == 'X' ? 32 : 24);
    }
    if (define(set, kOfxParamTypePage, "page", &p)) return kOfxStatFailed;
    // The page holds "gain" and the group "more", so "count" reaches it through its parent.
    gProp->propSetString(p, kOfxParamPropPageChild, 0, "gain");
    gProp->propSetString(p, kOfxParamPropPageChild, 1, "more");
    return kOfxStatOK;
}

// Creation notes in "result" the source clip's pixel depth as the host reports
// it at this point.
OfxStatus createInstance(OfxImageEffectHandle effect) {
    // Creation fails if any of these five params cannot be found.
    for (const char* name : {"gain", "count", "loop", "mode", "result"})
        if (!param(effect, name)) return kOfxStatFailed;
    OfxPropertySetHandle clip = nullptr;
    OfxImageClipHandle handle = nullptr;
    char* depth = nullptr;
    // "result" is written only when both the source clip and its pixel depth string can be read;
    // otherwise it keeps its initial value.
    if (gEffect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &handle, &clip) == kOfxStatOK &&
        gProp->propGetString(clip, kOfxImageEffectPropPixelDepth, 0, &depth) == kOfxStatOK && depth)
        setResult(effect, depth);
    return kOfxStatOK;
}

// Shared by every thread of the "threads" button; calls is only changed while holding mutex.
struct Counter {
    OfxMutexHandle mutex = nullptr;
    int calls = 0;
};

// Ignores the thread index and count, so the result is the number of times the host called it.
void countCall(unsigned int, unsigned int, void* arg) {
    auto* c = static_cast<Counter*>(arg);
    gThreads->mutexLock(c->mutex);
    ++c->calls;
    gThreads->mutexUnLock(c->mutex);
}

// Dispatches on the changed param's name; missing name or reason strings become empty so the
// comparisons below never see null.
OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
    char* name = nullptr;
    char* reason = nullptr;
    double time = 0;
    gProp->propGetString(in, kOfxPropName, 0, &name);
    gProp->propGetString(in, kOfxPropChangeReason, 0, &reason);
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    const std::string n = name ? name : "", r = reason ? reason : "";
    const bool user = r == kOfxChangeUserEdited;

    // The read, then the write inside an edit group, leaves one undo group "Bump count" around
    // count + 1.
    if (n == "gain" && user) {
        int count = 0;
        gParam->paramGetValue(param(effect, "count"), &count);
        gParam->paramEditBegin(paramSet(effect), "Bump count");
        gParam->paramSetValue(param(effect, "count"), count + 1);
        gParam->paramEditEnd(paramSet(effect));
    } else if (n == "count" && r == kOfxChangePluginEdited) {
        int loop = 0, count = 0;
        gParam->paramGetValue(param(effect, "loop"), &loop);
        gParam->paramGetValue(param(effect, "count"), &count);
        if (loop) gParam->paramSetValue(param(effect, "count"), count + 1);
    } else if (n == "fail") {
        // The persistent message is set before the failing status, so the host sees both for the
        // same action.
        if (gMessage) gMessage->setPersistentMessage(effect, kOfxMessageError, "probe.error", "%s", "Probe failed.");
        return kOfxStatFailed;
    } else if (n == "clear") {
        if (gMessage) gMessage->clearPersistentMessage(effect);
    } else if (n == "progress") {
        if (!gProgress) return kOfxStatErrMissingHostFeature;
        gProgress->progressStart(effect, "Probing");
        // The second update is sent only if the first did not reply no; either "no" counts as
        // cancelled.
        const bool cancelled = gProgress->progressUpdate(effect, 0.5) == kOfxStatReplyNo ||
                               gProgress->progressUpdate(effect, 1.0) == kOfxStatReplyNo;
        gProgress->progressEnd(effect);
        setResult(effect, cancelled ? "cancelled" : "done");
    } else if (n == "fetch" || n == "leak") {
        OfxImageClipHandle clip = nullptr;
        OfxPropertySetHandle image = nullptr;
        gEffect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &clip, nullptr);
        // "fetch" asks one frame ahead, "leak" at the change time; only "fetch" releases its image
        // and reports the outcome.
        const OfxStatus s = gEffect->clipGetImage(clip, n == "fetch" ? time + 1 : time, nullptr, &image);
        if (n == "fetch") {
            if (s == kOfxStatOK) gEffect->clipReleaseImage(image);
            setResult(effect, s == kOfxStatOK ? "fetched" : "refused");
        }
    } else if (n == "bounds") {
        double first = 0, last = 0;
        if (!gTimeline || gTimeline->getTimeBounds(effect, &first, &last) != kOfxStatOK) return kOfxStatFailed;
        // Bounds are truncated to int, e.g. 0.0 and 99.0 give "0 99".
        setResult(effect, std::to_string(int(first)) + " " + std::to_string(int(last)));
    } else if (n == "question") {
        const OfxStatus s = gMessage->message(effect, kOfxMessageQuestion, "probe.ask", "Go on, %s?", "probe");
        // Only a yes reply gives "yes"; any other status, including errors, gives "no".
        setResult(effect, s == kOfxStatReplyYes ? "yes" : "no");
    } else if (n == "threads") {
        Counter c;
        gThreads->mutexCreate(&c.mutex, 0);
        // The mutex is created unlocked and each of the four threads the host runs adds one under
        // it, so four host calls give "4".
        gThreads->multiThread(countCall, 4, &c);
        gThreads->mutexDestroy(c.mutex);
        setResult(effect, std::to_string(c.calls));
    } else if (n == "memory") {
        void* block = nullptr;
        // The comma expression fills the block only after a non-null allocation succeeded, then
        // counts the free's status toward the result.
        const bool ok = gMemory->memoryAlloc(effect, 1024, &block) == kOfxStatOK && block &&
                        (std::memset(block, 7, 1024), gMemory->memoryFree(block) == kOfxStatOK);
        setResult(effect, ok ? "ok" : "failed");
    } else if (n == "unbalanced") {
        // Ends an edit group the plug-in never began.
        gParam->paramEditEnd(paramSet(effect));
    }
    return kOfxStatOK;
}

// Only a gain of exactly 1 at the asked time makes the output the source clip at the same time;
// anything else replies default so the host renders.
OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    double time = 0, gain = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    gParam->paramGetValueAtTime(param(effect, "gain"), time, &gain);
    if (gain != 1) return kOfxStatReplyDefault;
    gProp->propSetString(out, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
    gProp->propSetDouble(out, kOfxPropTime, 0, time);
    return kOfxStatOK;
}

// One fetched image: bounds are x1, y1, x2, y2 and at addresses 16-byte RGBA float pixels. With
// bounds starting at (0, 0) and rowBytes 256, pixel (3, 2) is 2 × 256 + 3 × 16 = 560 bytes in;
// ptrdiff_t keeps the arithmetic signed for negative row bytes.
struct View {
    OfxPropertySetHandle handle = nullptr;
    char* data = nullptr;
    int bounds[4] = {0, 0, 0, 0};
    int rowBytes = 0;
    float* at(int x, int y) const {
        return reinterpret_cast<float*>(data + std::ptrdiff_t(y - bounds[1]) * rowBytes +
                                        std::ptrdiff_t(x - bounds[0]) * 16);
    }
};

// Returns false when the clip, the image or its data pointer cannot be obtained.
bool fetch(OfxImageEffectHandle effect, const char* clipName, double time, View* v) {
    OfxImageClipHandle clip = nullptr;
    if (gEffect->clipGetHandle(effect, clipName, &clip, nullptr) != kOfxStatOK) return false;
    if (gEffect->clipGetImage(clip, time, nullptr, &v->handle) != kOfxStatOK) return false;
    void* data = nullptr;
    gProp->propGetPointer(v->handle, kOfxImagePropData, 0, &data);
    gProp->propGetIntN(v->handle, kOfxImagePropBounds, 4, v->bounds);
    gProp->propGetInt(v->handle, kOfxImagePropRowBytes, 0, &v->rowBytes);
    v->data = static_cast<char*>(data);
    return v->data != nullptr;
}

// Filled once by render and only read by the band threads.
struct Job {
    OfxImageEffectHandle effect;
    double time;
    int window[4];
    View src, dst;
};

// Rows y0..y1 of the window; every call reads gain and asks about abort itself,
// so spawned threads use the suites at the same time.
void renderRows(const Job& job, int y0, int y1) {
    double gain = 1;
    gParam->paramGetValueAtTime(param(job.effect, "gain"), job.time, &gain);
    // On an abort request the rows are left unwritten.
    if (gEffect->abort(job.effect)) return;
    for (int y = y0; y < y1; ++y)
        for (int x = job.window[0]; x < job.window[2]; ++x)
            for (int c = 0; c < 4; ++c) job.dst.at(x, y)[c] = job.src.at(x, y)[c] * float(c < 3 ? gain : 1.0);
}

void renderBand(unsigned int index, unsigned int count, void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    // Integer division splits the rows without gaps or overlap; 10 rows over 4 bands start at 0,
    // 2, 5, 7 and end at 10, giving bands of 2, 3, 2 and 3 rows.
    const int rows = job.window[3] - job.window[1];
    renderRows(job, job.window[1] + rows * int(index) / int(count), job.window[1] + rows * int(index + 1) / int(count));
}

// With "mode" "c" the rows are spread over four host threads.
OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
    // Time and window stay 0 when the in-arguments lack them.
    Job job{effect, 0, {0, 0, 0, 0}, {}, {}};
    int mode = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &job.time);
    gProp->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, job.window);
    gParam->paramGetValueAtTime(param(effect, "mode"), job.time, &mode);
    if (!fetch(effect, kOfxImageEffectSimpleSourceClipName, job.time, &job.src)) return kOfxStatFailed;
    if (!fetch(effect, kOfxImageEffectOutputClipName, job.time, &job.dst)) {
        // The source is released before failing so a refused output image does not keep it held.
        gEffect->clipReleaseImage(job.src.handle);
        return kOfxStatFailed;
    }
    // Index 2 is the option "c"; other modes render all rows on the calling thread.
    if (mode == 2) gThreads->multiThread(renderBand, 4, &job);
    else renderRows(job, job.window[1], job.window[3]);
    gEffect->clipReleaseImage(job.dst.handle);
    gEffect->clipReleaseImage(job.src.handle);
    return kOfxStatOK;
}

// Unknown actions reply default so the host applies its own behaviour.
OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    const std::string a = action;
    OfxImageEffectHandle effect = effectOf(handle);
    if (a == kOfxActionLoad) return load();
    if (a == kOfxActionDescribe) return describe(effect);
    if (a == kOfxImageEffectActionDescribeInContext) return describeInContext(effect);
    if (a == kOfxActionCreateInstance) return createInstance(effect);
    if (a == kOfxActionDestroyInstance) return kOfxStatOK;
    if (a == kOfxActionInstanceChanged) return instanceChanged(effect, in);
    if (a == kOfxImageEffectActionIsIdentity) return isIdentity(effect, in, out);
    if (a == kOfxImageEffectActionRender) return render(effect, in);
    if (a == kOfxActionUnload) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// --- overlay ---------------------------------------------------------------

struct OverlayState {
    // Per overlay instance, kept in the interact's instance data; startX and startY hold the cross
    // position at pen down for Escape.
    OfxImageEffectHandle effect = nullptr;
    bool dragging = false;
    double startX = 0, startY = 0;
};

std::string num(double v) {
    char b[32];
    // %g drops trailing zeros, e.g. 2.0 becomes "2" and 0.5 stays "0.5".
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// "name=v0,v1,..." of a double property, "name=?" when it cannot be read.
std::string doubles(OfxPropertySetHandle p, const char* prop, const char* name, int n) {
    // The leading space lets fields be concatenated; a failure after some values appends "?"
    // directly to them, e.g. " bg=0?".
    std::string out = std::string(" ") + name + "=";
    for (int i = 0; i < n; ++i) {
        double v = 0;
        if (gProp->propGetDouble(p, prop, i, &v) != kOfxStatOK) return out + "?";
        out += (i ? "," : "") + num(v);
    }
    return out;
}

// Same layout as doubles, for int properties.
std::string ints(OfxPropertySetHandle p, const char* prop, const char* name, int n) {
    std::string out = std::string(" ") + name + "=";
    for (int i = 0; i < n; ++i) {
        int v = 0;
        if (gProp->propGetInt(p, prop, i, &v) != kOfxStatOK) return out + "?";
        out += (i ? "," : "") + std::to_string(v);
    }
    return out;
}

// The arguments an interact action read, as one line, e.g.
// "penDown effect=ok time=3 render=1,1 scale=2,2 bg=0,0,0 viewport=32,24 pen=10,20 penViewport=5,14 pressure=1".
std::string overlayArgs(const std::string& action, OfxPropertySetHandle in, OfxImageEffectHandle effect) {
    // Strips the action prefix and lowercases the first letter, e.g. "OfxInteractActionPenDown"
    // becomes "penDown"; only an uppercase letter maps to lowercase this way.
    std::string a = action.substr(std::strlen("OfxInteractAction"));
    a[0] = char(a[0] - 'A' + 'a');
    void* e = nullptr;
    gProp->propGetPointer(in, kOfxPropEffectInstance, 0, &e);
    // "ok" only when the effect instance property matches the effect stored at overlay creation.
    std::string out = a + " effect=" + (e && e == effect ? "ok" : "wrong");
    out += doubles(in, kOfxPropTime, "time", 1) + doubles(in, kOfxImageEffectPropRenderScale, "render", 2);
    // Key actions report key symbol and string and skip the scale, background and viewport fields.
    const bool key = a.rfind("key", 0) == 0;
    if (key) {
        int sym = 0;
        char* str = nullptr;
        gProp->propGetInt(in, kOfxPropKeySym, 0, &sym);
        gProp->propGetString(in, kOfxPropKeyString, 0, &str);
        return out + " sym=" + std::to_string(sym) + " string=" + (str ? str : "?");
    }
    out += doubles(in, kOfxInteractPropPixelScale, "scale", 2) +
           doubles(in, kOfxInteractPropBackgroundColour, "bg", 3) +
           ints(in, kOfxInteractPropViewportSize, "viewport", 2);
    if (a.rfind("pen", 0) == 0)
        out += doubles(in, kOfxInteractPropPenPosition, "pen", 2) +
               ints(in, kOfxInteractPropPenViewportPosition, "penViewport", 2) +
               doubles(in, kOfxInteractPropPenPressure, "pressure", 1);
    return out;
}

// Returns null when the host cannot give the interact's property set; overlayEntry then answers
// bad handle.
OfxPropertySetHandle interactProps(const void* handle) {
    OfxPropertySetHandle p = nullptr;
    if (gInteract->interactGetPropertySet(static_cast<OfxInteractHandle>(const_cast<void*>(handle)), &p) !=
        kOfxStatOK)
        return nullptr;
    return p;
}

void drawCross(bool v2, OfxPropertySetHandle in, OverlayState& st) {
    double time = 0, sx = 1, sy = 1, x = 0, y = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    gProp->propGetDouble(in, kOfxInteractPropPixelScale, 0, &sx);
    gProp->propGetDouble(in, kOfxInteractPropPixelScale, 1, &sy);
    gParam->paramGetValueAtTime(param(st.effect, "crossX"), time, &x);
    gParam->paramGetValueAtTime(param(st.effect, "crossY"), time, &y);
    // Arms are 8 screen pixels long in canonical coordinates, so a pixel scale of 2 gives ±16
    // units; the frame is fixed in canonical coordinates.
    const OfxPointD cross[4] = {{x - 8 * sx, y}, {x + 8 * sx, y}, {x, y - 8 * sy}, {x, y + 8 * sy}};
    const OfxPointD frame[4] = {{1, 1}, {63, 1}, {63, 47}, {1, 47}};
    // Version 2 draws through the draw suite context and adds the text; the frame is drawn before
    // the cross so the cross lies on top.
    if (v2) {
        void* ctx = nullptr;
        gProp->propGetPointer(in, kOfxInteractPropDrawContext, 0, &ctx);
        auto c = static_cast<OfxDrawContextHandle>(ctx);
        const OfxRGBAColourF white{1, 1, 1, 1}, red{1, 0, 0, 1};
        const OfxPointD at{4, 4};
        gDraw->setColour(c, &white);
        gDraw->setLineWidth(c, 1);
        gDraw->draw(c, kOfxDrawPrimitiveLineLoop, frame, 4);
        gDraw->drawText(c, "Probe", &at, kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentBottom);
        gDraw->setColour(c, &red);
        gDraw->setLineWidth(c, 2);
        gDraw->draw(c, kOfxDrawPrimitiveLines, cross, 4);
        return;
    }
    // Version 1 draws the same frame and cross with immediate-mode OpenGL in the current context.
    glLineWidth(1);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_LINE_LOOP);
    for (const OfxPointD& p : frame) glVertex2d(p.x, p.y);
    glEnd();
    glLineWidth(2);
    glColor4f(1, 0, 0, 1);
    glBegin(GL_LINES);
    for (const OfxPointD& p : cross) glVertex2d(p.x, p.y);
    glEnd();
}

OfxStatus overlayEntry(bool v2, const char* action, const void* handle, OfxPropertySetHandle in) {
    const std::string a = action;
    // Describe needs no instance properties, so it succeeds before the property set is fetched.
    if (a == kOfxActionDescribe) return kOfxStatOK;
    OfxPropertySetHandle props = interactProps(handle);
    if (!props) return kOfxStatErrBadHandle;
    if (a == kOfxActionCreateInstance) {
        void* effect = nullptr;
        // Creation needs the owning effect instance; without it the overlay fails to create.
        if (gProp->propGetPointer(props, kOfxPropEffectInstance, 0, &effect) != kOfxStatOK || !effect)
            return kOfxStatFailed;
        auto* st = new OverlayState;
        st->effect = static_cast<OfxImageEffectHandle>(effect);
        // Slaving to these three params lets the host know which changes call for a redraw.
        gProp->propSetString(props, kOfxInteractPropSlaveToParam, 0, "crossX");
        gProp->propSetString(props, kOfxInteractPropSlaveToParam, 1, "crossY");
        gProp->propSetString(props, kOfxInteractPropSlaveToParam, 2, "gain");
        gProp->propSetPointer(props, kOfxPropInstanceData, 0, st);
        return kOfxStatOK;
    }
    void* data = nullptr;
    gProp->propGetPointer(props, kOfxPropInstanceData, 0, &data);
    auto* st = static_cast<OverlayState*>(data);
    // Without state from creation every later action replies default.
    if (!st) return kOfxStatReplyDefault;
    if (a == kOfxActionDestroyInstance) {
        // Destroying mid-drag closes the still-open "Move cross" group before the state is freed.
        if (st->dragging) gParam->paramEditEnd(paramSet(st->effect));
        delete st;
        gProp->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
        return kOfxStatOK;
    }
    // Every action past creation and destruction, draws included, is logged, before any of them
    // can return early.
    if (gMessage) gMessage->message(nullptr, kOfxMessageLog, "probe.overlay", "%s", overlayArgs(a, in, st->effect).c_str());
    OfxParamHandle px = param(st->effect, "crossX"), py = param(st->effect, "crossY");
    OfxParamSetHandle set = paramSet(st->effect);
    if (a == kOfxInteractActionDraw) {
        if (v2) {
            void* ctx = nullptr;
            // Version 2 draws only with the draw suite and a non-null context; otherwise it
            // replies default without drawing.
            if (!gDraw || gProp->propGetPointer(in, kOfxInteractPropDrawContext, 0, &ctx) != kOfxStatOK || !ctx)
                return kOfxStatReplyDefault;
        } else if (!glGetString(GL_VERSION)) {
            return kOfxStatReplyDefault;  // no current OpenGL context
        }
        drawCross(v2, in, *st);
        return kOfxStatOK;
    }
    if (a == kOfxInteractActionPenDown || a == kOfxInteractActionPenMotion || a == kOfxInteractActionPenUp) {
        double pen[2] = {0, 0}, scale[2] = {1, 1}, x = 0, y = 0;
        gProp->propGetDoubleN(in, kOfxInteractPropPenPosition, 2, pen);
        gProp->propGetDoubleN(in, kOfxInteractPropPixelScale, 2, scale);
        gParam->paramGetValue(px, &x);
        gParam->paramGetValue(py, &y);
        if (a == kOfxInteractActionPenDown) {
            // The offset is converted to screen pixels by the pixel scale and compared against a
            // 10-pixel radius squared. Pen (36, 24) on a cross at (32, 24) with scale 1 gives 16,
            // accepted; with scale 0.25 it gives 256, ignored.
            const double dx = (pen[0] - x) / scale[0], dy = (pen[1] - y) / scale[1];
            if (dx * dx + dy * dy > 100) return kOfxStatReplyDefault;
            gParam->paramEditBegin(set, "Move cross");
            st->dragging = true;
            st->startX = x;
            st->startY = y;
            // The redraw is requested after the group is opened and the drag state set.
            gInteract->interactRedraw(static_cast<OfxInteractHandle>(const_cast<void*>(handle)));
            return kOfxStatOK;
        }
        // Motion or pen up without a drag in progress writes nothing.
        if (!st->dragging) return kOfxStatReplyDefault;
        // Both motion and pen up move the cross to the pen, so the last position lands inside the
        // group before pen up closes it.
        gParam->paramSetValue(px, pen[0]);
        gParam->paramSetValue(py, pen[1]);
        if (a == kOfxInteractActionPenUp) {
            gParam->paramEditEnd(set);
            st->dragging = false;
        }
        return kOfxStatOK;
    }
    if (a == kOfxInteractActionKeyDown) {
        int sym = 0;
        gProp->propGetInt(in, kOfxPropKeySym, 0, &sym);
        // Escape writes the start position back inside the still-open group and then closes it, so
        // the drag's undo group ends where it began.
        if (sym == kOfxKey_Escape && st->dragging) {
            gParam->paramSetValue(px, st->startX);
            gParam->paramSetValue(py, st->startY);
            gParam->paramEditEnd(set);
            st->dragging = false;
            return kOfxStatOK;
        }
        // "r" opens and closes its own "Reset cross" group whether or not a drag is in progress.
        if (sym == kOfxKey_r) {
            gParam->paramEditBegin(set, "Reset cross");
            gParam->paramSetValue(px, 32.0);
            gParam->paramSetValue(py, 24.0);
            gParam->paramEditEnd(set);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    // Losing focus mid-drag closes the group and keeps the cross where the last motion left it.
    if (a == kOfxInteractActionLoseFocus && st->dragging) {
        gParam->paramEditEnd(set);
        st->dragging = false;
    }
    return kOfxStatReplyDefault;  // key up/repeat, focus
}

// The out-arguments are not used by either overlay version.
OfxStatus overlayV1(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
    return overlayEntry(false, action, handle, in);
}

OfxStatus overlayV2(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
    return overlayEntry(true, action, handle, in);
}

// One image-effect plug-in at API version 1 and plug-in version 1.0, wired to setHost and entry.
OfxPlugin gPlugin = {kOfxImageEffectPluginApi, 1, "net.quillane.tests.probe", 1, 0, setHost, entry};

}  // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
// Only index 0 yields the plug-in; any other index gives null.
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }

// The small suites: message (1 and 2), progress (1 and 2), time line, memory
// and multithread.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"

namespace quil::runner {

namespace {

// The host a call belongs to: the effect handle's, else the host whose action is
// running on this thread.
thread_local HostState* tActionHost = nullptr;

// Only handles registered as an Effect resolve. Any other pointer gives null and leaves `*effect`
// unchanged.
HostState* hostOfEffect(void* handle, Effect** effect) {
    HandleInfo info{};
    if (findHandle(handle, HandleKind::Effect, &info)) {
        if (effect) *effect = static_cast<Effect*>(handle);
        return info.host;
    }
    return nullptr;
}

// Formats in two passes. The first pass runs on a copy of `ap` and only measures, because a
// va_list can be walked once. The second pass writes into a buffer one byte longer for the
// terminator, which is then trimmed. For example, "x=%d" with 42 measures 4, writes into 5 bytes
// and returns "x=42". A null format, empty output or an encoding error gives an empty string.
std::string format(const char* fmt, va_list ap) {
    if (!fmt) return {};
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(std::size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(std::size_t(n));
    return out;
}

OfxStatus messageV(void* handle, const char* type, const char* id, const char* fmt, va_list ap) {
    Effect* effect = nullptr;
    // A message with a handle goes to that effect's host. With a null handle it goes to the host
    // whose action runs on this thread.
    HostState* host = handle ? hostOfEffect(handle, &effect) : tActionHost;
    // A non-null handle that is not an effect is rejected. A null handle with no action host on
    // this thread is accepted and the message is dropped.
    if (handle && !host) return kOfxStatErrBadHandle;
    const std::string text = format(fmt, ap);
    if (!host) return kOfxStatOK;  // no host to show it on
    std::lock_guard<std::recursive_mutex> g(host->mu);
    const std::string t = type ? type : "";
    // Only questions get the configured reply; every other type answers OK. The answer is also
    // stored with the logged message.
    const OfxStatus status = t == kOfxMessageQuestion ? host->options.questionReply : kOfxStatOK;
    host->messages.push_back({MessageKind::Transient, t, id ? id : "", text,
                              effect && effect->kind == Effect::Instance, status});
    return status;
}

OfxStatus message(void* handle, const char* type, const char* id, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const OfxStatus s = messageV(handle, type, id, fmt, ap);
    va_end(ap);
    return s;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* fmt, ...) {
    Effect* effect = nullptr;
    HostState* host = hostOfEffect(handle, &effect);
    // Persistent messages need an instance. `effect` is dereferenced only after `host` is
    // non-null, which means hostOfEffect has set it.
    if (!host || effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    const std::string t = type ? type : "";
    // Only the error, warning and message types are accepted; any other type fails before its text
    // is formatted.
    if (t != kOfxMessageError && t != kOfxMessageWarning && t != kOfxMessageMessage) return kOfxStatErrValue;
    va_list ap;
    va_start(ap, fmt);
    const std::string text = format(fmt, ap);
    va_end(ap);
    std::lock_guard<std::recursive_mutex> g(host->mu);
    // A new persistent message replaces the previous one on the effect, while the host's message
    // log keeps every one in order.
    effect->persistent = PersistentMessage{t, id ? id : "", text};
    host->messages.push_back({MessageKind::Persistent, t, id ? id : "", text, true, kOfxStatOK});
    return kOfxStatOK;
}

OfxStatus clearPersistentMessage(void* handle) {
    Effect* effect = nullptr;
    HostState* host = hostOfEffect(handle, &effect);
    if (!host || effect->kind != Effect::Instance) return kOfxStatErrBadHandle;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    effect->persistent.reset();
    host->messages.push_back({MessageKind::ClearPersistent, "", "", "", true, kOfxStatOK});
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageV1 = {message};
const OfxMessageSuiteV2 kMessageV2 = {message, setPersistentMessage, clearPersistentMessage};

// Like hostOfEffect, but only instances qualify; descriptor and context effects give null.
HostState* instanceHost(void* handle) {
    Effect* effect = nullptr;
    HostState* host = hostOfEffect(handle, &effect);
    return host && effect->kind == Effect::Instance ? host : nullptr;
}

OfxStatus progressStartWith(void* instance, const char* label) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    ProgressEvent event{ProgressEvent::Start, label ? label : "", 0, kOfxStatOK};
    // The listener is copied under the mutex and called after it is released, so the listener runs
    // without the host mutex held.
    std::function<void(const ProgressEvent&)> listener;
    {
        std::lock_guard<std::recursive_mutex> g(host->mu);
        // A second start is recorded as an error but still proceeds and is logged.
        if (host->progressRunning) host->error("progressStart while a progress bar runs");
        host->progressRunning = true;
        host->progress.push_back(event);
        listener = host->options.progressListener;
    }
    if (listener) listener(event);
    return kOfxStatOK;
}

OfxStatus progressStartV1(void* instance, const char* label) { return progressStartWith(instance, label); }
OfxStatus progressStartV2(void* instance, const char* label, const char* /*messageId*/) {
    return progressStartWith(instance, label);
}

OfxStatus progressUpdate(void* instance, double fraction) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    ProgressEvent event{ProgressEvent::Update, "", fraction, kOfxStatOK};
    std::function<void(const ProgressEvent&)> listener;
    {
        std::lock_guard<std::recursive_mutex> g(host->mu);
        if (!host->progressRunning) host->error("progressUpdate without progressStart");
        ++host->progressUpdates;
        const int after = host->options.progressCancelAfter;
        // Simulates a user cancel. With progressCancelAfter 3, updates 1 to 3 answer OK and the
        // fourth and later answer kOfxStatReplyNo. The counter is not reset by start or end here,
        // and a negative setting turns cancellation off.
        if (after >= 0 && host->progressUpdates > after) event.status = kOfxStatReplyNo;
        host->progress.push_back(event);
        listener = host->options.progressListener;
    }
    if (listener) listener(event);
    return event.status;
}

OfxStatus progressEnd(void* instance) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    ProgressEvent event{ProgressEvent::End, "", 0, kOfxStatOK};
    std::function<void(const ProgressEvent&)> listener;
    {
        std::lock_guard<std::recursive_mutex> g(host->mu);
        // An end without a start is recorded as an error, but the event is still logged and
        // reported as OK.
        if (!host->progressRunning) host->error("progressEnd without progressStart");
        host->progressRunning = false;
        host->progress.push_back(event);
        listener = host->options.progressListener;
    }
    if (listener) listener(event);
    return kOfxStatOK;
}

const OfxProgressSuiteV1 kProgressV1 = {progressStartV1, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressV2 = {progressStartV2, progressUpdate, progressEnd};

OfxStatus getTime(void* instance, double* time) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    if (!time) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    *time = host->time;
    return kOfxStatOK;
}

OfxStatus gotoTime(void* instance, double time) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    if (!std::isfinite(time)) return kOfxStatErrValue;
    std::vector<std::string> animated;
    {
        std::lock_guard<std::recursive_mutex> g(host->mu);
        host->time = time;
        // The names of animated parameters are collected under the mutex; the time-change notices
        // are sent after it is released.
        for (const auto& p : host->instance->params.all())
            if (p->animated()) animated.push_back(p->name());
    }
    if (host->options.sendInstanceChanged)
        for (const std::string& name : animated) host->changed(kOfxTypeParameter, name, kOfxChangeTime, time, false);
    return kOfxStatOK;
}

OfxStatus getTimeBounds(void* instance, double* first, double* last) {
    HostState* host = instanceHost(instance);
    if (!host) return kOfxStatErrBadHandle;
    if (!first || !last) return kOfxStatErrValue;
    std::lock_guard<std::recursive_mutex> g(host->mu);
    *first = host->options.timelineFirst;
    *last = host->options.timelineLast;
    return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeline = {getTime, gotoTime, getTimeBounds};

// Memory blocks handed out, so a free of anything else is refused.
std::mutex gMemoryLock;
// Function-local static, built on first use; every access is guarded by gMemoryLock.
std::set<void*>& memoryBlocks() {
    static std::set<void*> blocks;
    return blocks;
}

OfxStatus memoryAlloc(void* /*handle*/, size_t bytes, void** out) {
    if (!out) return kOfxStatErrValue;
    // A zero-byte request allocates one byte, so each success returns a distinct non-null pointer
    // that can be tracked and freed.
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) return kOfxStatErrMemory;
    std::lock_guard<std::mutex> g(gMemoryLock);
    memoryBlocks().insert(p);
    *out = p;
    return kOfxStatOK;
}

OfxStatus memoryFree(void* data) {
    std::lock_guard<std::mutex> g(gMemoryLock);
    // A pointer that memoryAlloc did not return, or one already freed, is refused and never passed
    // to free.
    if (!memoryBlocks().erase(data)) return kOfxStatErrBadHandle;
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemory = {memoryAlloc, memoryFree};

// This thread's index within its multiThread call. It stays 0 on any thread that multiThread did
// not start.
thread_local unsigned tThreadIndex = 0;
// True only on threads started by multiThread, which both the nesting rule and
// multiThreadIsSpawnedThread read.
thread_local bool tSpawned = false;

unsigned cpuCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 when the count is unknown; that case counts as one CPU.
    return n ? n : 1;
}

// Runs func(i, n, arg) for i in [0, n) on n threads and returns when all are
// done. Called from a spawned thread, it runs them one after another on that
// thread instead.
OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    if (!func) return kOfxStatErrValue;
    // A count of 0 means one thread per CPU.
    if (n == 0) n = cpuCount();
    // Nested calls and single-thread calls run serially on the calling thread. This thread's index
    // is not changed, so inside a nested call multiThreadIndex still reports the outer index.
    if (tSpawned || n == 1) {
        for (unsigned i = 0; i < n; ++i) func(i, n, arg);
        return kOfxStatOK;
    }
    // The action host is copied into each worker so that messages sent from workers with a null
    // handle reach the same host.
    HostState* host = tActionHost;
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([=] {
                tThreadIndex = i;
                tSpawned = true;
                tActionHost = host;
                func(i, n, arg);
            });
    } catch (const std::system_error&) {
        // Threads that already started are joined before returning, since destroying a joinable
        // std::thread terminates the program. Those threads have run func, so a failed call may
        // have run some indices but not all.
        for (auto& t : threads) t.join();
        return kOfxStatFailed;
    }
    for (auto& t : threads) t.join();
    return kOfxStatOK;
}

OfxStatus multiThreadNumCPUs(unsigned int* n) {
    if (!n) return kOfxStatErrValue;
    *n = cpuCount();
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index) {
    if (!index) return kOfxStatErrValue;
    *index = tThreadIndex;
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return tSpawned ? 1 : 0; }

std::mutex gMutexLock;
// The set of mutex addresses handed out, so that a foreign handle is refused instead of being
// cast.
std::set<void*>& mutexes() {
    static std::set<void*> all;
    return all;
}

std::recursive_mutex* mutexOf(const OfxMutexHandle handle) {
    std::lock_guard<std::mutex> g(gMutexLock);
    // A handle that is not in the set gives null, which the callers report as
    // kOfxStatErrBadHandle.
    return mutexes().count(handle) ? reinterpret_cast<std::recursive_mutex*>(handle) : nullptr;
}

OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount) {
    if (!out) return kOfxStatErrValue;
    auto* m = new std::recursive_mutex;
    // The initial locks are taken by the creating thread. A recursive mutex allows a count above
    // one, and only this thread can release them.
    for (int i = 0; i < lockCount; ++i) m->lock();
    std::lock_guard<std::mutex> g(gMutexLock);
    mutexes().insert(m);
    *out = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

OfxStatus mutexDestroy(const OfxMutexHandle handle) {
    std::lock_guard<std::mutex> g(gMutexLock);
    // Removal happens under the same mutex as lookups, so a destroyed handle is refused from then
    // on.
    if (!mutexes().erase(handle)) return kOfxStatErrBadHandle;
    delete reinterpret_cast<std::recursive_mutex*>(handle);
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle handle) {
    auto* m = mutexOf(handle);
    if (!m) return kOfxStatErrBadHandle;
    m->lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle handle) {
    auto* m = mutexOf(handle);
    if (!m) return kOfxStatErrBadHandle;
    m->unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle handle) {
    auto* m = mutexOf(handle);
    if (!m) return kOfxStatErrBadHandle;
    // kOfxStatFailed means the mutex is held by another thread.
    return m->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThread = {multiThread, multiThreadNumCPUs, multiThreadIndex,
                                            multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
                                            mutexLock, mutexUnLock, mutexTryLock};

}  // namespace

// Sets the action host for the calling thread only; threads started by multiThread copy it when
// they start.
void setActionHost(HostState* host) { tActionHost = host; }
HostState* actionHost() { return tActionHost; }

const OfxMessageSuiteV1* messageSuiteV1() { return &kMessageV1; }
const OfxMessageSuiteV2* messageSuiteV2() { return &kMessageV2; }
const OfxProgressSuiteV1* progressSuiteV1() { return &kProgressV1; }
const OfxProgressSuiteV2* progressSuiteV2() { return &kProgressV2; }
const OfxTimeLineSuiteV1* timelineSuite() { return &kTimeline; }
const OfxMemorySuiteV1* memorySuite() { return &kMemory; }
const OfxMultiThreadSuiteV1* multithreadSuite() { return &kMultiThread; }

}  // namespace quil::runner

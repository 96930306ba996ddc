/*
 * Puts a wrapper between the plug-in and the host's suite fetcher. Every suite passes through
 * unchanged except parameter suite version 1, which comes back as a copy whose value and
 * value-at-time reads first look up the parameter's name in a list and answer kOfxStatFailed on a
 * match. The wrapper record, the saved suite, the copy and the list are file-scope variables, so
 * only one host can be intercepted at a time. interceptParameterReads must run before the plug-in
 * fetches its suites; failReadsOf may change the list between actions.
 */
#include "host/support/failing_reads.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "ofx/ofx.h"
#include "runner/host/detail/state.h"

namespace quil::test {

namespace {

OfxHost wrapped{};
const OfxParameterSuiteV1* original = nullptr;
OfxParameterSuiteV1 faulty{};
std::vector<std::string> failing;

// A parameter whose property set or name cannot be read is never failed, so its read goes on to
// the host.
bool fails(OfxParamHandle param) {
    OfxPropertySetHandle props = nullptr;
    if (original->paramGetPropertySet(param, &props) != kOfxStatOK) return false;
    char* name = nullptr;
    if (runner::propertySuite()->propGetString(props, kOfxPropName, 0, &name) != kOfxStatOK || !name) return false;
    return std::find(failing.begin(), failing.end(), name) != failing.end();
}

// The effect only reads one-dimensional parameters, so one pointer is forwarded.
OfxStatus getValue(OfxParamHandle param, ...) {
    if (fails(param)) return kOfxStatFailed;
    va_list args;
    va_start(args, param);
    void* out = va_arg(args, void*);
    va_end(args);
    return original->paramGetValue(param, out);
}

OfxStatus getValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    if (fails(param)) return kOfxStatFailed;
    va_list args;
    va_start(args, time);
    void* out = va_arg(args, void*);
    va_end(args);
    return original->paramGetValueAtTime(param, time, out);
}

const void* fetch(OfxPropertySetHandle host, const char* name, int version) {
    const void* suite = runner::fetchSuite(host, name, version);
    // Any other suite, or another version of the parameter suite, is returned untouched.
    if (!suite || std::strcmp(name, kOfxParameterSuite) != 0 || version != 1) return suite;
    original = static_cast<const OfxParameterSuiteV1*>(suite);
    // The copy keeps every other entry of the host's suite, so only the two value reads change.
    faulty = *original;
    faulty.paramGetValue = getValue;
    faulty.paramGetValueAtTime = getValueAtTime;
    return &faulty;
}

}  // namespace

void interceptParameterReads(runner::Host& host) {
    // Clears names left over from an earlier test.
    failing.clear();
    wrapped.host = reinterpret_cast<OfxPropertySetHandle>(&host.hostProperties());
    wrapped.fetchSuite = fetch;
    host.plugin().setHost(&wrapped);
}

void failReadsOf(std::vector<std::string> names) { failing = std::move(names); }

}  // namespace quil::test

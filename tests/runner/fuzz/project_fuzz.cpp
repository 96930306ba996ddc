// libFuzzer target for project files: any text applied to an instance of the
// product's bundle is either refused with one of the project reader's messages,
// before anything changes, or sets the parameters so that the project the
// instance then writes reads back to the same values, and the text rewritten
// around the instance's values is itself a project.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "runner/cli/project.h"
#include "runner/host/bundle.h"
#include "runner/host/host.h"

using namespace quil::runner;

namespace {

// A broken promise: named on stderr, then a crash for the fuzzer to keep.
#define check(holds) \
    ((holds) ? void() : (std::fprintf(stderr, "broken: %s (%s:%d)\n", #holds, __FILE__, __LINE__), std::abort()))

const std::string kSource = "fuzz.json";

// One instance for the whole run: starting the bundle per input would spend the
// run loading it. Its values are set back to the defaults before each input
// (keys an earlier input set on a parameter may stay: loading a project is meant
// for a fresh instance, which is how the tool uses it).
struct Instance {
    Host host;
    std::string defaults;
    Instance() {
        host.start(bundleBinary(QUIL_REAL_BUNDLE));
        defaults = projectText(host);
    }
};

Instance& instance() {
    static Instance* made = new Instance;  // lives to the end of the process
    return *made;
}

bool refusal(const std::string& m) {
    return m.rfind("Project " + kSource + " ", 0) == 0 || m.rfind("Project " + kSource + ":", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Instance& in = instance();
    Host& host = in.host;
    const std::string text(reinterpret_cast<const char*>(data), size);
    applyProjectText(host, in.defaults, "defaults");
    const std::string before = projectText(host);
    try {
        applyProjectText(host, text, kSource);
    } catch (const std::runtime_error& e) {
        check(refusal(e.what()));
        check(projectText(host) == before);  // a refused project changes nothing
        return 0;
    }
    const std::string saved = projectText(host);
    check(applyProjectText(host, saved, "saved").empty());
    check(projectText(host) == saved);

    const std::string rewritten = projectText(host, text, kSource);
    applyProjectText(host, rewritten, "rewritten");
    check(projectText(host) == saved);
    return 0;
}

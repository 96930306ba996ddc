/*
 * Gives the path of the bundle this build made and a host already started on it, so a failed start
 * throws in the test.
 */
#include "host/support/bundle.h"

namespace quil::test {

std::filesystem::path bundleBinary() { return QUIL_TEST_BUNDLE; }

std::unique_ptr<runner::Host> startedHost(runner::HostOptions options) {
    auto host = std::make_unique<runner::Host>(std::move(options));
    host->start(bundleBinary());
    return host;
}

}  // namespace quil::test

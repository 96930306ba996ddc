#pragma once
// The bundle under test and a standalone host running it.
#include <filesystem>
#include <memory>

#include "runner/host/host.h"

namespace quil::test {

// The Quillane.ofx binary this build made.
std::filesystem::path bundleBinary();

// A host with `options` that has loaded, described and created one Filter
// instance of the bundle (throws if any step fails).
std::unique_ptr<runner::Host> startedHost(runner::HostOptions options = {});

}  // namespace quil::test

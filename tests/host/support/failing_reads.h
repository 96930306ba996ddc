#pragma once
// Fault injection between the plug-in and the standalone host: the parameter
// suite the plug-in fetches answers kOfxStatFailed to value reads (get-value
// and get-value-at-time) of chosen parameters, as a host with a broken or
// vanished parameter would.
#include <string>
#include <vector>

#include "runner/host/host.h"

namespace quil::test {

// Hands the plug-in of `host` a host record whose parameter suite can fail
// reads. Call after Host::open and before Host::load. One host at a time.
void interceptParameterReads(runner::Host& host);

// Parameters whose reads fail from now on (empty: none).
void failReadsOf(std::vector<std::string> names);

}  // namespace quil::test

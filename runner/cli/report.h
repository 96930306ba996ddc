#pragma once
// Plain-text reports of a loaded effect, as `quillane info` prints them.
#include <string>

#include "runner/host/host.h"

namespace quil::runner {

// The plug-in's identity: identifier, version, label, grouping, description,
// contexts, pixel depths, threading, temporal access and clips. Needs an open,
// described plug-in.
std::string identityReport(Host& host);

// The parameter page as a tree at the instance's current values: each page,
// then its children, a group followed by its members indented, in definition
// order; then parameters on no page. One line per parameter:
//   name  type "label"  = value  default D  range [min, max]  display [min, max]
//   digits N  options ["a", "b"]  [hidden] [disabled]
// (fields that do not apply to the type are left out). Needs an instance.
std::string pageReport(Host& host);

}  // namespace quil::runner

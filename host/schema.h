#pragma once
// The effect's clips and parameter page, defined in the describe-in-context
// action. Parameter names are the contract every other part of the effect
// (and saved host projects) rely on; per-layer names are "layer" + 1, 2 or 3 +
// a suffix with a capital first letter ("layer2VideoOffset").
#include <string>

#include "ofx/ofx.h"

namespace quil::host {

// Defines the clips "Source" and "Output" and every parameter, group and the
// page, in display order. Throws "Cannot define parameter." when the host
// refuses a definition.
void describeContext(OfxImageEffectHandle descriptor);

// Defines one parameter (or group, or page) of `type` named `name`, marks it
// writable by the effect, labels it and, unless `parent` is empty, puts it in
// that group. Returns its property set for the remaining properties.
OfxPropertySetHandle define(OfxParamSetHandle paramSet, const char* type, const std::string& name,
                            const char* label, const std::string& parent);

}  // namespace quil::host

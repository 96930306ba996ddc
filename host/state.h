#pragma once
// Process-wide state of the plug-in's host layer: the host record, the suites
// fetched at load, whether the host offers temporal clip access and where the
// bundle's resource folder is. Written only by setHost and the load action,
// read everywhere else without a lock.
//
// Everything in host/ has hidden visibility; the bundle exports only
// OfxGetNumberOfPlugins and OfxGetPlugin.
#include <stdexcept>
#include <string>

#include "ofx/ofx.h"

namespace quil::host {

struct State {
    OfxHost* host = nullptr;
    const OfxPropertySuiteV1* prop = nullptr;        // required
    const OfxImageEffectSuiteV1* effect = nullptr;   // required
    const OfxParameterSuiteV1* param = nullptr;      // required
    const OfxProgressSuiteV1* progress = nullptr;    // optional: analysis progress bar
    const OfxMessageSuiteV2* message = nullptr;      // optional: persistent error messages
    const OfxTimeLineSuiteV1* timeline = nullptr;    // optional: available frame range
    const OfxInteractSuiteV1* interact = nullptr;    // optional: interact suite
    const OfxDrawSuiteV1* drawSuite = nullptr;       // optional: draw suite
    bool temporal = false;     // host supports random access to other frames
    std::string resourcePath;  // absolute path of the bundle's Resources folder; empty if unknown
};

extern State state;

// Throws a runtime error carrying `message` when `failure` holds; a call reads
// throwIf(<what went wrong>, "<what the user sees>").
inline void throwIf(bool failure, const char* message) {
    if (failure) throw std::runtime_error(message);
}

}  // namespace quil::host

#include "host/windows.h"

#include "host/state.h"
#include "ofx/quillane_window_props.h"

namespace quil::host {

namespace {

// A string property of the host descriptor; "" when the host does not have it.
std::string hostString(const char* name) {
    char* value = nullptr;
    if (!state.host || !state.prop || state.prop->propGetString(state.host->host, name, 0, &value) != kOfxStatOK ||
        !value)
        return "";
    return value;
}

}  // namespace

window::Setup windowSetup() {
    window::Setup s;
    if (!state.resourcePath.empty()) s.fontPath = state.resourcePath + "/DejaVuSans.ttf";
    s.screenshotPath = hostString(kQuillaneWindowPropScreenshot);
    s.script = hostString(kQuillaneWindowPropScript);
    s.tracePath = hostString(kQuillaneWindowPropTrace);
    s.compositePath = hostString(kQuillaneWindowPropComposite);
    return s;
}

}  // namespace quil::host
